#pragma once
// The fuzz harness of the patch encoder, shared by the libFuzzer target, its
// replay program and the unit test that replays kept inputs. The input is a
// small program of edits that makes a base and a result from it, so that the
// fuzzer steers towards the shapes real releases have: stretches inserted and
// deleted, blocks moved, bytes changed in place, runs, periodic words and
// tables of near-equal words.
#include "updateformat/PatchEncoder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace encfuzz {

// What a program makes: the two files and the options to encode with.
struct TEdits {
    std::string Base, Result;
    upd::TPatchOptions Options; // Form is set per form by CheckEncoder
};

// Runs the bytes as a program of edits (see EncoderFuzz.cpp for its layout).
// Any bytes are a program; an empty one makes an empty base and result.
TEdits Interpret(const uint8_t* data, size_t size);

// Interprets the bytes, then for every form in upd::kPatchForms makes the
// patch, reads it back with ReadPatchHeader and ApplyPatch and compares.
// Returns "" when the encoder behaved, else what it did wrong: it refused,
// wrote a header that names other files or another form, made a patch our
// decoder refuses or that makes other bytes, or took more steps than its
// bound per byte.
std::string CheckEncoder(const uint8_t* data, size_t size);

// The work the encoder may take for edits: linear in the two files, plus a
// segment of the base per window when the base is read in segments.
uint64_t StepBound(const TEdits& Edits);

// Seed programs: empty files, a release's usual edits, small windows and
// segments, a low-entropy base, tables of words, and the copy that does not
// pay after a long copy (which once kept the encoder in one place).
std::vector<std::pair<std::string, std::string>> SeedPrograms();

} // namespace encfuzz
