// Our VCDIFF encoder. Per window of the result: the longest of the match the
// last copy predicts (a few bytes changed in place), the base's candidate and
// the window's own candidate under a hash of the next bytes, and a run of one
// byte; bytes no match covers go as data. Instructions are paired where the
// default code table has a pair, addresses take the cheapest cache mode.
#include "updateformat/PatchEncoder.h"

#include "updateformat/DiffForm.h"
#include "updateformat/PatchBytes.h"
#include "updateformat/UpdatePatch.h"
#include "updateformat/Vcdiff.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace upd {

namespace {

using namespace vcd;

constexpr size_t kHashLen = 6;
constexpr int kMaxTableBits = 22;

uint32_t Hash(const uint8_t* p, int bits) {
    return static_cast<uint32_t>((GetLE(p, static_cast<int>(kHashLen)) * 0x9E3779B97F4A7C15ull) >>
                                 (64 - bits));
}

int TableBits(uint64_t entries) {
    int bits = 10;
    while (bits < kMaxTableBits && (uint64_t(1) << bits) < entries)
        ++bits;
    return bits;
}

size_t IntLen(uint64_t v) {
    size_t n = 1;
    while (v >>= 7)
        ++n;
    return n;
}

size_t MatchLen(const uint8_t* a, const uint8_t* b, size_t max) {
    size_t n = 0;
    while (n < max && a[n] == b[n])
        ++n;
    return n;
}

void ReadAt(rtl::TStream& S, uint64_t At, uint8_t* Out, size_t N) {
    S.Seek(static_cast<int64_t>(At), rtl::TSeekOrigin::soBeginning);
    S.ReadBuffer(Out, static_cast<int64_t>(N));
}

// The opcodes of the default code table, looked up the other way round.
struct TOpcodes {
    int16_t Single[4][kModes][19]; // type, mode, size (0: size follows)
    int16_t AddCopy[5][7][kModes]; // add size, copy size, copy mode
    int16_t CopyAdd[7][kModes][5]; // copy size, copy mode, add size
    TOpcodes() {
        std::memset(this, 0xFF, sizeof *this);
        const TCodeTable t = DefaultCodeTable();
        for (int op = 0; op < 256; ++op) {
            const TInstruction &a = t[op].First, &b = t[op].Second;
            if (b.Type == kNoop)
                Single[a.Type][a.Mode][a.Size] = static_cast<int16_t>(op);
            else if (a.Type == kAdd)
                AddCopy[a.Size][b.Size][b.Mode] = static_cast<int16_t>(op);
            else
                CopyAdd[a.Size][a.Mode][b.Size] = static_cast<int16_t>(op);
        }
    }
};

// One window's sections, with the instruction that may still pair with the
// next one held back.
class TWindowWriter {
public:
    std::string Data, Inst, Addr;

    TWindowWriter(uint64_t SegLen) : segLen(SegLen) {}

    void Add(const uint8_t* p, uint64_t n) {
        if (!n) return;
        Data.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        Push({kAdd, n, 0});
    }
    void Run(uint8_t b, uint64_t n) {
        Data += static_cast<char>(b);
        Push({kRun, n, 0});
    }
    // A copy from address A (segment, then window) made at window offset Here.
    void Copy(uint64_t A, uint64_t N, uint64_t Here) {
        const int mode = Mode(A, segLen + Here, true);
        cache.Update(A);
        Push({kCopy, N, static_cast<uint8_t>(mode)});
    }
    // What the address of a copy from A at Here would cost, in bytes.
    size_t AddressCost(uint64_t A, uint64_t Here) {
        const uint64_t now = segLen + Here;
        size_t best = IntLen(A);
        best = std::min(best, IntLen(now - A));
        for (uint64_t n : cache.Near)
            if (A >= n) best = std::min(best, IntLen(A - n));
        if (cache.Same[A % (kSameSize * 256)] == A) best = 1;
        return best;
    }
    void Finish() {
        if (pending.Type != kNoop) WriteSingle(pending);
        pending = {};
    }

private:
    struct TInst {
        uint8_t Type = kNoop;
        uint64_t Size = 0;
        uint8_t Mode = 0;
    };

    int Mode(uint64_t A, uint64_t Now, bool Write) {
        std::string best;
        int mode = 0;
        auto consider = [&](int m, uint64_t v) {
            std::string s;
            PutInt(s, v);
            if (best.empty() || s.size() < best.size()) best = s, mode = m;
        };
        consider(0, A);
        consider(1, Now - A);
        for (int i = 0; i < kNearSize; ++i)
            if (A >= cache.Near[i]) consider(2 + i, A - cache.Near[i]);
        const uint64_t slot = A % (kSameSize * 256);
        if (cache.Same[slot] == A) {
            mode = 2 + kNearSize + static_cast<int>(slot / 256);
            best = std::string(1, static_cast<char>(slot % 256));
        }
        // A copy as far behind as the last one (the same bytes changed in
        // many places of a file) repeats its address bytes, which the
        // archive's compression then all but removes.
        if (Now - A == lastDistance) {
            best.clear();
            PutInt(best, Now - A);
            mode = 1;
        }
        if (Write) {
            Addr += best;
            lastDistance = Now - A;
        }
        return mode;
    }
    void Push(TInst i) {
        if (pending.Type != kNoop) {
            int op = -1;
            if (pending.Type == kAdd && i.Type == kCopy && pending.Size <= 4 && i.Size >= 4 &&
                i.Size <= 6)
                op = ops.AddCopy[pending.Size][i.Size][i.Mode];
            else if (pending.Type == kCopy && i.Type == kAdd && pending.Size >= 4 &&
                     pending.Size <= 6 && i.Size <= 4)
                op = ops.CopyAdd[pending.Size][pending.Mode][i.Size];
            if (op >= 0) {
                Inst += static_cast<char>(op);
                pending = {};
                return;
            }
            WriteSingle(pending);
        }
        pending = i;
    }
    void WriteSingle(const TInst& i) {
        const int op = i.Size <= 18 ? ops.Single[i.Type][i.Mode][i.Size] : -1;
        if (op >= 0) {
            Inst += static_cast<char>(op);
            return;
        }
        Inst += static_cast<char>(ops.Single[i.Type][i.Mode][0]);
        PutInt(Inst, i.Size);
    }

    static inline const TOpcodes ops;
    uint64_t segLen;
    TAddressCache cache;
    uint64_t lastDistance = ~uint64_t(0);
    TInst pending;
};

class TEncoder {
public:
    TEncoder(rtl::TStream& Base, uint64_t BaseSize, const TPatchOptions& O)
        : base(Base), baseSize(BaseSize), o(O) {}

    // The VCDIFF window that makes Target (at result offset At of Total).
    std::string Window(const std::vector<uint8_t>& T, uint64_t At, uint64_t Total) {
        LoadSegment(At, T.size(), Total);
        const uint64_t segLen = seg.size();
        TWindowWriter w(segLen);
        const size_t L = T.size();
        const int tbits = TableBits(L);
        tgtTable.assign(size_t(1) << tbits, 0);
        size_t pos = 0, addStart = 0;
        auto insertTarget = [&](size_t p) {
            if (p + kHashLen <= L) tgtTable[Hash(&T[p], tbits)] = static_cast<uint32_t>(p + 1);
        };
        while (pos < L) {
            ++steps;
            enum { kNone, kFromBase, kFromWindow, kByteRun } kind = kNone;
            size_t len = 0;
            uint64_t a = 0;
            const size_t max = L - pos;
            // The base where the last copy ended, moved on by what came since
            // (bytes changed in place).
            const uint64_t expect = predicted + (pos - addStart);
            if (predicted != kNoPrediction && expect >= segPos && expect - segPos < segLen) {
                const uint64_t s = expect - segPos;
                const size_t n = Match(&seg[s], &T[pos], std::min<uint64_t>(max, segLen - s));
                if (n >= 4) kind = kFromBase, len = n, a = s;
            }
            if (pos + kHashLen <= L) {
                if (segLen >= kHashLen) {
                    const uint32_t c = srcTable[Hash(&T[pos], sbits)];
                    if (c) {
                        const uint64_t s = c - 1;
                        const size_t n =
                            Match(&seg[s], &T[pos], std::min<uint64_t>(max, segLen - s));
                        if (n >= kHashLen && n > len) kind = kFromBase, len = n, a = s;
                    }
                }
                const uint32_t h = Hash(&T[pos], tbits);
                if (const uint32_t c = tgtTable[h]) {
                    const size_t n = Match(&T[c - 1], &T[pos], max);
                    if (n >= kHashLen && n > len) kind = kFromWindow, len = n, a = segLen + c - 1;
                }
            }
            {
                const size_t n = Match(&T[pos], &T[pos] + 1, max - 1) + 1;
                if (n >= 8 && n > len) kind = kByteRun, len = n;
            }
            // A copy pays for its instruction and address. It may start
            // earlier, over bytes still waiting to go as data; a copy that
            // does not pay leaves the position where it was, so the scan
            // always moves on.
            if (kind == kFromBase || kind == kFromWindow) {
                const uint64_t lowest = kind == kFromWindow ? segLen : 0;
                size_t back = 0;
                while (pos - back > addStart && a - back > lowest &&
                       (kind == kFromBase ? seg[a - back - 1] : T[a - back - segLen - 1]) ==
                           T[pos - back - 1])
                    ++back;
                steps += back;
                if (len + back < w.AddressCost(a - back, pos - back) + 3)
                    kind = kNone;
                else
                    pos -= back, a -= back, len += back;
            }
            if (kind == kNone) {
                insertTarget(pos);
                ++pos;
                continue;
            }
            w.Add(&T[addStart], pos - addStart);
            if (kind == kByteRun)
                w.Run(T[pos], len);
            else
                w.Copy(a, len, pos);
            if (kind == kFromBase)
                predicted = segPos + a + len;
            else if (predicted != kNoPrediction)
                predicted += len + (pos - addStart);
            for (size_t p = pos; p < pos + len; ++p)
                insertTarget(p);
            pos += len;
            addStart = pos;
        }
        if (addStart < L && predicted != kNoPrediction) predicted += L - addStart;
        w.Add(T.data() + addStart, L - addStart);
        w.Finish();

        std::string delta;
        PutInt(delta, L);
        delta += '\0'; // no secondary compression
        PutInt(delta, w.Data.size());
        PutInt(delta, w.Inst.size());
        PutInt(delta, w.Addr.size());
        // No adler32: the result's SHA-256 in the header checks every byte,
        // and four bytes a window are a tenth of a small patch.
        delta += w.Data + w.Inst + w.Addr;
        std::string out(1, static_cast<char>(segLen ? kSource : 0));
        if (segLen) {
            PutInt(out, segLen);
            PutInt(out, segPos);
        }
        PutInt(out, delta.size());
        return out + delta;
    }

    // The work done so far: positions visited and bytes compared or hashed.
    uint64_t Steps() const { return steps; }

private:
    static constexpr uint64_t kNoPrediction = ~uint64_t(0);

    size_t Match(const uint8_t* a, const uint8_t* b, size_t max) {
        const size_t n = MatchLen(a, b, max);
        steps += n + 1;
        return n;
    }

    // The segment of the base for a window at At: the whole base when it is
    // small enough, else SegmentSize bytes around the window's place scaled
    // to the base.
    void LoadSegment(uint64_t At, uint64_t Len, uint64_t Total) {
        uint64_t len = std::min(baseSize, o.SegmentSize), start = 0;
        if (len < baseSize) {
            const double centre =
                Total ? (static_cast<double>(At) + Len / 2.0) * baseSize / Total : 0;
            const double s = centre - len / 2.0;
            start = s <= 0 ? 0 : std::min(baseSize - len, static_cast<uint64_t>(s));
        }
        if (loaded && start == segPos && len == seg.size()) return;
        loaded = true;
        segPos = start;
        seg.resize(static_cast<size_t>(len));
        if (len) ReadAt(base, start, seg.data(), seg.size());
        // Every position of a small segment, a sample of a large one.
        const uint64_t step = std::max<uint64_t>(1, len >> kMaxTableBits);
        sbits = TableBits(len / step);
        srcTable.assign(size_t(1) << sbits, 0);
        for (uint64_t p = 0; p + kHashLen <= len; p += step)
            srcTable[Hash(&seg[p], sbits)] = static_cast<uint32_t>(p + 1);
        steps += len;
    }

    rtl::TStream& base;
    uint64_t baseSize;
    TPatchOptions o;
    bool loaded = false;
    std::vector<uint8_t> seg;
    uint64_t segPos = 0;
    std::vector<uint32_t> srcTable, tgtTable;
    int sbits = 10;
    uint64_t predicted = 0;
    uint64_t steps = 0;
};

} // namespace

TPatchStats MakePatch(rtl::TStream& Base, rtl::TStream& Target, rtl::TStream& Patch,
                      const TPatchOptions& Options) {
    if (Options.WindowSize == 0 || Options.WindowSize > kMaxPatchWindow)
        Fail("a window must hold 1 to " + std::to_string(kMaxPatchWindow) + " bytes");
    if (Options.SegmentSize == 0 || Options.SegmentSize > (uint64_t(1) << 31))
        Fail("a base segment must hold 1 byte to 2 GiB");
    TPatchHeader h;
    Base.SetPosition(0);
    h.BaseDigest = rtl::StreamSha256(Base, &h.BaseSize);
    Target.SetPosition(0);
    h.ResultDigest = rtl::StreamSha256(Target, &h.ResultSize);
    h.Form = Options.Form;
    WritePatchHeader(h, Patch);
    if (Options.Form == TPatchForm::Differences) return {diff::Encode(Base, Target, Patch)};
    std::string head(reinterpret_cast<const char*>(kMagic), 4);
    head += '\0'; // default code table, no application header
    Patch.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));

    TEncoder e(Base, h.BaseSize, Options);
    std::vector<uint8_t> window;
    uint64_t at = 0;
    // An empty result is one empty window, as other encoders write it.
    do {
        window.resize(static_cast<size_t>(std::min(Options.WindowSize, h.ResultSize - at)));
        if (!window.empty()) ReadAt(Target, at, window.data(), window.size());
        const std::string w = e.Window(window, at, h.ResultSize);
        Patch.WriteBuffer(w.data(), static_cast<int64_t>(w.size()));
        at += window.size();
    } while (at < h.ResultSize);
    return {e.Steps()};
}

} // namespace upd
