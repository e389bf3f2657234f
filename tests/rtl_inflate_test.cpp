// TInflateStream: exact reads to the end, a source that ends early, and what is no zlib stream.
#include "TestUtil.h"
#include "rtl/Exception.h"
#include "rtl/InflateStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace rtl;

namespace {

// The sign and size of windowBits choose the wrapper: 15 gives a zlib header and Adler-32 trailer,
// -15 bare deflate data, 31 a gzip wrapper.
std::string zlibOf(const std::string& data, int windowBits = 15) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // Z_FINISH completes in a single deflate call only if the output has room for everything, so
    // the buffer starts at the upper bound and is cut to total_out afterwards.
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Stops at the first Read that returns 0, so piece must be positive; an exception from Read passes
// through to the caller.
std::string readAll(TStream& s, int64_t piece) {
    std::string out, buf(static_cast<size_t>(piece), '\0');
    for (int64_t n; (n = s.Read(buf.data(), piece)) > 0;)
        out.append(buf.data(), static_cast<size_t>(n));
    return out;
}

} // namespace

TEST(InflateStream, DeliversExactlyWhatIsAskedUntilTheEnd) {
    const std::string plain = qvtest::Noise(100000, 7, true);
    // The eight extra bytes follow the checksum; they must neither show up as data nor cause an
    // error.
    const std::string packed = zlibOf(plain) + "TRAILING";
    for (int64_t chunk : {1, 3, 4096, 1 << 20}) {
        qvtest::AwkwardStream src(packed, chunk);
        TInflateStream in(src);
        std::string buf(4096, '\0');
        EXPECT_EQ(in.Read(buf.data(), 4096), 4096) << chunk; // full pieces before the end
        std::string rest = readAll(in, 4096);
        EXPECT_EQ(buf + rest, plain) << chunk;
        EXPECT_EQ(in.Read(buf.data(), 10), 0); // after the end: nothing, no error
        EXPECT_TRUE(in.Finished());
    }
}

TEST(InflateStream, ASourceThatEndsEarlyGivesFewerBytesWithoutError) {
    const std::string plain = qvtest::Noise(50000, 3);
    std::string packed = zlibOf(plain);
    // Half the stream loses its final data and checksum, so whatever was decoded can only be
    // compared as a prefix of plain.
    packed.resize(packed.size() / 2);
    TMemoryStream src;
    qvtest::Fill(src, packed);
    TInflateStream in(src);
    std::string got = readAll(in, 4096);
    EXPECT_LT(got.size(), plain.size());
    EXPECT_EQ(got, plain.substr(0, got.size()));
}

TEST(InflateStream, RejectsWhatIsNotAZlibStream) {
    const std::string plain = "some text some text some text";
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"raw deflate", zlibOf(plain, -15)},
        {"gzip", zlibOf(plain, 31)},
        {"garbage", "this is not compressed at all"},
        {"bad checksum",
         [&] {
             std::string s = zlibOf(plain);
             // The last byte belongs to the Adler-32 trailer, so the compressed data still decodes
             // and only the final check can fail.
             s[s.size() - 1] ^= 1;
             return s;
         }()},
    };
    for (const auto& c : cases) {
        TMemoryStream src;
        qvtest::Fill(src, c.bytes);
        TInflateStream in(src);
        char buf[256];
        // Reading to the end matters, since a bad checksum may surface only after the text was
        // delivered.
        EXPECT_THROW(readAll(in, sizeof buf), Exception) << c.what;
    }
}

// 0x78BB is 30907, or 31 * 997, so the header passes zlib's check and decoding gets as far as
// asking for the dictionary.
TEST(InflateStream, APresetDictionaryStreamFailsEveryTimeWithoutLooping) {
    // Header 0x78 0xBB: FDICT set, then a dictionary id.
    const std::string withDict = std::string("\x78\xBB\x00\x00\x00\x01", 6) + "\x03\x00";
    TMemoryStream src;
    qvtest::Fill(src, withDict);
    TInflateStream in(src);
    char buf[16];
    // The second round reads from the same object: the failure must repeat, not turn into an end
    // of data.
    for (int i = 0; i < 2; ++i) {
        try {
            in.Read(buf, sizeof buf);
            FAIL() << "no error";
        } catch (const Exception& e) {
            EXPECT_NE(e.Message().find("dictionary"), std::string::npos) << e.Message();
        }
    }
}
