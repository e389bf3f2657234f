#pragma once
// What the patch decoder and encoder share of RFC 3284 (VCDIFF): the file and
// window indicators, the default instruction code table, the address cache
// and the variable-length integers. Internal to updateformat/. (A window's
// adler32, which xdelta3 adds, is zlib's.)
#include <array>
#include <cstdint>
#include <string>

namespace upd::vcd {

inline constexpr uint8_t kMagic[4] = {0xD6, 0xC3, 0xC4, 0x00};

// Hdr_Indicator bits.
inline constexpr uint8_t kDecompress = 0x01; // secondary compressor id follows
inline constexpr uint8_t kCodeTable = 0x02;  // a custom code table follows
inline constexpr uint8_t kAppHeader = 0x04;  // an application header follows (xdelta3)

// Win_Indicator bits.
inline constexpr uint8_t kSource = 0x01;  // source segment from the base
inline constexpr uint8_t kTarget = 0x02;  // source segment from the result so far
inline constexpr uint8_t kAdler32 = 0x04; // adler32 of the window follows (xdelta3)

enum : uint8_t { kNoop = 0, kAdd = 1, kRun = 2, kCopy = 3 };

// Address modes of the default cache: self, here, 4 near, 3 same.
inline constexpr int kNearSize = 4;
inline constexpr int kSameSize = 3;
inline constexpr int kModes = 2 + kNearSize + kSameSize;

struct TInstruction {
    uint8_t Type = kNoop;
    uint8_t Size = 0; // 0: the size follows in the instruction section
    uint8_t Mode = 0;
};

struct TCodeEntry {
    TInstruction First, Second;
};

using TCodeTable = std::array<TCodeEntry, 256>;

// The default code table, built the way RFC 3284 section 5.6 lays it out.
inline TCodeTable DefaultCodeTable() {
    TCodeTable t{};
    int i = 0;
    t[i++].First = {kRun, 0, 0};
    for (int size = 0; size <= 17; ++size)
        t[i++].First = {kAdd, static_cast<uint8_t>(size), 0};
    for (int mode = 0; mode < kModes; ++mode) {
        t[i++].First = {kCopy, 0, static_cast<uint8_t>(mode)};
        for (int size = 4; size <= 18; ++size)
            t[i++].First = {kCopy, static_cast<uint8_t>(size), static_cast<uint8_t>(mode)};
    }
    for (int mode = 0; mode < kModes; ++mode)
        for (int add = 1; add <= 4; ++add)
            for (int copy = 4; copy <= (mode < 6 ? 6 : 4); ++copy)
                t[i++] = {{kAdd, static_cast<uint8_t>(add), 0},
                          {kCopy, static_cast<uint8_t>(copy), static_cast<uint8_t>(mode)}};
    for (int mode = 0; mode < kModes; ++mode)
        t[i++] = {{kCopy, 4, static_cast<uint8_t>(mode)}, {kAdd, 1, 0}};
    return t;
}

// The near and same caches, reset at each window; both sides update them
// alike after every copy.
struct TAddressCache {
    uint64_t Near[kNearSize] = {};
    int NextSlot = 0;
    uint64_t Same[kSameSize * 256] = {};

    void Update(uint64_t Addr) {
        Near[NextSlot] = Addr;
        NextSlot = (NextSlot + 1) % kNearSize;
        Same[Addr % (kSameSize * 256)] = Addr;
    }
};

// A VCDIFF integer: base 128, most significant group first.
inline void PutInt(std::string& Out, uint64_t V) {
    char buf[10];
    int n = 0;
    buf[9 - n++] = static_cast<char>(V & 0x7F);
    while (V >>= 7)
        buf[9 - n++] = static_cast<char>(0x80 | (V & 0x7F));
    Out.append(buf + 10 - n, n);
}

// Reads a VCDIFF integer a byte at a time from Next; false when it does not
// fit in 64 bits.
template <class F> bool GetInt(F Next, uint64_t& V) {
    V = 0;
    for (int i = 0; i < 10; ++i) {
        const uint8_t b = Next();
        // Seven more bits must still fit in 64.
        if (V >> 57) return false;
        V = (V << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

} // namespace upd::vcd
