#pragma once
// The archive fuzz harness, shared by the libFuzzer target, its replay
// program and the unit test that replays kept inputs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zlbfuzz {

// Treats the bytes as an archive file: opens it, lists and extracts every
// entry into memory, then extracts all of it into a folder of its own.
// Returns "" when the component behaved, else what it did wrong (wrote
// outside the destination, left a temporary file, threw something other
// than its own error, reported a percentage outside 0..100).
std::string CheckArchive(const uint8_t* data, size_t size);

// Small archives of every kind, made by our writer: the seed corpus.
std::vector<std::pair<std::string, std::string>> SeedArchives();

// Bytes from hex text; whitespace and '#' comments are ignored.
std::string FromHex(const std::string& text);

} // namespace zlbfuzz
