// The differences form of a patch: round trips through our decoder and
// through a model of the form written here from its description alone
// (whole buffers, no chunks, every lookup by brute force); code that moves
// patched for little; broken patches refused with their reason.
#include "PatchUtil.h"
#include "TestUtil.h"
#include "rtl/Exception.h"
#include "updateformat/DiffForm.h"
#include "updateformat/PatchEncoder.h"
#include "updateformat/UpdatePatch.h"
#include "updateformat/Vcdiff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <zlib.h>

using qvtest::Noise;

namespace {

std::string Make(const std::string& base, const std::string& target,
                 upd::TPatchForm form = upd::TPatchForm::Differences) {
    upd::TPatchOptions o;
    o.Form = form;
    return qvtest::PatchOf(base, target, o);
}

// Our decoder, the patch handed out a few bytes at a time.
std::string Apply(const std::string& patch, const std::string& base) {
    return qvtest::ApplyPatchOf(patch, base, 5);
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
    uint64_t imageBase[2];
    for (int side = 0; side < 2; ++side) {
        imageBase[side] = r.Int();
        const uint64_t count = r.Int();
        for (uint64_t i = 0; i < count; ++i) {
            ModelRange m;
            m.offset = r.Int(), m.address = r.Int(), m.fileSize = r.Int(), m.memSize = r.Int();
            layouts[side].push_back(m);
        }
    }
    std::vector<uint8_t> modes;
    for (size_t i = 0; i < layouts[0].size(); ++i)
        modes.push_back(r.Byte());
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
    const auto &lo = layouts[0], &ln = layouts[1];
    // Where an address of the base went.
    auto moved = [&](uint64_t target, uint64_t& there) {
        ModelRange all{0, 0, ~uint64_t(0), ~uint64_t(0)};
        const ModelRange* g = lo.empty() ? &all : nullptr;
        size_t k = 0;
        for (; !g && k < lo.size(); ++k)
            if (target - lo[k].address < lo[k].memSize) g = &lo[k];
        if (!lo.empty()) --k;
        if (!g) return false;
        uint64_t now;
        if (target - g->address < g->fileSize && find(g->offset + target - g->address, now) &&
            toAddress(ln, now, there))
            return true;
        if (lo.empty() || lo.size() != ln.size()) return false;
        there = ln[k].address + (target - g->address);
        return true;
    };
    // The range of the base that holds a place of the file, or -1.
    auto rangeOf = [&](uint64_t place) {
        for (size_t k = 0; k < lo.size(); ++k)
            if (place >= lo[k].offset && place < lo[k].offset + lo[k].fileSize)
                return static_cast<int>(k);
        return -1;
    };
    // The 32-bit value at a place of the base, landing at a place of the
    // result, as the mode reads it; false when it stays.
    auto project = [&](uint8_t mode, uint64_t place, uint64_t newPlace, uint32_t v, uint32_t& out) {
        const int64_t rel = static_cast<int32_t>(v);
        uint64_t from, to, there;
        auto fits = [](int64_t d) { return d >= INT32_MIN && d <= INT32_MAX; };
        if (mode == 0 || mode == 3) { // from the value's end, or its start
            const uint64_t end = mode == 0 ? 4 : 0;
            if (!toAddress(lo, place + end, from) || !toAddress(ln, newPlace + end, to) ||
                !moved(from + rel, there) || !fits(static_cast<int64_t>(there - to)))
                return false;
            out = static_cast<uint32_t>(there - to);
        } else if (mode == 2) { // an address
            if (!moved(v, there) || there > UINT32_MAX) return false;
            out = static_cast<uint32_t>(there);
        } else if (mode == 4) { // from its range's address
            const int k = rangeOf(place);
            if (k < 0 || lo.size() != ln.size() || !moved(lo[k].address + rel, there) ||
                !fits(static_cast<int64_t>(there - ln[k].address)))
                return false;
            out = static_cast<uint32_t>(there - ln[k].address);
        } else if (mode == 5) { // from the image's base
            if (!moved(imageBase[0] + v, there) || there - imageBase[1] > UINT32_MAX) return false;
            out = static_cast<uint32_t>(there - imageBase[1]);
        } else
            return false;
        return true;
    };

    std::string out;
    for (size_t i = 0; i < recs.size(); ++i) {
        const ModelCopy& c = copies[i];
        std::string old = base.substr(c.from, c.len);
        for (size_t k = 0; k < old.size();) {
            const int range = rangeOf(c.from + k);
            const uint8_t mode = range < 0 ? 0 : modes[range];
            size_t op = 0;
            if (mode == 1) {
                ++k;
                continue;
            } else if (mode != 0) {
                uint64_t a = 0;
                toAddress(lo, c.from + k, a);
                if (a % 4) {
                    ++k;
                    continue;
                }
                op = k;
            } else {
                const uint8_t b = static_cast<uint8_t>(old[k]);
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
            }
            if ((mode == 0 && !op) || op + 4 > old.size()) {
                ++k;
                continue;
            }
            uint32_t v;
            if (project(mode, c.from + op, c.to + op, Le32(old, op), v))
                for (int q = 0; q < 4; ++q)
                    old[op + q] = static_cast<char>(v >> (8 * q));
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
// 0x400 in the file, .data at 0x40000 and past the code in the file, and a
// table of the functions.
std::string Program(bool grown, uint32_t seed = 5, bool wide = true) {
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
    // Tables of where each function starts: counted from the image's base
    // (as the unwinding tables of a 64-bit program are), from the entry
    // itself, from the table's start, and as addresses.
    const uint64_t imageBase = wide ? 0x140000000 : 0x400000;
    std::string tables[4];
    const uint32_t tableRva[4] = {0x80000, 0x90000, 0xA0000, 0xB0000};
    for (int f = 0; f < functions; ++f) {
        const uint32_t rva = textRva + start[f];
        const uint32_t v[4] = {rva, rva - (tableRva[1] + 4 * f), rva - tableRva[2],
                               static_cast<uint32_t>(imageBase + rva)};
        for (int t = 0; t < 4; ++t)
            for (int q = 0; q < 4; ++q)
                tables[t] += static_cast<char>(v[t] >> (8 * q));
    }
    // The headers: DOS stub, "PE", the file header, the optional header
    // (its image base), the section headers.
    const int count = wide ? 5 : 6; // a 64-bit program's addresses take 8 bytes
    std::string h(textOff, '\0');
    auto put = [&](size_t p, uint64_t v, int n) {
        for (int q = 0; q < n; ++q)
            h[p + q] = static_cast<char>(v >> (8 * q));
    };
    h[0] = 'M', h[1] = 'Z', h[0x3C] = 0x40;
    h.replace(0x40, 4, std::string("PE\0\0", 4));
    put(0x46, count, 2);
    put(0x54, 0xE0, 2); // the optional header's size
    put(0x58, wide ? 0x20B : 0x10B, 2);
    if (wide)
        put(0x58 + 24, imageBase, 8);
    else
        put(0x58 + 28, imageBase, 4);
    uint32_t off = textOff;
    std::string body;
    const std::string* bytes[] = {&text, &data, &tables[0], &tables[1], &tables[2], &tables[3]};
    const uint32_t rvas[] = {textRva, dataRva, tableRva[0], tableRva[1], tableRva[2], tableRva[3]};
    for (int s = 0; s < count; ++s) {
        const size_t p = 0x58 + 0xE0 + 40 * s, size = bytes[s]->size();
        h.replace(p, 2, "s" + std::to_string(s));
        put(p + 8, size + (s == 1 ? 0x2000 : 0), 4); // .data is longer in memory
        put(p + 12, rvas[s], 4);
        put(p + 16, size, 4);
        put(p + 20, off, 4);
        off += static_cast<uint32_t>(size);
        body += *bytes[s];
    }
    return h + body;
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
    // The tables of functions are taken for what they are.
    const std::string narrow = Make(Program(false, 5, false), Program(true, 5, false));
    for (const auto& [patch, base, count] : {std::tuple{diff, uint64_t(0x140000000), 5u},
                                             std::tuple{narrow, uint64_t(0x400000), 6u}}) {
        ModelReader r{patch, upd::kPatchHeaderSize + 1};
        for (int i = 0; i < 4; ++i)
            r.Int();
        for (int side = 0; side < 2; ++side) {
            EXPECT_EQ(r.Int(), base) << "the image's base";
            ASSERT_EQ(r.Int(), count) << "sections";
            for (unsigned i = 0; i < 4 * count; ++i)
                r.Int();
        }
        EXPECT_EQ(r.Byte(), upd::diff::kCode) << "the code";
        r.Byte(); // random data, whatever projects it best
        EXPECT_EQ(r.Byte(), upd::diff::kImageRelative);
        EXPECT_EQ(r.Byte(), upd::diff::kSelfRelative);
        EXPECT_EQ(r.Byte(), upd::diff::kRangeRelative);
        if (count == 6) {
            EXPECT_EQ(r.Byte(), upd::diff::kAddresses);
        }
        EXPECT_TRUE(ModelApply(patch, Program(false, 5, count == 5)) ==
                    Program(true, 5, count == 5));
    }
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
    for (int side = 0; side < 2; ++side) { // no layouts: not a program
        ASSERT_EQ(r.Int(), 0u);
        ASSERT_EQ(r.Int(), 0u);
    }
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
        {"an unknown flag", with(0x80, {count, control, diff, extra, 0, 0, 0, 0}, sections),
         "unknown flags in the differences"},
        {"too many segments",
         with(0, {uint64_t(1) << 19, control, diff, extra, 0, 0, 0, 0}, sections),
         "524288 segments are above the limit of 262144"},
        {"too many ranges", with(0, {count, control, diff, extra, 0, 97}, sections),
         "97 ranges in a layout are above the limit of 96"},
        {"a range larger in the file than in memory",
         with(0, {count, control, diff, extra, 0, 1, 0, 0, 9, 8}, sections),
         "a range holds more of the file than of memory"},
        {"sections longer than the patch",
         with(0, {count, control, diff, extra + 1, 0, 0, 0, 0}, sections),
         "the sections disagree with the patch's length"},
        {"sections that make too little",
         with(0, {count, control, diff - 1, extra, 0, 0, 0, 0}, sections.substr(1)),
         "the sections make 5002 bytes, not the 5003 declared"},
        {"a copy from beyond the base",
         with(0, {1, farCopy.size(), 1, 5002, 0, 0, 0, 0}, farCopy + std::string(5003, 'x')),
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
