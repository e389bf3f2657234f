#pragma once
// What every patch unit (header, decoders, encoders) reads and raises alike:
// a patch's failure, and integers stored little-endian. Internal to
// updateformat/.
#include "rtl/Exception.h"

#include <cstdint>
#include <string>

namespace upd {

// A patch refused or not made: one message, always "Patch: " and the reason.
[[noreturn]] inline void Fail(const std::string& Why) {
    throw rtl::Exception("Patch: " + Why);
}

// The N bytes at P (N at most 8), least significant first.
inline uint64_t GetLE(const uint8_t* P, int N) {
    uint64_t v = 0;
    for (int i = N - 1; i >= 0; --i)
        v = (v << 8) | P[i];
    return v;
}

// V's low N bytes to P, least significant first.
inline void PutLE(uint8_t* P, uint64_t V, int N) {
    for (int i = 0; i < N; ++i, V >>= 8)
        P[i] = static_cast<uint8_t>(V);
}

} // namespace upd
