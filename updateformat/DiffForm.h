#pragma once
// What the encoder and the decoder of the differences form (patch version 2)
// share: its flags and limits, the map from the base's places to the
// result's, and the projection of x86 branch targets through that map. Both
// sides project the base's bytes with the same code, so the result is the
// same whatever bytes the projection meets. Internal to updateformat/; the
// form itself is laid out above its parser, in DiffPatch.cpp.
#include "rtl/Streams.h"
#include "updateformat/UpdatePatch.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace upd::diff {

// The form's flags byte.
inline constexpr uint8_t kProjectBranches = 0x01;
inline constexpr uint8_t kProjectRipRelative = 0x02;
inline constexpr uint8_t kKnownFlags = kProjectBranches | kProjectRipRelative;
// Bytes the projection looks at to decide at one place.
inline constexpr size_t kLookahead = 7;

// The decoder holds every segment (up to about 80 bytes each, with its
// pieces of the map), so their number is bounded as a window's size is: a
// point release of a large program differs in a few thousand places.
inline constexpr uint64_t kMaxSegments = uint64_t(1) << 18;

// Bytes of the base, at OldAt, that make the result's bytes at NewAt, each
// plus a difference.
struct TSegment {
    uint64_t NewAt = 0, OldAt = 0, Len = 0;
};

// Where a place of the base went in the result: the segments, looked up by
// their place in the base.
class TSegmentMap {
public:
    explicit TSegmentMap(const std::vector<TSegment>& Segments);
    // The result's place of the base's place Old: through the longest
    // segment that holds it, the first of equals; false where none does.
    bool Find(uint64_t Old, uint64_t& New) const;

private:
    std::vector<TSegment> pieces; // disjoint, by their place in the base
};

// A file's places as a loader lays them out: ranges of the file at
// addresses (the sections of a PE or ELF file), each perhaps longer in
// memory than in the file, and the address that words relative to the
// image count from (a PE file's image base). No range: every place is its
// own address.
struct TRange {
    uint64_t Offset = 0, Address = 0, FileSize = 0, MemSize = 0;
};
struct TLayout {
    uint64_t Base = 0;
    std::vector<TRange> Ranges;
};
inline constexpr size_t kMaxRanges = 96;

// The layout a PE or ELF file's headers declare; none for anything else.
TLayout ParseLayout(const std::vector<uint8_t>& File);

// What the projection takes the bytes of one range of the base for.
enum TRangeMode : uint8_t {
    kCode = 0,          // instructions (the form's flags say which operands)
    kUntouched = 1,     // nothing to project
    kAddresses = 2,     // 32-bit words (at addresses divisible by 4) holding addresses
    kSelfRelative = 3,  // such words counted from their own address
    kRangeRelative = 4, // such words counted from the range's address
    kImageRelative = 5, // such words counted from the layout's base
};
inline constexpr uint8_t kRangeModes = 6;

// Projects the base's bytes through the map of the segments: every 32-bit
// operand or word that points into the base, where the target has a place
// in the result, gets the value that reaches that place from where it lands
// in the result. Places become addresses through the two layouts; a target
// in memory that the file does not hold (or that no segment copies) moves
// with its range when both layouts have as many. Bytes outside every range
// of the base count as code.
class TProjection {
public:
    TProjection(const std::vector<TSegment>& Segments, TLayout Old, TLayout New);

    // One mode for each range of the base's layout.
    std::vector<uint8_t> Modes;

    // Projects Buf, the base's bytes of Seg from its offset Offset on
    // (Buf[0] is the base's byte Seg.OldAt + Offset). In code, Kinds (the
    // form's flags) says which operands: kProjectBranches, x86 calls and
    // jumps (E8, E9, 0F 80 to 0F 8F); kProjectRipRelative, x64 memory
    // operands (a ModRM byte of mod 00, r/m 101). An instruction or word is
    // taken by the mode of the range it starts in. Scans from Buf[0]; a
    // decision needs kLookahead bytes, so unless AtEnd (Buf ends where the
    // segment ends) the scan stops short of the last of them. Returns how
    // many bytes at the front of Buf are final; the caller hands the rest in
    // again at the front of the next call, so that any cut of a segment gives
    // the same bytes.
    size_t Project(uint8_t* Buf, size_t Len, bool AtEnd, const TSegment& Seg, uint64_t Offset,
                   uint8_t Kinds) const;

    // The range of the base that holds the file's place Offset, or -1.
    int RangeOf(uint64_t Offset) const;
    const TLayout& Old() const { return old; }

private:
    // The result's address of the base's address Target.
    bool MovedAddress(uint64_t Target, uint64_t& Out) const;
    // The 32-bit value at the base's place Place (landing at the result's
    // NewPlace) projected as Mode takes it (kCode: an operand counted from
    // its end); false when it stays as it is.
    bool Project32(uint8_t Mode, uint64_t Place, uint64_t NewPlace, uint32_t Value,
                   uint32_t& Out) const;

    TSegmentMap map;
    TLayout old, cur;
};

// Decodes a version 2 patch's data (Patch right after the header) as
// ApplyPatch does.
void Apply(const TPatchHeader& Header, rtl::TStream& Patch, rtl::TStream& Base,
           rtl::TStream& Result);

// Writes a version 2 patch's data that makes Target from Base (the header is
// the caller's); returns the encoder's steps.
uint64_t Encode(rtl::TStream& Base, rtl::TStream& Target, rtl::TStream& Patch);

} // namespace upd::diff
