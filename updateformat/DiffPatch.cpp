// The differences form of a patch (version 2) and its decoder. Made for
// programs: when code moves, the bytes that point across the move change by
// the same small amounts all over a file. The form keeps such a stretch as
// one copy from the base plus a byte-wise difference, mostly zeros, which
// the archive's compression all but removes; and x86 branch targets are
// projected through the copies first, so that a call whose target moved
// along costs nothing at all.
//
// The data after the header; integers are VCDIFF's (base 128, most
// significant group first, at most 10 bytes):
//
//   field               size
//   flags               1      bit 0: branch targets are projected; bit 1:
//                              x64 operands relative to the instruction are
//                              projected; no other
//   segments            int    N, the control section's records (at most 2^18)
//   control length      int    bytes of the control section
//   differences length  int    bytes of the differences section
//   extra length        int    bytes of the extra section
//   base layout         int    the address words relative to the image count
//                              from (a PE file's image base; 0)
//                       int    R, at most 96, then R ranges of four integers:
//                                offset, address, size in the file, size in
//                                memory (at least the size in the file)
//   result layout              the same for the result
//   range modes         R      one byte for each range of the base: what its
//                              bytes hold (TRangeMode in DiffForm.h): 0 code,
//                              1 nothing to project, 2 32-bit addresses, 3
//                              32-bit distances from themselves, 4 from the
//                              range's address, 5 from the image's base
//   control section            N records of three integers:
//                                jump   zigzag-coded signed move of the place
//                                       in the base (0 at the start) before
//                                       the copy: 2j for j >= 0, -2j-1 for j < 0
//                                copy   bytes of the result made from the base
//                                extra  bytes of the result taken as they are
//   differences section        one byte for every byte copied, in order
//   extra section              the extra bytes, in order
//
// The sections end where the patch ends. Each record in turn: the place in
// the base moves by jump; the next copy bytes of the result are the base's
// bytes from there (projected, with bit 0) plus the next differences, byte
// by byte modulo 256, and the place moves past them; then the next extra
// bytes of the result follow as they are. The projection (TProjection in
// DiffForm.h) turns places into addresses through the layouts and looks
// targets up in the map of every record's copy: its place in the base and
// the place in the result it makes.
#include "updateformat/DiffForm.h"
#include "updateformat/PatchBytes.h"
#include "updateformat/Vcdiff.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace upd::diff {

namespace {

// Reads N bytes at S's position, however few each read hands out.
void ReadFull(rtl::TStream& S, uint8_t* Out, size_t N, const char* What) {
    if (S.ReadUpTo(Out, static_cast<int64_t>(N)) != static_cast<int64_t>(N))
        Fail(std::string("the ") + What + " ends early");
}

// One section of the patch read through a buffer of its own, seeking to its
// place before each refill, so that the sections are read side by side.
class TSectionReader {
public:
    TSectionReader(rtl::TStream& S, uint64_t At, uint64_t Len, const char* Name)
        : s(S), at(At), left(Len), name(Name), buf(1 << 16) {}

    uint8_t Byte() {
        if (pos == len) Refill();
        return buf[pos++];
    }
    void Bytes(uint8_t* Out, size_t N) {
        while (N) {
            if (pos == len) Refill();
            const size_t n = std::min(N, len - pos);
            std::memcpy(Out, buf.data() + pos, n);
            pos += n, Out += n, N -= n;
        }
    }
    uint64_t Int() {
        uint64_t v;
        if (!vcd::GetInt([&] { return Byte(); }, v))
            Fail(std::string("an integer overflows in the ") + name);
        return v;
    }
    bool Done() const { return pos == len && left == 0; }

private:
    void Refill() {
        if (left == 0) Fail(std::string("the ") + name + " ends early");
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
        s.Seek(static_cast<int64_t>(at), rtl::TSeekOrigin::soBeginning);
        ReadFull(s, buf.data(), n, name);
        at += n, left -= n;
        pos = 0, len = n;
    }
    rtl::TStream& s;
    uint64_t at, left;
    const char* name;
    std::vector<uint8_t> buf;
    size_t pos = 0, len = 0;
};

uint8_t Byte(rtl::TStream& S) {
    uint8_t b;
    if (S.Read(&b, 1) != 1) Fail("truncated data after the header");
    return b;
}

uint64_t Int(rtl::TStream& S) {
    uint64_t v;
    if (!vcd::GetInt([&] { return Byte(S); }, v)) Fail("an integer overflows after the header");
    return v;
}

// One-byte opcodes that take a ModRM byte that may name memory.
constexpr auto kMemoryOperand = [] {
    std::array<bool, 256> t{};
    for (int row = 0x00; row <= 0x38; row += 8)
        for (int op = row; op < row + 4; ++op)
            t[op] = true; // add, or, adc, sbb, and, sub, xor, cmp
    for (int op : {0x63, 0x69, 0x6B, 0x8D, 0x8F, 0xC0, 0xC1, 0xC6, 0xC7, 0xF6, 0xF7, 0xFE, 0xFF})
        t[op] = true;
    for (int op = 0x80; op <= 0x8B; ++op)
        t[op] = true; // arithmetic with an immediate, test, xchg, mov
    for (int op = 0xD0; op <= 0xDF; ++op)
        t[op] = true; // shifts, x87
    return t;
}();

// The same after 0F: all but branches, byte swaps, the three-byte escapes
// and the few without a ModRM byte.
constexpr auto kMemoryOperand0F = [] {
    std::array<bool, 256> t{};
    t.fill(true);
    for (int op = 0x80; op <= 0x8F; ++op)
        t[op] = false;
    for (int op = 0xC8; op <= 0xCF; ++op)
        t[op] = false;
    for (int op = 0x30; op <= 0x3F; ++op)
        t[op] = false;
    for (int op : {0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x77, 0xA0, 0xA1, 0xA2, 0xA8, 0xA9})
        t[op] = false;
    return t;
}();

TLayout ReadLayout(rtl::TStream& S) {
    TLayout l;
    l.Base = Int(S);
    const uint64_t n = Int(S);
    if (n > kMaxRanges)
        Fail(std::to_string(n) + " ranges in a layout are above the limit of " +
             std::to_string(kMaxRanges));
    l.Ranges.resize(static_cast<size_t>(n));
    for (TRange& r : l.Ranges) {
        r = {Int(S), Int(S), Int(S), Int(S)};
        if (r.FileSize > r.MemSize) Fail("a range holds more of the file than of memory");
    }
    return l;
}

} // namespace

TSegmentMap::TSegmentMap(const std::vector<TSegment>& Segments) {
    // Copies from the base may overlap there; each place goes where the
    // longest copy that holds it takes it (the first of equals), so the map
    // is cut into disjoint pieces, swept from boundary to boundary.
    std::vector<size_t> order;
    std::vector<uint64_t> bounds;
    for (size_t i = 0; i < Segments.size(); ++i)
        if (Segments[i].Len) {
            order.push_back(i);
            bounds.push_back(Segments[i].OldAt);
            bounds.push_back(Segments[i].OldAt + Segments[i].Len);
        }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return Segments[a].OldAt < Segments[b].OldAt; });
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    auto weaker = [&](size_t a, size_t b) {
        return Segments[a].Len != Segments[b].Len ? Segments[a].Len < Segments[b].Len : a > b;
    };
    std::vector<size_t> open; // a heap, the longest on top
    size_t next = 0;
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
        const uint64_t from = bounds[k], to = bounds[k + 1];
        for (; next < order.size() && Segments[order[next]].OldAt <= from; ++next) {
            open.push_back(order[next]);
            std::push_heap(open.begin(), open.end(), weaker);
        }
        while (!open.empty() && Segments[open.front()].OldAt + Segments[open.front()].Len <= from) {
            std::pop_heap(open.begin(), open.end(), weaker);
            open.pop_back();
        }
        if (open.empty()) continue;
        const TSegment& s = Segments[open.front()];
        const uint64_t newAt = s.NewAt + (from - s.OldAt);
        if (!pieces.empty() && pieces.back().OldAt + pieces.back().Len == from &&
            pieces.back().NewAt + pieces.back().Len == newAt)
            pieces.back().Len += to - from;
        else
            pieces.push_back({newAt, from, to - from});
    }
}

bool TSegmentMap::Find(uint64_t Old, uint64_t& New) const {
    auto it = std::upper_bound(pieces.begin(), pieces.end(), Old,
                               [](uint64_t o, const TSegment& s) { return o < s.OldAt; });
    if (it == pieces.begin()) return false;
    --it;
    if (Old - it->OldAt >= it->Len) return false;
    New = it->NewAt + (Old - it->OldAt);
    return true;
}

namespace {

// The range of Layout that holds Address in memory; an empty layout is one
// range that holds everything at its own place.
const TRange* Holder(const TLayout& Layout, uint64_t Address, size_t& Index) {
    static const TRange everything{0, 0, ~uint64_t(0), ~uint64_t(0)};
    if (Layout.Ranges.empty()) return Index = 0, &everything;
    for (Index = 0; Index < Layout.Ranges.size(); ++Index) {
        const TRange& r = Layout.Ranges[Index];
        if (Address - r.Address < r.MemSize) return &r;
    }
    return nullptr;
}

bool ToAddress(const TLayout& Layout, uint64_t Offset, uint64_t& Address) {
    if (Layout.Ranges.empty()) return Address = Offset, true;
    for (const TRange& r : Layout.Ranges)
        if (Offset - r.Offset < r.FileSize) return Address = r.Address + (Offset - r.Offset), true;
    return false;
}

bool Fits32(int64_t V) {
    return V >= std::numeric_limits<int32_t>::min() && V <= std::numeric_limits<int32_t>::max();
}

} // namespace

TProjection::TProjection(const std::vector<TSegment>& Segments, TLayout Old, TLayout New)
    : Modes(Old.Ranges.size(), kCode), map(Segments), old(std::move(Old)), cur(std::move(New)) {}

int TProjection::RangeOf(uint64_t Offset) const {
    for (size_t k = 0; k < old.Ranges.size(); ++k)
        if (Offset - old.Ranges[k].Offset < old.Ranges[k].FileSize) return static_cast<int>(k);
    return -1;
}

bool TProjection::MovedAddress(uint64_t Target, uint64_t& Out) const {
    size_t k;
    const TRange* r = Holder(old, Target, k);
    if (!r) return false;
    uint64_t moved;
    if (Target - r->Address < r->FileSize && map.Find(r->Offset + (Target - r->Address), moved) &&
        ToAddress(cur, moved, Out))
        return true;
    if (old.Ranges.empty() || old.Ranges.size() != cur.Ranges.size()) return false;
    Out = cur.Ranges[k].Address + (Target - r->Address);
    return true;
}

bool TProjection::Project32(uint8_t Mode, uint64_t Place, uint64_t NewPlace, uint32_t Value,
                            uint32_t& Out) const {
    const int64_t rel = static_cast<int32_t>(Value);
    uint64_t from, to, there;
    switch (Mode) {
    case kCode:
    case kSelfRelative: {
        const uint64_t end = Mode == kCode ? 4 : 0;
        if (!ToAddress(old, Place + end, from) || !ToAddress(cur, NewPlace + end, to)) return false;
        if (!MovedAddress(from + static_cast<uint64_t>(rel), there)) return false;
        const int64_t d = static_cast<int64_t>(there - to);
        if (!Fits32(d)) return false;
        Out = static_cast<uint32_t>(d);
        return true;
    }
    case kAddresses:
        if (!MovedAddress(Value, there) || there > std::numeric_limits<uint32_t>::max())
            return false;
        Out = static_cast<uint32_t>(there);
        return true;
    case kRangeRelative: {
        const int k = RangeOf(Place);
        if (k < 0 || old.Ranges.size() != cur.Ranges.size()) return false;
        if (!MovedAddress(old.Ranges[k].Address + static_cast<uint64_t>(rel), there)) return false;
        const int64_t d = static_cast<int64_t>(there - cur.Ranges[k].Address);
        if (!Fits32(d)) return false;
        Out = static_cast<uint32_t>(d);
        return true;
    }
    case kImageRelative:
        if (!MovedAddress(old.Base + Value, there) || there - cur.Base > 0xFFFFFFFFu) return false;
        Out = static_cast<uint32_t>(there - cur.Base);
        return true;
    default:
        return false;
    }
}

size_t TProjection::Project(uint8_t* Buf, size_t Len, bool AtEnd, const TSegment& Seg,
                            uint64_t Offset, uint8_t Kinds) const {
    // The mode of the stretch of the base [from, to) the scan is in.
    uint64_t from = 0, to = 0;
    uint8_t mode = kCode;
    size_t i = 0;
    while (i < Len) {
        if (!AtEnd && Len - i < kLookahead) return i;
        const uint64_t place = Seg.OldAt + Offset + i;
        if (place < from || place >= to) {
            const int k = RangeOf(place);
            if (k >= 0) {
                const TRange& r = old.Ranges[static_cast<size_t>(k)];
                from = r.Offset, to = r.Offset + r.FileSize, mode = Modes[static_cast<size_t>(k)];
            } else {
                // Up to the next range, as code.
                from = place, to = ~uint64_t(0), mode = kCode;
                for (const TRange& r : old.Ranges)
                    if (r.FileSize && r.Offset > place) to = std::min(to, r.Offset);
            }
        }
        if (mode == kUntouched) {
            i += static_cast<size_t>(std::min<uint64_t>(Len - i, to - place));
            continue;
        }
        size_t value = 0; // where the 32-bit value starts, if any
        if (mode != kCode) {
            uint64_t address = 0;
            ToAddress(old, place, address);
            if (address % 4) {
                i +=
                    static_cast<size_t>(std::min<uint64_t>({Len - i, 4 - address % 4, to - place}));
                continue;
            }
            value = i;
        } else {
            const uint8_t b = Buf[i];
            if (Kinds & kProjectBranches) {
                if (b == 0xE8 || b == 0xE9)
                    value = i + 1;
                else if (b == 0x0F && i + 1 < Len && (Buf[i + 1] & 0xF0) == 0x80)
                    value = i + 2;
            }
            // A ModRM byte of mod 00 and r/m 101: an operand in memory at a
            // 32-bit displacement from the instruction's end, in x64 code.
            if (!value && (Kinds & kProjectRipRelative)) {
                if (kMemoryOperand[b] && i + 1 < Len && (Buf[i + 1] & 0xC7) == 0x05)
                    value = i + 2;
                else if (b == 0x0F && i + 2 < Len && kMemoryOperand0F[Buf[i + 1]] &&
                         (Buf[i + 2] & 0xC7) == 0x05)
                    value = i + 3;
            }
            if (!value) {
                ++i;
                continue;
            }
        }
        if (value + 4 > Len) {
            ++i;
            continue;
        }
        // An operand counts from its own end (an immediate after it moves
        // both ends alike).
        uint32_t out;
        if (Project32(mode, Seg.OldAt + Offset + value, Seg.NewAt + Offset + value,
                      static_cast<uint32_t>(GetLE(Buf + value, 4)), out))
            PutLE(Buf + value, out, 4);
        i = value + 4;
    }
    return Len;
}

void Apply(const TPatchHeader& Header, rtl::TStream& Patch, rtl::TStream& Base,
           rtl::TStream& Result) {
    const uint8_t flags = Byte(Patch);
    if (flags & ~kKnownFlags) Fail("unknown flags in the differences");
    const uint64_t count = Int(Patch), controlLen = Int(Patch), diffLen = Int(Patch),
                   extraLen = Int(Patch);
    TLayout oldLayout = ReadLayout(Patch), newLayout = ReadLayout(Patch);
    std::vector<uint8_t> modes(oldLayout.Ranges.size());
    for (uint8_t& m : modes)
        if ((m = Byte(Patch)) >= kRangeModes) Fail("an unknown mode for a range of the base");
    if (count > kMaxSegments)
        Fail(std::to_string(count) + " segments are above the limit of " +
             std::to_string(kMaxSegments));
    // The sections end where the patch ends.
    const int64_t at = Patch.Position(), size = Patch.Size();
    if (at < 0 || size < at) Fail("the patch's length is unknown");
    const uint64_t left = static_cast<uint64_t>(size - at);
    if (controlLen > left || diffLen > left - controlLen || extraLen != left - controlLen - diffLen)
        Fail("the sections disagree with the patch's length");
    if (diffLen > Header.ResultSize || extraLen > Header.ResultSize - diffLen ||
        diffLen + extraLen != Header.ResultSize)
        Fail("the sections make " + std::to_string(diffLen + extraLen) + " bytes, not the " +
             std::to_string(Header.ResultSize) + " declared");

    // Every record first: the projection looks targets up in all of them.
    const uint64_t baseSize = static_cast<uint64_t>(std::max<int64_t>(Base.Size(), 0));
    TSectionReader control(Patch, static_cast<uint64_t>(at), controlLen, "control section");
    std::vector<TSegment> segments;
    std::vector<uint64_t> extras;
    uint64_t place = 0, made = 0, copied = 0, taken = 0;
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t jump = control.Int(), copy = control.Int(), extra = control.Int();
        const uint64_t back = jump >> 1;
        if (jump & 1 ? back + 1 > place : back > baseSize - place)
            Fail("a copy from outside the base's " + std::to_string(baseSize) + " bytes");
        place = jump & 1 ? place - back - 1 : place + back;
        if (copy > baseSize - place)
            Fail("a copy from outside the base's " + std::to_string(baseSize) + " bytes");
        if (copy > diffLen - copied || extra > extraLen - taken)
            Fail("the records take more than the sections hold");
        segments.push_back({made, place, copy});
        extras.push_back(extra);
        place += copy, copied += copy, taken += extra, made += copy + extra;
    }
    if (!control.Done()) Fail("unused bytes in the control section");
    if (copied != diffLen || taken != extraLen)
        Fail("the records make " + std::to_string(made) + " bytes, not the " +
             std::to_string(Header.ResultSize) + " declared");

    TProjection projection(segments, std::move(oldLayout), std::move(newLayout));
    projection.Modes = std::move(modes);
    const bool project = flags || std::any_of(projection.Modes.begin(), projection.Modes.end(),
                                              [](uint8_t m) { return m >= kAddresses; });
    TSectionReader diff(Patch, static_cast<uint64_t>(at) + controlLen, diffLen, "differences");
    TSectionReader extra(Patch, static_cast<uint64_t>(at) + controlLen + diffLen, extraLen,
                         "extra section");
    Result.SetPosition(0);
    rtl::TSha256 digest;
    constexpr size_t kChunk = 1 << 16;
    std::vector<uint8_t> old(kChunk), delta(kChunk);
    auto put = [&](const uint8_t* p, size_t n) {
        Result.WriteBuffer(p, static_cast<int64_t>(n));
        digest.Update(p, n);
    };
    for (size_t k = 0; k < segments.size(); ++k) {
        const TSegment& seg = segments[k];
        // Bytes of the base read but not yet final wait at the buffer's front.
        size_t held = 0;
        for (uint64_t done = 0; done < seg.Len;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, seg.Len - done));
            if (want > held) {
                Base.Seek(static_cast<int64_t>(seg.OldAt + done + held),
                          rtl::TSeekOrigin::soBeginning);
                ReadFull(Base, old.data() + held, want - held, "base");
            }
            const bool atEnd = done + want == seg.Len;
            const size_t n =
                project ? projection.Project(old.data(), want, atEnd, seg, done, flags) : want;
            diff.Bytes(delta.data(), n);
            for (size_t i = 0; i < n; ++i)
                delta[i] = static_cast<uint8_t>(delta[i] + old[i]);
            put(delta.data(), n);
            std::memmove(old.data(), old.data() + n, want - n);
            held = want - n;
            done += n;
        }
        for (uint64_t left = extras[k]; left;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, left));
            extra.Bytes(delta.data(), n);
            put(delta.data(), n);
            left -= n;
        }
    }
    if (digest.Final() != Header.ResultDigest)
        Fail("the result's SHA-256 differs from the one the patch declares (checksum mismatch)");
    if (Result.Size() != static_cast<int64_t>(Header.ResultSize))
        Result.SetSize(static_cast<int64_t>(Header.ResultSize));
}

} // namespace upd::diff
