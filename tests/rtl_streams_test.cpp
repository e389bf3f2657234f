// The streams: memory and file streams read, written, sought and resized, their errors naming
// the file, the sharing rules, and Format's one placeholder.
#include "TestUtil.h"
#include "rtl/Exception.h"
#include "rtl/FileStream.h"

#include <gtest/gtest.h>

using namespace rtl;
using qvtest::TempDir;

namespace {

std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no exception)";
}

// A sink that takes at most `cap` bytes in all.
class CappedSink : public TMemoryStream {
public:
    explicit CappedSink(int64_t cap) : cap_(cap) {}
    int64_t Write(const void* b, int64_t n) override {
        int64_t room = cap_ - Size();
        return TMemoryStream::Write(b, n < room ? n : room);
    }

private:
    int64_t cap_;
};

} // namespace

TEST(MemoryStream, ReadWriteSeekAndSize) {
    TMemoryStream m;
    m.WriteBuffer("hello world", 11);
    EXPECT_EQ(m.Size(), 11);
    EXPECT_EQ(m.Seek(-5, TSeekOrigin::soEnd), 6);
    char buf[8] = {};
    EXPECT_EQ(m.Read(buf, 8), 5); // fewer only at the end
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(m.Read(buf, 8), 0);
    m.SetPosition(0);
    m.Seek(6, TSeekOrigin::soCurrent);
    m.WriteBuffer("W", 1);
    EXPECT_EQ(qvtest::Bytes(m), "hello World");
    m.SetSize(5);
    EXPECT_EQ(m.Position(), 5);
    EXPECT_EQ(qvtest::Bytes(m), "hello");
}

TEST(Stream, ExactReadsAndCopiesReportTheStreamErrors) {
    TMemoryStream src;
    qvtest::Fill(src, "abcdef");
    char buf[10];
    EXPECT_EQ(messageOf([&] { src.ReadBuffer(buf, 10); }), "Stream read error");

    src.SetPosition(0);
    TMemoryStream dst;
    EXPECT_EQ(dst.CopyFrom(src, 4), 4);
    EXPECT_EQ(qvtest::Bytes(dst), "abcd");
    EXPECT_EQ(dst.CopyFrom(src, 0), 0); // nothing for a zero count
    EXPECT_EQ(messageOf([&] { dst.CopyFrom(src, 3); }), "Stream read error");

    src.SetPosition(0);
    CappedSink small(3);
    EXPECT_EQ(messageOf([&] { small.CopyFrom(src, 6); }), "Stream write error");
}

TEST(FileStream, CreateOpenReadAndResize) {
    TempDir dir;
    const std::string name = dir / "f.bin";
    {
        TFileStream f(name, fmCreate);
        f.WriteBuffer("0123456789", 10);
        EXPECT_EQ(f.Size(), 10);
        f.SetSize(4);
        EXPECT_EQ(f.Size(), 4);
    }
    {
        TFileStream f(name, fmOpenRead | fmShareDenyWrite);
        char buf[16];
        EXPECT_EQ(f.Seek(-2, TSeekOrigin::soEnd), 2);
        EXPECT_EQ(f.Read(buf, 16), 2);
        EXPECT_EQ(std::string(buf, 2), "23");
    }
    { TFileStream f(name, fmCreate); } // truncates
    EXPECT_EQ(qvtest::ReadFile(name), "");
}

TEST(FileStream, FailuresNameTheFile) {
    TempDir dir;
    std::string m = messageOf([&] { TFileStream f(dir / "missing.bin", fmOpenRead); });
    EXPECT_EQ(m.rfind("Cannot open file \"" + (dir / "missing.bin") + "\".", 0), 0u) << m;
    rtl::ForceDirectories(dir / "sub");
    m = messageOf([&] { TFileStream f(dir / "sub", fmCreate); });
    EXPECT_EQ(m.rfind("Cannot create file \"" + (dir / "sub") + "\".", 0), 0u) << m;
}

TEST(FileStream, SharingRules) {
    TempDir dir;
    const std::string name = dir / "shared.bin";
    qvtest::WriteFile(name, "data");
    {
        // Readers that deny writing may share the file with each other.
        TFileStream a(name, fmOpenRead | fmShareDenyWrite);
        EXPECT_NO_THROW(TFileStream b(name, fmOpenRead | fmShareDenyWrite));
    }
    {
        // An exclusive open keeps everyone else out.
        TFileStream a(name, fmOpenReadWrite | fmShareExclusive);
        EXPECT_THROW(TFileStream b(name, fmOpenRead | fmShareDenyWrite), Exception);
    }
    {
        // A reader that denies writing keeps a creator out.
        TFileStream a(name, fmOpenRead | fmShareDenyWrite);
        EXPECT_THROW(TFileStream b(name, fmCreate), Exception);
    }
}

TEST(FileStream, ACreatorThatIsRefusedTruncatesNothing) {
    // Whoever holds the file, a refused create leaves its bytes alone: the
    // share mode (Windows) or the lock (POSIX) is checked before truncating.
    TempDir dir;
    const std::string name = dir / "held.bin";
    for (unsigned held : {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareExclusive}) {
        SCOPED_TRACE(held);
        qvtest::WriteFile(name, "precious");
        {
            TFileStream a(name, held);
            EXPECT_NE(messageOf([&] { TFileStream b(name, fmCreate); }).find("Cannot create file"),
                      std::string::npos);
            EXPECT_EQ(a.Size(), 8);
        }
        EXPECT_EQ(qvtest::ReadFile(name), "precious");
    }
    // Once nobody holds it, creating empties it.
    { TFileStream f(name, fmCreate); }
    EXPECT_EQ(qvtest::ReadFile(name), "");
}

TEST(FileStream, AFullDeviceIsAWriteError) {
#ifdef _WIN32
    GTEST_SKIP() << "no full device to write to";
#else
    // A device is opened without being truncated; what it refuses to take
    // makes the exact write fail with the stream layer's message.
    TFileStream f("/dev/full", fmCreate);
    const std::string bytes(100, 'x');
    EXPECT_EQ(f.Write(bytes.data(), 100), 0);
    EXPECT_EQ(messageOf([&] { f.WriteBuffer(bytes.data(), 100); }), "Stream write error");
#endif
}

TEST(Format, FillsOnePlaceholder) {
    EXPECT_EQ(Format("Unable to open archive %s", std::string("a.dat")),
              "Unable to open archive a.dat");
    EXPECT_EQ(Format("(v%d)", -7LL), "(v-7)");
    EXPECT_EQ(Format("%d", 3000000000LL), "3000000000");
}
