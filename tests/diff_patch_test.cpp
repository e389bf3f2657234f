// The differences form of a patch: round trips through our decoder and
// through a model of the form written here from its description alone
// (whole buffers, no chunks, every lookup by brute force); code that moves
// patched for little; broken patches refused with their reason.
#include "TestUtil.h"
#include "rtl/Exception.h"
#include "updateformat/PatchEncoder.h"
#include "updateformat/UpdatePatch.h"
#include "updateformat/Vcdiff.h"

#include <gtest/gtest.h>

#include <zlib.h>

using qvtest::Noise;

namespace {

std::string Make(const std::string& base, const std::string& target,
                 upd::TPatchForm form = upd::TPatchForm::Differences) {
    rtl::TMemoryStream b, t, p;
    qvtest::Fill(b, base);
    qvtest::Fill(t, target);
    upd::TPatchOptions o;
    o.Form = form;
    upd::MakePatch(b, t, p, o);
    return qvtest::Bytes(p);
}

// Our decoder, the patch handed out a few bytes at a time.
std::string Apply(const std::string& patch, const std::string& base) {
    qvtest::AwkwardStream p(patch, 5);
    rtl::TMemoryStream b, r;
    qvtest::Fill(b, base);
    const upd::TPatchHeader h = upd::ReadPatchHeader(p);
    upd::ApplyPatch(h, p, b, r);
    return qvtest::Bytes(r);
}

std::string Flipped(std::string s, size_t at) {
    s[at] ^= 1;
    return s;
}

size_t Deflated(const std::string& s) {
    uLongf n = compressBound(static_cast<uLong>(s.size()));
    std::vector<Bytef> out(n);
    compress2(out.data(), &n, reinterpret_cast<const Bytef*>(s.data()),
              static_cast<uLong>(s.size()), 6);
    return n;
}

// The model. ------------------------------------------------------------

struct ModelReader {
    const std::string& s;
    size_t at;
    uint8_t Byte() { return static_cast<uint8_t>(s.at(at++)); }
    uint64_t Int() {
        uint64_t v = 0;
        for (;;) {
            const uint8_t b = Byte();
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) return v;
        }
    }
};

struct ModelRange {
    uint64_t offset, address, fileSize, memSize;
};
struct ModelCopy {
    uint64_t from, to, len; // in the base, in the result
};

uint32_t Le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

// The opcodes of the description: ModRM operands, and those after 0F.
bool OneByteModRM(uint8_t b) {
    if (b < 0x40 && (b & 7) < 4) return true;
    if (b >= 0x80 && b <= 0x8B) return true;
    if (b >= 0xD0 && b <= 0xDF) return true;
    for (uint8_t op :
         {0x63, 0x69, 0x6B, 0x8D, 0x8F, 0xC0, 0xC1, 0xC6, 0xC7, 0xF6, 0xF7, 0xFE, 0xFF})
        if (b == op) return true;
    return false;
}
bool TwoByteModRM(uint8_t b) {
    if ((b >= 0x80 && b <= 0x8F) || (b >= 0xC8 && b <= 0xCF) || (b >= 0x30 && b <= 0x3F))
        return false;
    for (uint8_t op : {0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x77, 0xA0, 0xA1, 0xA2, 0xA8, 0xA9})
        if (b == op) return false;
    return true;
}

std::string ModelApply(const std::string& patch, const std::string& base) {
    const uint64_t resultSize = [&] {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | static_cast<uint8_t>(patch[52 + i]);
        return v;
    }();
    EXPECT_EQ(patch[7], 2) << "the header's version";
    ModelReader r{patch, upd::kPatchHeaderSize};
    const uint8_t flags = r.Byte();
    const uint64_t n = r.Int();
    r.Int(); // control length
    const uint64_t diffLen = r.Int();
    r.Int(); // extra length
    std::vector<ModelRange> layouts[2];
    for (auto& l : layouts) {
        const uint64_t count = r.Int();
        for (uint64_t i = 0; i < count; ++i) {
            ModelRange m;
            m.offset = r.Int(), m.address = r.Int(), m.fileSize = r.Int(), m.memSize = r.Int();
            l.push_back(m);
        }
    }
    struct Rec {
        int64_t jump;
        uint64_t copy, extra;
    };
    std::vector<Rec> recs;
    std::vector<ModelCopy> copies;
    uint64_t place = 0, made = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t z = r.Int(), copy = r.Int(), extra = r.Int();
        const int64_t jump =
            z & 1 ? -static_cast<int64_t>(z >> 1) - 1 : static_cast<int64_t>(z >> 1);
        recs.push_back({jump, copy, extra});
        place += jump;
        copies.push_back({place, made, copy});
        place += copy, made += copy + extra;
    }
    size_t diffAt = r.at, extraAt = r.at + diffLen;

    auto toAddress = [&](const std::vector<ModelRange>& l, uint64_t off, uint64_t& a) {
        if (l.empty()) return a = off, true;
        for (const auto& g : l)
            if (off >= g.offset && off < g.offset + g.fileSize)
                return a = g.address + off - g.offset, true;
        return false;
    };
    // The longest copy that holds a place of the base, the first of equals.
    auto find = [&](uint64_t old, uint64_t& now) {
        const ModelCopy* best = nullptr;
        for (const auto& c : copies)
            if (c.len && old >= c.from && old < c.from + c.len && (!best || c.len > best->len))
                best = &c;
        if (best) now = best->to + old - best->from;
        return best != nullptr;
    };
    auto moved = [&](uint64_t oldEnd, uint64_t newEnd, int32_t rel, int32_t& out) {
        const auto &lo = layouts[0], &ln = layouts[1];
        uint64_t from, to;
        if (!toAddress(lo, oldEnd, from) || !toAddress(ln, newEnd, to)) return false;
        const uint64_t target = from + static_cast<int64_t>(rel);
        ModelRange all{0, 0, ~uint64_t(0), ~uint64_t(0)};
        const ModelRange* g = lo.empty() ? &all : nullptr;
        size_t k = 0;
        for (; !g && k < lo.size(); ++k)
            if (target - lo[k].address < lo[k].memSize) g = &lo[k];
        if (!lo.empty()) --k;
        if (!g) return false;
        uint64_t now, there;
        if (target - g->address < g->fileSize && find(g->offset + target - g->address, now) &&
            toAddress(ln, now, there)) {
        } else if (!lo.empty() && lo.size() == ln.size())
            there = ln[k].address + (target - g->address);
        else
            return false;
        const int64_t d = static_cast<int64_t>(there - to);
        if (d < INT32_MIN || d > INT32_MAX) return false;
        out = static_cast<int32_t>(d);
        return true;
    };

    std::string out;
    for (size_t i = 0; i < recs.size(); ++i) {
        const ModelCopy& c = copies[i];
        std::string old = base.substr(c.from, c.len);
        for (size_t k = 0; flags && k < old.size();) {
            const uint8_t b = static_cast<uint8_t>(old[k]);
            size_t op = 0;
            if ((flags & 1) && (b == 0xE8 || b == 0xE9)) op = k + 1;
            if ((flags & 1) && b == 0x0F && k + 1 < old.size() &&
                (static_cast<uint8_t>(old[k + 1]) >> 4) == 8)
                op = k + 2;
            if (!op && (flags & 2) && OneByteModRM(b) && k + 1 < old.size() &&
                (old[k + 1] & 0xC7) == 5)
                op = k + 2;
            if (!op && (flags & 2) && b == 0x0F && k + 2 < old.size() &&
                TwoByteModRM(static_cast<uint8_t>(old[k + 1])) && (old[k + 2] & 0xC7) == 5)
                op = k + 3;
            if (!op || op + 4 > old.size()) {
                ++k;
                continue;
            }
            int32_t rel;
            if (moved(c.from + op + 4, c.to + op + 4, static_cast<int32_t>(Le32(old, op)), rel))
                for (int q = 0; q < 4; ++q)
                    old[op + q] = static_cast<char>(static_cast<uint32_t>(rel) >> (8 * q));
            k = op + 4;
        }
        for (size_t k = 0; k < old.size(); ++k)
            out += static_cast<char>(old[k] + patch.at(diffAt++));
        out += patch.substr(extraAt, recs[i].extra);
        extraAt += recs[i].extra;
    }
    EXPECT_EQ(extraAt, patch.size()) << "bytes after the extra section";
    EXPECT_EQ(out.size(), resultSize);
    return out;
}

// Code-like files. --------------------------------------------------------

// A small program: functions of filler bytes that call each other (E8) and
// load addresses of their data (48 8D 05, relative to the instruction's
// end), then the data. Grown inserts bytes into one function and into the
// data, so that everything after them moves, and every reference across
// them changes. Laid out as a PE file with .text at 0x1000 in memory and
// 0x400 in the file, .data at 0x40000 and past the code in the file.
std::string Program(bool grown, uint32_t seed = 5) {
    std::mt19937 rnd(seed);
    const int functions = 400;
    std::vector<std::string> bodies(functions);
    std::vector<std::pair<int, uint32_t>> refs; // per body: what it refers to
    for (auto& b : bodies) {
        const int len = 40 + static_cast<int>(rnd() % 300);
        // Bytes that the projection never takes for an instruction it knows.
        for (int i = 0; i < len; ++i)
            b += static_cast<char>(0x90 + rnd() % 0x30);
    }
    std::string data = Noise(30000, seed + 1);
    if (grown) {
        bodies[150].insert(20, "inserted code bytes of a new version");
        data.insert(9000, "new data 0123456");
    }
    // Where each function starts in .text, and the references of each.
    std::vector<uint32_t> start(functions);
    std::vector<std::vector<std::pair<bool, uint32_t>>> calls(functions);
    std::mt19937 pick(seed + 2);
    uint32_t at = 0;
    for (int f = 0; f < functions; ++f) {
        const int n = 3 + static_cast<int>(pick() % 6);
        for (int k = 0; k < n; ++k) {
            const bool load = pick() % 3 == 0;
            uint32_t what = load ? static_cast<uint32_t>(pick() % 29000) : pick() % functions;
            if (load && grown && what >= 9000) what += 16;
            calls[f].push_back({load, what});
        }
        start[f] = at;
        at += static_cast<uint32_t>(bodies[f].size() + n * 7);
    }
    const uint32_t textRva = 0x1000, dataRva = 0x40000, textOff = 0x400;
    std::string text;
    for (int f = 0; f < functions; ++f) {
        const std::string& b = bodies[f];
        size_t piece = b.size() / (calls[f].size() + 1), from = 0;
        for (const auto& [load, what] : calls[f]) {
            text += b.substr(from, piece);
            from += piece;
            const uint32_t end = textRva + static_cast<uint32_t>(text.size()) + (load ? 7 : 5);
            const uint32_t target = load ? dataRva + what : textRva + start[what];
            text += load ? std::string("\x48\x8D\x05", 3) : std::string("\xE8", 1);
            for (int q = 0; q < 4; ++q)
                text += static_cast<char>((target - end) >> (8 * q));
            if (!load) text += "\x90\x90";
        }
        text += b.substr(from);
    }
    // The headers: DOS stub, "PE", the file header, an empty optional
    // header, two section headers.
    std::string h(textOff, '\0');
    h[0] = 'M', h[1] = 'Z', h[0x3C] = 0x40;
    h.replace(0x40, 4, std::string("PE\0\0", 4));
    h[0x46] = 2; // sections
    auto put32 = [&](size_t p, uint32_t v) {
        for (int q = 0; q < 4; ++q)
            h[p + q] = static_cast<char>(v >> (8 * q));
    };
    const uint32_t dataOff = textOff + static_cast<uint32_t>(text.size());
    const uint32_t sections = 0x40 + 24;
    for (int s = 0; s < 2; ++s) {
        const size_t p = sections + 40 * s;
        h.replace(p, 5, s ? ".data" : ".text");
        const uint32_t size = static_cast<uint32_t>(s ? data.size() : text.size());
        put32(p + 8, size + (s ? 0x2000 : 0)); // .data is longer in memory
        put32(p + 12, s ? dataRva : textRva);
        put32(p + 16, size);
        put32(p + 20, s ? dataOff : textOff);
    }
    return h + text + data;
}

} // namespace

TEST(DiffPatch, RoundTripsThroughOurDecoderAndTheModel) {
    const std::string text = Noise(120000, 1, true), bin = Noise(90000, 2);
    std::string calls = bin; // a call whose operand crosses every cut of 64 KiB
    for (size_t i = 60000; i < calls.size(); i += 9973)
        calls[i] = '\xE8';
    struct Case {
        const char* name;
        std::string base, target;
    } cases[] = {
        {"one byte changed", text, text.substr(0, 5000) + "X" + text.substr(5001)},
        {"inserted at the start", text, Noise(333, 3) + text},
        {"truncated", text, text.substr(0, 70001)},
        {"empty base", "", text.substr(0, 9000)},
        {"empty result", text, ""},
        {"both empty", "", ""},
        {"random data", Noise(50000, 5), Noise(60000, 6)},
        {"moved inside", text,
         text.substr(40000, 30000) + text.substr(0, 40000) + text.substr(70000)},
        {"runs of one byte", text.substr(0, 2000),
         std::string(5000, 'a') + std::string(7000, '\0')},
        {"calls at the cuts", calls,
         calls.substr(0, 3) + "abc" + calls.substr(3, 65530) + "d" + calls.substr(65533)},
        {"a program grown", Program(false), Program(true)},
        {"a program shrunk", Program(true), Program(false)},
        {"another program", Program(false, 7), Program(true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string patch = Make(c.base, c.target);
        EXPECT_TRUE(Apply(patch, c.base) == c.target);
        EXPECT_TRUE(ModelApply(patch, c.base) == c.target);
    }
}

TEST(DiffPatch, CodeThatMovesCostsLittle) {
    // Every call and load past the inserted bytes changed; projected through
    // the copies, none of them is a difference.
    const std::string base = Program(false), target = Program(true);
    const std::string diff = Make(base, target),
                      vcdiff = Make(base, target, upd::TPatchForm::Vcdiff);
    EXPECT_EQ(diff[upd::kPatchHeaderSize] & 3, 3) << "calls and loads projected";
    // About 120 KB of code and data whose references moved: the header, a
    // few records, the inserted bytes, and runs of zero differences.
    EXPECT_LT(Deflated(diff), 640u);
    EXPECT_LT(Deflated(diff) * 6, Deflated(vcdiff));
}

TEST(DiffPatch, BrokenPatchesAreRefusedWithTheirReason) {
    const std::string base = Noise(5000, 9),
                      target = base.substr(0, 3000) + "new" + base.substr(3000);
    const std::string good = Make(base, target);
    ASSERT_EQ(Apply(good, base), target);
    const size_t d = upd::kPatchHeaderSize; // the form's first byte: its flags
    // The form's fields after the flags, as the encoder wrote them.
    ModelReader r{good, d + 1};
    const uint64_t count = r.Int(), control = r.Int(), diff = r.Int(), extra = r.Int();
    ASSERT_EQ(r.Int(), 0u); // no layouts: not a program
    ASSERT_EQ(r.Int(), 0u);
    const std::string sections = good.substr(r.at);
    auto with = [&](uint8_t flags, std::vector<uint64_t> ints, const std::string& rest) {
        std::string p = good.substr(0, d) + static_cast<char>(flags);
        for (uint64_t v : ints)
            upd::vcd::PutInt(p, v);
        return p + rest;
    };
    std::string farCopy;
    for (uint64_t v : {uint64_t(2 * 6000), uint64_t(1), uint64_t(0)})
        upd::vcd::PutInt(farCopy, v);
    struct Case {
        const char* name;
        std::string patch;
        const char* message;
    } cases[] = {
        {"an unknown flag", with(0x80, {count, control, diff, extra, 0, 0}, sections),
         "unknown flags in the differences"},
        {"too many segments", with(0, {uint64_t(1) << 19, control, diff, extra, 0, 0}, sections),
         "524288 segments are above the limit of 262144"},
        {"too many ranges", with(0, {count, control, diff, extra, 97}, sections),
         "97 ranges in a layout are above the limit of 96"},
        {"a range larger in the file than in memory",
         with(0, {count, control, diff, extra, 1, 0, 0, 9, 8}, sections),
         "a range holds more of the file than of memory"},
        {"sections longer than the patch",
         with(0, {count, control, diff, extra + 1, 0, 0}, sections),
         "the sections disagree with the patch's length"},
        {"sections that make too little",
         with(0, {count, control, diff - 1, extra, 0, 0}, sections.substr(1)),
         "the sections make 5002 bytes, not the 5003 declared"},
        {"a copy from beyond the base",
         with(0, {1, farCopy.size(), 1, 5002, 0, 0}, farCopy + std::string(5003, 'x')),
         "a copy from outside the base's 5000 bytes"},
        {"a changed difference", Flipped(good, good.size() - extra - 1), "checksum mismatch"},
        {"bytes after the sections", good + "x", "the sections disagree with the patch's length"},
    };
    for (const auto& c : cases) {
        try {
            Apply(c.patch, base);
            ADD_FAILURE() << c.name << ": taken";
        } catch (const rtl::Exception& e) {
            EXPECT_NE(e.Message().find(c.message), std::string::npos)
                << c.name << ": " << e.Message();
        }
    }
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_THROW(Apply(good.substr(0, n), base), rtl::Exception) << "a prefix of " << n;
}
