// The patch encoder harness: a program of edits makes a base and a result,
// every patch form round-trips it, and the encoder's steps stay linear.
//
// A program (every byte past the input's end reads as 0):
//   flags      1 byte   bits 0-1 the base's kind (random, text, words
//                       with repeats, two letters); bit 2 small windows;
//                       bit 3 small segments; bit 4 the rest of the base
//                       follows the last edit
//   base size  2 bytes  little-endian v: v < 0x8000 makes v / 4 bytes, else
//                       (v - 0x8000)^2 / 4096 (up to 256 KiB, mostly less)
//   window     1 byte   w: (64 << w % 11) + w / 11 * 7 bytes, if bit 2
//   segment    1 byte   s: (256 << s % 10) + s / 10 * 13 bytes, if bit 3
//   seed       4 bytes  of the generator that fills the base and new bytes
//   edits      to the input's end, each an opcode byte (taken modulo the
//              number of edits) and its operands, applied at a cursor in
//              the base; a length is one byte below 0xE0; else that byte's
//              low four bits and the next byte, times 16 from 0xF0 on (up
//              to 65520), so that most edits are short and a run is fast
#include "fuzz/EncoderFuzz.h"

#include "rtl/Crypto.h"
#include "rtl/Exception.h"
#include "updateformat/UpdatePatch.h"

#include <algorithm>

namespace encfuzz {

namespace {

constexpr size_t kMaxResult = 384 << 10;
// Small windows over small segments hash a segment per window; the window
// grows until that stays below this many bytes, so a run stays fast.
constexpr uint64_t kMaxSegmentBytes = 8 << 20;

// Steps per byte of base and result. Measured over the seeds, about 16 000
// fuzz inputs and one of them with its base from 0 to 256 KiB: at most 2.9
// for VCDIFF and 16.6 for the differences form (a base of two letters, where
// every candidate is a short match), flat from 16 KiB to 4 MiB of random and
// two-letter files. A scan that rehashed its pending data on every rejected
// copy took 1250 a byte on 3.6 KB. The margin is for a form that works
// harder per byte, not for one that grows with the file.
constexpr uint64_t kStepsPerByte = 64;
constexpr uint64_t kStepsSlack = 256;

enum TOp : uint8_t {
    kKeep,     // len: the base's next bytes
    kDelete,   // len: skip the base's next bytes
    kInsert,   // len: new bytes
    kPeriodic, // period (1-8), its bytes, count, every: a word repeated, every
               // every-th one (0: none) another
    kTable,    // start (4 bytes), count, step, jitter: little-endian words
               // that grow by step plus up to jitter, like a jump table
    kMove,     // offset (2 bytes, scaled to the base), len: a block from
               // elsewhere in the base; the cursor stays
    kChange,   // len, stride, mask: the base's next bytes, every stride-th
               // one (from the first) xored with mask (0 takes 1)
    kRun,      // byte, len: one byte repeated
    kShift,    // len, delta: the base's next bytes as little-endian words,
               // each plus delta (code moved by a few bytes)
    kOpCount
};

class TReader {
public:
    TReader(const uint8_t* Data, size_t Size) : p(Data), end(Data + Size) {}
    bool Empty() const { return p == end; }
    uint8_t Byte() { return p < end ? *p++ : 0; }
    uint32_t U16() {
        const uint32_t lo = Byte();
        return lo | uint32_t(Byte()) << 8;
    }
    uint32_t U32() {
        const uint32_t lo = U16();
        return lo | U16() << 16;
    }
    size_t Len() {
        const size_t b = Byte();
        if (b < 0xE0) return b;
        const size_t n = (b & 0x0F) << 8 | Byte();
        return b < 0xF0 ? n : n * 16;
    }

private:
    const uint8_t* p;
    const uint8_t* end;
};

// splitmix64: fast, and every seed gives a different stream.
class TRng {
public:
    explicit TRng(uint64_t Seed) : s(Seed) {}
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint8_t Byte() { return static_cast<uint8_t>(Next()); }

private:
    uint64_t s;
};

void PutWord(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(v >> (8 * i));
}

std::string MakeBase(int Kind, size_t Size, TRng& Rng) {
    std::string s;
    s.reserve(Size);
    switch (Kind) {
    case 0:
        while (s.size() < Size)
            s += static_cast<char>(Rng.Byte());
        break;
    case 1:
        while (s.size() < Size)
            s += "etaoin shrdlu\n"[Rng.Next() % 14];
        break;
    case 2:
        // Like a program: small words, and chunks that repeat earlier ones
        // with a byte or two changed, so that many candidates match briefly.
        while (s.size() < Size) {
            const size_t n = 4 + Rng.Next() % 61;
            if (s.size() > n && Rng.Next() % 2) {
                const size_t from = Rng.Next() % (s.size() - n);
                std::string chunk = s.substr(from, n);
                chunk[Rng.Next() % n] ^= 1 + Rng.Byte() % 255;
                s += chunk;
            } else {
                for (size_t i = 0; i < n; i += 4)
                    PutWord(s, static_cast<uint32_t>(Rng.Next() % 4096));
            }
        }
        s.resize(Size);
        break;
    default:
        while (s.size() < Size)
            s += Rng.Next() % 2 ? 'a' : 'b';
        break;
    }
    return s;
}

size_t BaseSize(uint32_t Code) {
    if (Code < 0x8000) return Code / 4;
    const size_t x = Code - 0x8000;
    return x * x >> 12;
}

// The copy of the base's bytes from At, as many of Len as it has.
std::string BaseBytes(const std::string& Base, size_t At, size_t Len) {
    return At < Base.size() ? Base.substr(At, Len) : std::string();
}

uint64_t Windows(const TEdits& e) {
    const uint64_t w = e.Options.WindowSize;
    return std::max<uint64_t>(1, (e.Result.size() + w - 1) / w);
}

// Writes programs in the layout above, for the seeds.
class TProgram {
public:
    // A base of at least Size bytes (the least that the code makes).
    TProgram(uint8_t Flags, size_t Size, uint8_t Window, uint8_t Segment, uint32_t Seed) {
        b += static_cast<char>(Flags);
        uint32_t code = 0;
        while (BaseSize(code) < Size)
            ++code;
        U16(code);
        b += static_cast<char>(Window);
        b += static_cast<char>(Segment);
        U16(Seed & 0xFFFF);
        U16(Seed >> 16);
    }
    TProgram& Keep(size_t n) { return Op(kKeep).Len(n); }
    TProgram& Delete(size_t n) { return Op(kDelete).Len(n); }
    TProgram& Insert(size_t n) { return Op(kInsert).Len(n); }
    TProgram& Periodic(const std::string& word, size_t count, uint8_t every) {
        Op(kPeriodic);
        b += static_cast<char>(word.size() - 1);
        b += word;
        Len(count);
        b += static_cast<char>(every);
        return *this;
    }
    TProgram& Table(uint32_t start, size_t count, uint8_t step, uint8_t jitter) {
        Op(kTable);
        U16(start & 0xFFFF);
        U16(start >> 16);
        Len(count);
        b += static_cast<char>(step);
        b += static_cast<char>(jitter);
        return *this;
    }
    TProgram& Move(uint16_t offset, size_t n) {
        Op(kMove);
        U16(offset);
        return Len(n);
    }
    TProgram& Change(size_t n, uint8_t stride, uint8_t mask) {
        Op(kChange).Len(n);
        b += static_cast<char>(stride);
        b += static_cast<char>(mask);
        return *this;
    }
    TProgram& Run(uint8_t byte, size_t n) {
        Op(kRun);
        b += static_cast<char>(byte);
        return Len(n);
    }
    TProgram& Shift(size_t n, uint8_t delta) {
        Op(kShift).Len(n);
        b += static_cast<char>(delta);
        return *this;
    }
    const std::string& Bytes() const { return b; }

private:
    TProgram& Op(TOp op) {
        b += static_cast<char>(op);
        return *this;
    }
    // Lengths of 4096 and more go in units of 16.
    TProgram& Len(size_t n) {
        if (n < 0xE0) {
            b += static_cast<char>(n);
        } else {
            const size_t v = n < 4096 ? n : n / 16;
            b += static_cast<char>((n < 4096 ? 0xE0 : 0xF0) | v >> 8);
            b += static_cast<char>(v & 0xFF);
        }
        return *this;
    }
    void U16(uint32_t v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8 & 0xFF);
    }
    std::string b;
};

} // namespace

TEdits Interpret(const uint8_t* data, size_t size) {
    TReader in(data, size);
    const uint8_t flags = in.Byte();
    const uint32_t sizeCode = in.U16();
    const uint8_t windowCode = in.Byte(), segmentCode = in.Byte();
    TRng rng(in.U32());
    const size_t baseSize = BaseSize(sizeCode);

    TEdits e;
    e.Base = MakeBase(flags & 3, baseSize, rng);
    const std::string& base = e.Base;
    std::string& r = e.Result;
    size_t at = 0; // the cursor in the base
    while (!in.Empty() && r.size() < kMaxResult) {
        switch (in.Byte() % kOpCount) {
        case kKeep: {
            const size_t n = in.Len();
            r += BaseBytes(base, at, n);
            at += n;
            break;
        }
        case kDelete:
            at += in.Len();
            break;
        case kInsert:
            for (size_t n = in.Len(); n; --n)
                r += static_cast<char>(rng.Byte());
            break;
        case kPeriodic: {
            std::string word;
            for (int n = 1 + in.Byte() % 8; n; --n)
                word += static_cast<char>(in.Byte());
            const size_t count = in.Len();
            const uint8_t every = in.Byte();
            for (size_t i = 1; i <= count && r.size() < kMaxResult; ++i) {
                if (every && i % every == 0)
                    for (size_t k = 0; k < word.size(); ++k)
                        r += static_cast<char>(rng.Byte());
                else
                    r += word;
            }
            break;
        }
        case kTable: {
            uint32_t v = in.U32();
            const size_t count = in.Len();
            const uint8_t step = in.Byte(), jitter = in.Byte();
            for (size_t i = 0; i < count; ++i) {
                PutWord(r, v);
                v += step + static_cast<uint32_t>(rng.Next() % (jitter + 1u));
            }
            break;
        }
        case kMove: {
            const size_t from = (in.U16() * base.size()) >> 16;
            r += BaseBytes(base, from, in.Len());
            break;
        }
        case kChange: {
            std::string s = BaseBytes(base, at, in.Len());
            at += s.size();
            const size_t stride = std::max<size_t>(1, in.Byte());
            const uint8_t mask = std::max<uint8_t>(1, in.Byte());
            for (size_t i = 0; i < s.size(); i += stride)
                s[i] = static_cast<char>(s[i] ^ mask);
            r += s;
            break;
        }
        case kRun: {
            const uint8_t b = in.Byte();
            r.append(in.Len(), static_cast<char>(b));
            break;
        }
        case kShift: {
            std::string s = BaseBytes(base, at, in.Len());
            at += s.size();
            const uint8_t delta = in.Byte();
            for (size_t i = 0; i + 4 <= s.size(); i += 4) {
                uint32_t v = 0;
                for (int k = 0; k < 4; ++k)
                    v |= uint32_t(static_cast<uint8_t>(s[i + k])) << (8 * k);
                v += delta;
                for (int k = 0; k < 4; ++k)
                    s[i + k] = static_cast<char>(v >> (8 * k));
            }
            r += s;
            break;
        }
        }
    }
    if (flags & 0x10) r += BaseBytes(base, at, base.size());
    if (r.size() > kMaxResult) r.resize(kMaxResult);

    if (flags & 4) e.Options.WindowSize = (uint64_t(64) << windowCode % 11) + windowCode / 11 * 7;
    if (flags & 8)
        e.Options.SegmentSize = (uint64_t(256) << segmentCode % 10) + segmentCode / 10 * 13;
    while (e.Options.SegmentSize < e.Base.size() &&
           Windows(e) * e.Options.SegmentSize > kMaxSegmentBytes)
        e.Options.WindowSize *= 2;
    return e;
}

uint64_t StepBound(const TEdits& e) {
    uint64_t bound = kStepsPerByte * (e.Base.size() + e.Result.size()) + kStepsSlack;
    // A base larger than a segment is hashed again wherever a window's
    // segment moves: at most one segment per window.
    if (e.Options.SegmentSize < e.Base.size()) bound += Windows(e) * e.Options.SegmentSize;
    return bound;
}

std::string CheckEncoder(const uint8_t* data, size_t size) {
    TEdits e = Interpret(data, size);
    const std::string shape = " (base " + std::to_string(e.Base.size()) + " bytes, result " +
                              std::to_string(e.Result.size()) + ", window " +
                              std::to_string(e.Options.WindowSize) + ", segment " +
                              std::to_string(e.Options.SegmentSize) + ")";
    const uint64_t bound = StepBound(e);
    for (const upd::TPatchForm form : upd::kPatchForms) {
        const std::string where = "form " + std::to_string(static_cast<int>(form)) + shape + ": ";
        e.Options.Form = form;
        rtl::TMemoryStream b, t, p, out;
        b.WriteBuffer(e.Base.data(), static_cast<int64_t>(e.Base.size()));
        t.WriteBuffer(e.Result.data(), static_cast<int64_t>(e.Result.size()));
        upd::TPatchStats stats;
        try {
            stats = upd::MakePatch(b, t, p, e.Options);
        } catch (const std::exception& x) {
            return where + "the encoder failed: " + x.what();
        }
        if (stats.Steps > bound)
            return where + "the encoder took " + std::to_string(stats.Steps) +
                   " steps, above its bound of " + std::to_string(bound);
        upd::TPatchHeader h;
        try {
            p.SetPosition(0);
            h = upd::ReadPatchHeader(p);
            upd::ApplyPatch(h, p, b, out);
        } catch (const rtl::Exception& x) {
            return where + "our decoder refused the patch: " + x.Message();
        } catch (const std::exception& x) {
            return where + "our decoder failed on the patch: " + x.what();
        }
        if (h.Form != form)
            return where + "the header names form " + std::to_string(static_cast<int>(h.Form));
        if (h.BaseSize != e.Base.size() || h.BaseDigest != rtl::TSha256::Of(e.Base))
            return where + "the header names another base";
        if (h.ResultSize != e.Result.size() || h.ResultDigest != rtl::TSha256::Of(e.Result))
            return where + "the header names another result";
        const auto& made = out.Data();
        if (made.size() != e.Result.size() ||
            !std::equal(made.begin(), made.end(), e.Result.begin(), e.Result.end(),
                        [](uint8_t x, char y) { return x == static_cast<uint8_t>(y); })) {
            const size_t n = std::min(made.size(), e.Result.size());
            size_t i = 0;
            while (i < n && made[i] == static_cast<uint8_t>(e.Result[i]))
                ++i;
            return where + "the patch makes " + std::to_string(made.size()) +
                   " bytes that differ from the result at byte " + std::to_string(i);
        }
    }
    return "";
}

std::vector<std::pair<std::string, std::string>> SeedPrograms() {
    const std::string jumpWord("\x80\xe1\xf5\xff", 4);
    const size_t k6 = 6000, k20 = 20100, k96 = 96 << 10;
    const std::pair<const char*, TProgram> programs[] = {
        {"empty", TProgram(0, 0, 0, 0, 0)},
        {"empty-result", TProgram(0, k6, 0, 0, 1)},
        {"empty-base", TProgram(0, 0, 0, 0, 2).Insert(3000).Run('x', 500).Insert(100)},
        {"same", TProgram(0x10, k20, 0, 0, 3)},
        // A point release: code shifted, a table grown, a block moved, bytes
        // changed in place, a stretch gone and one new.
        {"release", TProgram(0x12, k96, 0, 0, 4)
                        .Keep(4000)
                        .Shift(8000, 8)
                        .Keep(2000)
                        .Table(0x00401000, 600, 16, 3)
                        .Delete(2400)
                        .Keep(30000)
                        .Change(120, 9, 0x20)
                        .Move(0xC000, 6000)
                        .Insert(700)
                        .Run(0, 3000)
                        .Keep(10000)},
        // The same across small windows over small segments of the base.
        {"windows", TProgram(0x1E, k96, 5, 3, 5)
                        .Keep(9000)
                        .Insert(300)
                        .Move(0x8000, 20000)
                        .Change(5000, 200, 1)
                        .Delete(10000)
                        .Periodic("ab", 3000, 0)},
        // Two letters: short matches everywhere.
        {"two-letters", TProgram(0x13, k20, 0, 0, 6)
                            .Keep(3000)
                            .Move(0x9000, 4000)
                            .Change(64, 7, 1)
                            .Move(0x1000, 5000)
                            .Delete(30)},
        // A table of one word with others among it, and words that differ by
        // a little, as a program's jump tables are.
        {"word-table", TProgram(0x12, k6, 0, 0, 7)
                           .Keep(1000)
                           .Periodic(jumpWord, 400, 0)
                           .Periodic(jumpWord, 300, 7)
                           .Keep(800)
                           .Table(0xFFF5E180, 500, 0, 2)
                           .Periodic(jumpWord, 50, 0)},
        // After a copy longer than 16 KiB (so its address takes three
        // bytes), a changed byte, five bytes where the base predicts them,
        // and a changed byte: a copy of five is too short to pay, and the
        // scan once returned to it for ever.
        {"copy-that-does-not-pay", TProgram(0, k20, 0, 0, 8)
                                       .Keep(20000)
                                       .Change(7, 6, 0x55)
                                       .Insert(200)
                                       .Periodic(jumpWord, 64, 0)},
    };
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, program] : programs)
        out.emplace_back(name, program.Bytes());
    return out;
}

} // namespace encfuzz
