// Binary patches: our encoder's patches read by xdelta3, xdelta3's read by
// our decoder, and broken patches refused with their reason.
#include "PatchUtil.h"
#include "TestUtil.h"
#include "fuzz/ArchiveFuzz.h"
#include "fuzz/PatchFuzz.h"
#include "rtl/Exception.h"
#include "updateformat/PatchEncoder.h"
#include "updateformat/UpdatePatch.h"
#include "updateformat/Vcdiff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <zlib.h>

using qvtest::Noise;

namespace {

// The paths go into a shell command between single quotes, and forward slashes give them one form
// whatever separator they came with.
std::string Posix(std::string p) {
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// The static keeps the answer, so the shell is asked once per process and the calls inside loops
// cost nothing more. Any exit status but 0 counts as not installed.
bool HaveXdelta3() {
    static const bool have = std::system("xdelta3 -V >/dev/null 2>&1") == 0;
    return have;
}

// ReadPatchHeader and ApplyPatch over the bytes, the patch handed out a few
// bytes at a time.
std::string Apply(const std::string& patch, const std::string& base) {
    // At 7 bytes a read, the 92 bytes of our header take at least 14 reads, and integers and
    // sections behind it are split at odd places. A decoder that relies on one read to fill its
    // buffer fails here.
    return qvtest::ApplyPatchOf(patch, base, 7);
}

// Our header in front of VCDIFF data that makes target.
std::string WithHeader(const std::string& vcdiff, const std::string& base,
                       const std::string& target) {
    // Sizes and digests come from base and target as given, without a look at what vcdiff makes.
    // The tests of broken patches depend on this: they pass a target the windows do not produce,
    // so the header declares a wrong size or digest.
    upd::TPatchHeader h;
    h.BaseSize = base.size();
    h.BaseDigest = rtl::TSha256::Of(base);
    h.ResultSize = target.size();
    h.ResultDigest = rtl::TSha256::Of(target);
    rtl::TMemoryStream m;
    upd::WritePatchHeader(h, m);
    return qvtest::Bytes(m) + vcdiff;
}

// Overwrites with.size() bytes from at on, so the length stays the same while they fit:
// Replace("abcd", 1, "X") is "aXcd". An at beyond the end throws std::out_of_range.
std::string Replace(std::string s, size_t at, const std::string& with) {
    return s.replace(at, with.size(), with);
}

struct Pair {
    const char* name;
    std::string base, target;
    upd::TPatchOptions options;
};

upd::TPatchOptions Small(uint64_t window, uint64_t segment = uint64_t(64) << 20) {
    upd::TPatchOptions o;
    o.WindowSize = window;
    o.SegmentSize = segment;
    return o;
}

std::vector<Pair> Pairs() {
    const std::string text = Noise(120000, 1, true), bin = Noise(90000, 2);
    std::string everyPage = bin;
    // Changes bytes 100, 4196 and so on to 86116, 22 in all: each page of 4096 bytes differs in
    // one byte and the rest can still be copied.
    for (size_t i = 100; i < everyPage.size(); i += 4096)
        everyPage[i] ^= 0x5A;
    const std::string big = bin + Noise(600000, 9) + text;
    // 15000 bytes that mix a run of letters, 3000 bytes of text of which the pair's base holds the
    // first 2000, and a run of NULs.
    std::string runs = std::string(5000, 'a') + text.substr(0, 3000) + std::string(7000, '\0');
    // "grown past a window" makes 90000 + 150000 + 20000 = 260000 bytes, at least four windows of
    // 64 KiB, and its end repeats an early part of the base. In the moved pair the block from
    // 40000 to 70000 comes first, so the copies must jump back to 0 and then on to 70000. The last
    // base has 810000 bytes, over sixteen times its 48 KiB segment.
    return {
        {"one byte changed", text, Replace(text, 5000, "X"), {}},
        {"a byte changed in every page", bin, everyPage, {}},
        {"inserted at the start", text, Noise(333, 3) + text, {}},
        {"truncated", text, text.substr(0, 70001), {}},
        {"grown past a window", bin, bin + Noise(150000, 4) + bin.substr(1000, 20000),
         Small(64 << 10)},
        {"empty base", "", text.substr(0, 9000), {}},
        {"empty result", text, "", {}},
        {"both empty", "", "", {}},
        {"random data", Noise(50000, 5), Noise(60000, 6), {}},
        {"moved a little inside",
         text,
         text.substr(40000, 30000) + text.substr(0, 40000) + text.substr(70000),
         {}},
        {"runs of one byte", text.substr(0, 2000), runs, {}},
        {"a large base in segments", big, Replace(Replace(big, 150000, "patched"), 650000, "again"),
         Small(32 << 10, 48 << 10)},
    };
}

} // namespace

// The suffix matches in either case, while the section keeps its spelling: a.DLL.QVPatch gives
// a.DLL. One suffix is taken off, so x.qvpatch.qvpatch belongs to x.qvpatch. A bare .qvpatch would
// leave an empty section and is refused.
TEST(UpdatePatch, PatchEntryNamesAreTheSectionAndTheSuffixAsWindowsComparesNames) {
    EXPECT_EQ(upd::PatchEntryName("Quorvel.exe"), "Quorvel.exe.qvpatch");
    struct Case {
        const char* name;
        bool patch;
        const char* section;
    } cases[] = {
        {"Quorvel.exe.qvpatch", true, "Quorvel.exe"},
        {"a.DLL.QVPatch", true, "a.DLL"},
        {"x.qvpatch.qvpatch", true, "x.qvpatch"},
        {".qvpatch", false, ""},
        {"Quorvel.exe", false, ""},
        {"a.qvpatc", false, ""},
        {"a.qvpatch.txt", false, ""},
    };
    for (const auto& c : cases) {
        std::string section;
        EXPECT_EQ(upd::IsPatchEntryName(c.name, section), c.patch) << c.name;
        if (c.patch) {
            EXPECT_EQ(section, c.section) << c.name;
        }
    }
}

TEST(UpdatePatch, HeaderRoundTripsAndAnythingElseIsRefused) {
    const std::string good = qvtest::PatchOf("base bytes", "result bytes!");
    {
        rtl::TMemoryStream m;
        qvtest::Fill(m, good);
        const upd::TPatchHeader h = upd::ReadPatchHeader(m);
        EXPECT_EQ(h.BaseSize, 10u);
        EXPECT_EQ(h.ResultSize, 13u);
        EXPECT_EQ(h.BaseDigest, rtl::TSha256::Of("base bytes"));
        EXPECT_EQ(h.ResultDigest, rtl::TSha256::Of("result bytes!"));
        // The stream must stand right behind the header, because the VCDIFF data starts there.
        EXPECT_EQ(m.Position(), static_cast<int64_t>(upd::kPatchHeaderSize));
    }
    // The last four rows change one byte of good each. Sizes are stored low byte first: byte 19 is
    // the top byte of the base size, and 0x80 there makes it 2^63 or more. Byte 59 is its
    // counterpart for the result, 40 bytes on, past a digest of 32 and a size of 8.
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "not a patch"},
        {"another file", "PK\x03\x04 and more bytes of a zip file", "not a patch"},
        {"cut in the header", good.substr(0, 50), "truncated header (50 of 92 bytes)"},
        {"an unknown version", Replace(good, 7, "\x03"),
         "version 3 is not supported (this program reads versions 1 and 2)"},
        {"a flag", Replace(good, 9, "\x01"), "unknown flags"},
        {"base size beyond 2^63", Replace(good, 19, "\x80"), "base size in the header is out"},
        {"result size beyond 2^63", Replace(good, 59, "\xFF"), "result size in the header is out"},
    };
    for (const auto& c : cases) {
        rtl::TMemoryStream m;
        qvtest::Fill(m, c.bytes);
        try {
            upd::ReadPatchHeader(m);
            ADD_FAILURE() << c.name << ": taken";
        } catch (const rtl::Exception& e) {
            EXPECT_NE(e.Message().find(c.message), std::string::npos)
                << c.name << ": " << e.Message();
        }
    }
}

TEST(UpdatePatch, OurPatchesDecodeWithXdelta3AndOurDecoder) {
    qvtest::TempDir dir;
    for (const auto& c : Pairs()) {
        SCOPED_TRACE(c.name);
        const std::string patch = qvtest::PatchOf(c.base, c.target, c.options);
        EXPECT_EQ(Apply(patch, c.base), c.target);
        // Our decoder has checked the pair by now, so the loop goes on without xdelta3. The skip
        // is reported after the loop and hides no failure, as gtest still counts such a test as
        // failed.
        if (!HaveXdelta3()) continue;
        qvtest::WriteFile(dir / "base", c.base);
        // xdelta3 does not know our header, so the file gets the bare VCDIFF data behind it.
        qvtest::WriteFile(dir / "patch.vcdiff", patch.substr(upd::kPatchHeaderSize));
        // -f lets xdelta3 write over the file out that the preceding pair left behind.
        const std::string cmd = "xdelta3 -d -f -s '" + Posix(dir / "base") + "' '" +
                                Posix(dir / "patch.vcdiff") + "' '" + Posix(dir / "out") + "'";
        // Fatal, because out could still hold an earlier pair's result.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        // Compared inside EXPECT_TRUE, so that a mismatch does not print up to 810000 bytes of
        // content.
        EXPECT_TRUE(qvtest::ReadFile(dir / "out") == c.target);
    }
    if (!HaveXdelta3()) GTEST_SKIP() << "xdelta3 is not installed (scripts/setup installs it)";
}

TEST(UpdatePatch, Xdelta3PatchesDecodeWithOurDecoder) {
    if (!HaveXdelta3()) GTEST_SKIP() << "xdelta3 is not installed (scripts/setup installs it)";
    qvtest::TempDir dir;
    // Its default, its best level, and its least windows (16 KiB of the
    // result, 512 KiB of the base), so that the larger pairs take several.
    const char* flags[] = {"", "-9", "-W 16384 -B 524288", "-A -W 16384 -B 524288 -9"};
    for (const auto& c : Pairs()) {
        qvtest::WriteFile(dir / "base", c.base);
        qvtest::WriteFile(dir / "target", c.target);
        for (const char* f : flags) {
            SCOPED_TRACE(std::string(c.name) + " with '" + f + "'");
            // -S none turns off secondary compression, which our decoder refuses. -A in the last
            // set of flags leaves out the application header; the other sets keep it, so the
            // decoder has to step over it too.
            const std::string cmd = std::string("xdelta3 -e -f -S none ") + f + " -s '" +
                                    Posix(dir / "base") + "' '" + Posix(dir / "target") + "' '" +
                                    Posix(dir / "patch") + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            const std::string patch = WithHeader(qvtest::ReadFile(dir / "patch"), c.base, c.target);
            EXPECT_TRUE(Apply(patch, c.base) == c.target);
        }
    }
}

namespace {

// A window by hand: indicator, segment, target length, sections, adler32.
std::string Window(uint8_t ind, uint64_t segLen, uint64_t segPos, uint64_t targetLen,
                   const std::string& data, const std::string& inst, const std::string& addr,
                   uint32_t adler, uint8_t deltaInd = 0) {
    using namespace upd::vcd;
    // Built first, as its length is written in front of it. Window(0, 0, 0, 1, "a", std::string(1,
    // 2), "", 0) gives the delta 01 00 01 01 00 61 02: target length, delta indicator, three
    // section lengths, data, instruction. The window is then 00 07 and these seven bytes. The
    // arguments are not checked against each other, so tests can describe windows that contradict
    // themselves.
    std::string delta;
    PutInt(delta, targetLen);
    delta += static_cast<char>(deltaInd);
    PutInt(delta, data.size());
    PutInt(delta, inst.size());
    PutInt(delta, addr.size());
    // The checksum goes in high byte first and counts towards the delta's length. Without kAdler32
    // in ind the argument is ignored.
    if (ind & kAdler32)
        for (int s = 24; s >= 0; s -= 8)
            delta += static_cast<char>(adler >> s);
    delta += data + inst + addr;
    std::string w(1, static_cast<char>(ind));
    // kSource places the segment in the base, kTarget in the result so far. With neither flag both
    // numbers are left out, whatever was passed.
    if (ind & (kSource | kTarget)) {
        PutInt(w, segLen);
        PutInt(w, segPos);
    }
    PutInt(w, delta.size());
    return w + delta;
}

// Adler-32 starts from 1. A window carries the checksum of the target bytes it makes, not of its
// sections.
uint32_t Adler(const std::string& s) {
    return static_cast<uint32_t>(
        adler32(1, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The length is given because of the two NULs, at which a C string would end after three bytes.
// Those three are the letters VCD with their top bits set; version 0 and an indicator without
// flags follow.
const std::string kFileHeader("\xD6\xC3\xC4\x00\x00", 5);
// Opcodes of the default code table.
const char kAdd4Op = 5, kCopyOp = 19, kRunOp = 0;

} // namespace

TEST(UpdatePatch, ResultWindowsCopyFromWhatIsAlreadyMade) {
    using namespace upd::vcd;
    // The first window adds "abcd" with opcode 5. The second copies 4 bytes (opcode 20) from
    // address 12 of the base, "cdef". The third has the 8 bytes made so far as its segment and
    // copies them from address 0, its size written behind kCopyOp.
    const std::string base = "0123456789abcdef", want = "abcd"
                                                        "cdef"
                                                        "abcdcdef";
    const std::string vcdiff =
        kFileHeader + Window(kAdler32, 0, 0, 4, "abcd", std::string(1, 5), "", Adler("abcd")) +
        Window(kSource, 16, 0, 4, "", std::string(1, 20), std::string(1, 12), 0) +
        Window(kTarget | kAdler32, 8, 0, 8, "", {kCopyOp, 8}, std::string(1, 0), Adler("abcdcdef"));
    EXPECT_EQ(Apply(WithHeader(vcdiff, base, want), base), want);
}

TEST(UpdatePatch, BrokenPatchesAreRefusedWithTheirReason) {
    using namespace upd::vcd;
    // Each character stands at the index of its own hex value, so the expected bytes can be read
    // off the addresses.
    const std::string base = "0123456789abcdef";
    // Copies 8 bytes from address 4, "456789ab". Some cases keep this window and alter the
    // declared result: "4567" declares 4 bytes and "456789abc" 9, while "456789aB" has the right
    // size, so that the digest has to catch it.
    const std::string copy8 = Window(kSource | kAdler32, 16, 0, 8, "", {kCopyOp, 8},
                                     std::string(1, 4), Adler("456789ab"));
    // Some of the numbers: address 10 plus 8 bytes ends at 18 in a segment of 16; a segment of 16
    // at position 1 ends at 17; address 16 behind a segment of 16 is the first target byte, not
    // made yet. A run of 3 takes one of three data bytes and leaves two. Replacing the byte at
    // index 1 of a window sets the delta length to 6 where the delta has 7 bytes.
    struct Case {
        const char* name;
        std::string vcdiff;
        std::string result; // what the header declares
        const char* message;
    } cases[] = {
        {"a copy past the source segment",
         kFileHeader + Window(kSource, 16, 0, 8, "", {kCopyOp, 8}, std::string(1, 10), 0),
         "89abcdef", "copy beyond the source segment at window 0"},
        {"a segment past the base",
         kFileHeader + Window(kSource, 16, 1, 1, "x", std::string(1, 2), "", 0), "x",
         "the source segment lies beyond the base's 16 bytes at window 0"},
        {"a segment past the result so far",
         kFileHeader + Window(kTarget, 1, 0, 1, "x", std::string(1, 2), "", 0), "x",
         "lies beyond the result's 0 bytes so far"},
        {"a result longer than declared", kFileHeader + copy8, "4567",
         "the result is larger than declared (4 bytes) at window 0"},
        {"a result shorter than declared", kFileHeader + copy8, "456789abc",
         "the result is 8 bytes, shorter than the 9 declared"},
        {"a truncated window", kFileHeader + copy8.substr(0, copy8.size() - 1), "456789ab",
         "truncated window at window 0"},
        {"a wrong adler32",
         kFileHeader + Window(kSource | kAdler32, 16, 0, 8, "", {kCopyOp, 8}, std::string(1, 4),
                              Adler("456789ab") + 1),
         "456789ab", "adler32 checksum mismatch at window 0"},
        {"a wrong result digest", kFileHeader + copy8, "456789aB", "checksum mismatch"},
        {"a huge window", kFileHeader + Window(kAdler32, 0, 0, uint64_t(1) << 40, "", "", "", 0),
         std::string(), "a window of 1099511627776 bytes is above the limit"},
        {"a copy from ahead",
         kFileHeader + Window(kSource, 16, 0, 4, "", {kCopyOp, 4}, std::string(1, 16), 0), "0123",
         "a copy from past the current position"},
        {"more than the window", kFileHeader + Window(0, 0, 0, 2, "a", {kRunOp, 4}, "", 0), "aa",
         "the instructions make more than the window's 2 bytes"},
        {"less than the window",
         kFileHeader + Window(0, 0, 0, 5, "abcd", std::string(1, kAdd4Op), "", 0), "abcde",
         "the instructions make 4 of the window's 5 bytes"},
        {"data left over", kFileHeader + Window(0, 0, 0, 3, "abc", {kRunOp, 3}, "", 0), "aaa",
         "unused bytes in the data or addresses"},
        {"a size of 0", kFileHeader + Window(0, 0, 0, 1, "a", {kRunOp, 0, 2}, "", 0), "a",
         "an instruction of size 0"},
        {"sections longer than the delta",
         kFileHeader + Window(0, 0, 0, 1, "a", std::string(1, 2), "", 0).replace(1, 1, "\x06"), "a",
         "the sections disagree with the length of the delta encoding"},
        {"a compressed window", kFileHeader + Window(0, 0, 0, 1, "a", std::string(1, 2), "", 0, 1),
         "a", "secondary compression is not supported"},
        {"a compressed file", std::string("\xD6\xC3\xC4\x00\x01\x01", 6), "",
         "secondary compression is not supported"},
        {"a custom code table", std::string("\xD6\xC3\xC4\x00\x02", 5), "",
         "a custom code table is not supported"},
        {"not VCDIFF", "PK\x03\x04", "", "no VCDIFF data after the header"},
        {"an address overflow",
         kFileHeader +
             Window(kSource, 16, 0, 1, "", {kCopyOp, 1}, std::string(11, '\xFF') + '\x01', 0),
         "0", "an integer overflows at window 0"},
    };
    for (const auto& c : cases) {
        try {
            Apply(WithHeader(c.vcdiff, base, c.result), base);
            ADD_FAILURE() << c.name << ": taken";
        } catch (const rtl::Exception& e) {
            EXPECT_NE(e.Message().find(c.message), std::string::npos)
                << c.name << ": " << e.Message();
        }
    }
    // The unbroken window the cases start from.
    EXPECT_EQ(Apply(WithHeader(kFileHeader + copy8, base, "456789ab"), base), "456789ab");
}

// An integer too long or too large, or cut off by the end of what holds it,
// in the file header, a window's header and a window's sections: each place
// names its own fault, the whole message exactly.
TEST(UpdatePatch, IntegersThatOverflowOrEndEarlyAreRefusedWhereTheyAre) {
    using namespace upd::vcd;
    const std::string base = "0123456789abcdef";
    // A VCDIFF integer carries seven bits in each byte, and a set top bit says that another byte
    // follows. Ten bytes hold 70 bits, more than 64. ten80 has the value 0 and is merely too long,
    // while tenFF is too large as well; neither has its last byte yet. The flag 4 in app announces
    // an application header.
    const std::string ten80(10, '\x80'), tenFF(10, '\xFF'), app("\xD6\xC3\xC4\x00\x04", 5);
    // Serves as an indicator without flags, a length of 0, address 0 or the byte that ends a long
    // integer.
    const std::string plain(1, '\0');
    // A window of the base's first byte whose address section is Addr.
    auto copy1 = [](const std::string& addr) {
        // Window counts addr into the lengths, so the rest stays consistent and the address alone
        // is at fault.
        return kFileHeader + Window(kSource, 16, 0, 1, "", {kCopyOp, 1}, addr, 0);
    };
    // The same ten bytes get different answers by place. At the end of the patch, ten80 as a delta
    // length overflows, but as a window length it is truncated and overflows once another byte
    // follows; tenFF as a window length overflows even at the end. In the address section both end
    // early unless a byte follows. A change to the reading of integers has to keep these
    // differences.
    struct Case {
        const char* name;
        std::string vcdiff;
        const char* message;
    } cases[] = {
        {"application header length cut", app + "\x81",
         "Patch: VCDIFF: truncated application header"},
        {"application header length too large", app + tenFF,
         "Patch: VCDIFF: an integer overflows (VCDIFF: truncated application header)"},
        {"delta length cut", kFileHeader + plain + "\x81",
         "Patch: VCDIFF: truncated window at window 0"},
        {"delta length ten bytes long at the end", kFileHeader + plain + ten80,
         "Patch: VCDIFF: an integer overflows (VCDIFF: truncated window at window 0)"},
        {"segment length too large", kFileHeader + "\x01" + tenFF + "\x00",
         "Patch: VCDIFF: an integer overflows (VCDIFF: truncated window at window 0)"},
        {"window length cut", kFileHeader + plain + plain + "\x81",
         "Patch: VCDIFF: truncated window at window 0"},
        {"window length ten bytes long at the end", kFileHeader + plain + plain + ten80,
         "Patch: VCDIFF: truncated window at window 0"},
        {"window length ten bytes long", kFileHeader + plain + plain + ten80 + plain,
         "Patch: VCDIFF: an integer overflows at window 0"},
        {"window length too large at the end", kFileHeader + plain + plain + tenFF,
         "Patch: VCDIFF: an integer overflows at window 0"},
        {"instruction size cut",
         kFileHeader + Window(0, 0, 0, 1, "a", std::string(1, kRunOp), "", 0),
         "Patch: VCDIFF: truncated instruction section at window 0"},
        {"address cut", copy1("\x81"), "Patch: VCDIFF: the address section ends early at window 0"},
        {"address ten bytes long at the section's end", copy1(ten80),
         "Patch: VCDIFF: the address section ends early at window 0"},
        {"address too large at the section's end", copy1(tenFF),
         "Patch: VCDIFF: the address section ends early at window 0"},
        {"address ten bytes long", copy1(ten80 + plain),
         "Patch: VCDIFF: an integer overflows at window 0"},
        {"address too large", copy1(tenFF + plain),
         "Patch: VCDIFF: an integer overflows at window 0"},
    };
    for (const auto& c : cases) {
        try {
            Apply(WithHeader(c.vcdiff, base, "0"), base);
            ADD_FAILURE() << c.name << ": taken";
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.Message(), c.message) << c.name;
        }
    }
    // The window the address cases start from, unbroken.
    EXPECT_EQ(Apply(WithHeader(copy1(plain), base, "0"), base), "0");
}

TEST(UpdatePatch, EveryPrefixOfAPatchIsRefused) {
    const std::string base = Noise(3000, 7, true);
    // 3117 bytes in windows of 1024 take at least four, so some prefixes end exactly between two
    // windows. What was read is then whole, and the declared result size is what shows that
    // something is missing.
    std::string target = base.substr(0, 1000) + "something new" + base.substr(900) + "tail";
    const std::string patch = qvtest::PatchOf(base, target, Small(1024));
    // The whole patch has to apply first, or the refusals below would prove nothing.
    ASSERT_EQ(Apply(patch, base), target);
    for (size_t n = 0; n < patch.size(); ++n) {
        try {
            Apply(patch.substr(0, n), base);
            ADD_FAILURE() << "a prefix of " << n << " of " << patch.size() << " bytes taken";
        } catch (const rtl::Exception&) {
        }
    }
}

TEST(UpdatePatch, APointReleaseMakesAPatchOfAFewBytes) {
    // A few bytes changed in place cost a few bytes each, not a page.
    const std::string base = Noise(1 << 20, 8);
    std::string target = base;
    // Changes 11 bytes, at 1000, 101000 and so on to 1001000.
    for (size_t i = 1000; i < target.size(); i += 100000)
        target[i] ^= 1;
    const std::string patch = qvtest::PatchOf(base, target);
    // 200 bytes beyond the header leave about 18 for each of the 11 changes.
    EXPECT_LT(patch.size(), upd::kPatchHeaderSize + 200);
    EXPECT_EQ(Apply(patch, base), target);
}

namespace {
struct Kept {
    const char* name;
    const char* hex;
};
// The row of null pointers ends the loop over the inputs, which stops at a null name, and keeps
// the array from being empty when the include has no rows.
const Kept kPatchRegressions[] = {
#include "fuzz_regressions_patch.inc"
    {nullptr, nullptr}};
} // namespace

TEST(UpdatePatch, FuzzSeedsApplyAndKeptInputsStayFixed) {
    for (const auto& [name, bytes] : patchfuzz::SeedPatches()) {
        // A seed is a whole patch, so that the fuzzer starts from the deep end.
        EXPECT_NO_THROW(Apply(bytes, patchfuzz::Base())) << name;
        EXPECT_EQ(
            patchfuzz::CheckPatch(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
            << name;
    }
    // A kept input may be a broken patch, so it goes to CheckPatch alone and is not required to
    // apply.
    for (const Kept* k = kPatchRegressions; k->name; ++k) {
        const std::string bytes = zlbfuzz::FromHex(k->hex);
        EXPECT_EQ(
            patchfuzz::CheckPatch(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
            << k->name;
    }
}

TEST(UpdatePatch, TheEncoderMovesOnWhenACopyDoesNotPay) {
    // After a long copy, the bytes at the predicted place of the base match
    // again for five bytes behind one changed byte: too short a copy for an
    // address of three bytes. One position further the same copy is found
    // one byte shorter, and reaching back one byte it is the rejected copy
    // again; the scan must move on rather than return to where it was.
    const std::string base = Noise(20100, 11);
    // Xor with 0x55 changes any value, so bytes 20000 and 20006 differ from the base for certain,
    // with the five matching bytes between them. An address near 20001 is above 16383, the most
    // that two bytes of seven bits can hold.
    std::string target = base.substr(0, 20000) + static_cast<char>(base[20000] ^ 0x55) +
                         base.substr(20001, 5) + static_cast<char>(base[20006] ^ 0x55) +
                         Noise(200, 12);
    rtl::TMemoryStream b, t, p;
    qvtest::Fill(b, base);
    qvtest::Fill(t, target);
    const upd::TPatchStats stats = upd::MakePatch(b, t, p);
    // The bound is 8 * (20100 + 20207) = 322456 steps. A scan that keeps returning to one place
    // would pass it or never end.
    EXPECT_LT(stats.Steps, 8 * (base.size() + target.size()));
    EXPECT_EQ(Apply(qvtest::Bytes(p), base), target);
}

// The encoder's fuzz harness over its seeds and kept inputs: every form
// carries each program's result within the encoder's bound of steps.
#include "fuzz/EncoderFuzz.h"

#include <map>

namespace {
const Kept kEncoderRegressions[] = {
#include "fuzz_regressions_encoder.inc"
    {nullptr, nullptr}};

std::string CheckEncoder(const std::string& program) {
    return encfuzz::CheckEncoder(reinterpret_cast<const uint8_t*>(program.data()), program.size());
}
} // namespace

TEST(UpdatePatch, EncoderFuzzSeedsAndKeptInputsRoundTripWithinTheirSteps) {
    // Keeps what each seed makes under its name. at() below throws if a seed was renamed or
    // dropped, so the test fails instead of passing over the case.
    std::map<std::string, encfuzz::TEdits> made;
    for (const auto& [name, program] : encfuzz::SeedPrograms()) {
        EXPECT_EQ(CheckEncoder(program), "") << name;
        made[name] =
            encfuzz::Interpret(reinterpret_cast<const uint8_t*>(program.data()), program.size());
    }
    // The seeds still make the cases they are named for.
    EXPECT_TRUE(made.at("empty").Base.empty() && made.at("empty").Result.empty());
    EXPECT_TRUE(made.at("empty-base").Base.empty() && !made.at("empty-base").Result.empty());
    EXPECT_TRUE(!made.at("empty-result").Base.empty() && made.at("empty-result").Result.empty());
    // A copy longer than 16 KiB, a changed byte, five bytes where the base
    // predicts them, a changed byte.
    const auto& hard = made.at("copy-that-does-not-pay");
    // Fatal, because the lines below index the result up to 20006.
    ASSERT_GT(hard.Result.size(), 20007u);
    EXPECT_EQ(hard.Result.substr(0, 20000), hard.Base.substr(0, 20000));
    EXPECT_NE(hard.Result[20000], hard.Base[20000]);
    EXPECT_EQ(hard.Result.substr(20001, 5), hard.Base.substr(20001, 5));
    EXPECT_NE(hard.Result[20006], hard.Base[20006]);
    EXPECT_NE(hard.Result.find(std::string("\x80\xe1\xf5\xff\x80\xe1\xf5\xff", 8)),
              std::string::npos);

    for (const Kept* k = kEncoderRegressions; k->name; ++k)
        EXPECT_EQ(CheckEncoder(zlbfuzz::FromHex(k->hex)), "") << k->name;
}
