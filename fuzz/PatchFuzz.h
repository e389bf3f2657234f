#pragma once
// The fuzz harness of a binary patch (header and VCDIFF decoder), shared by
// the libFuzzer target, its replay program and the unit test that replays
// kept inputs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace patchfuzz {

// The base every fuzzed patch is applied to.
std::string Base();

// Treats the bytes as a patch, applied to Base(). Returns "" when the decoder
// behaved: it refused with a message of its own, or made exactly the result
// the header declares (size and SHA-256); else what it did wrong.
std::string CheckPatch(const uint8_t* data, size_t size);

// Seeds made by our encoder against Base(): a byte changed, data inserted,
// a truncation, several windows, an empty result, new data.
std::vector<std::pair<std::string, std::string>> SeedPatches();

} // namespace patchfuzz
