#pragma once
// Our VCDIFF encoder: makes the patch (header and RFC 3284 data) that turns
// one file into another. A greedy matcher over a hash of the base and of the
// window made so far, with the default code table and address caches; memory
// bounded by a window and a segment of the base, whatever the file's size.
#include "rtl/Streams.h"
#include "updateformat/UpdatePatch.h"

#include <cstdint>

namespace upd {

struct TPatchOptions {
    // The form of the patch's data.
    TPatchForm Form = TPatchForm::Vcdiff;
    // Bytes of the result per window (at most kMaxPatchWindow).
    uint64_t WindowSize = uint64_t(8) << 20;
    // A base up to this size is one segment that every window copies from;
    // a larger one is read in segments of this size around each window's
    // place, so a file moved far inside a large base is carried as new data.
    uint64_t SegmentSize = uint64_t(64) << 20;
};

// What making a patch took: the encoder's steps (positions visited, bytes
// compared or hashed), which grow linearly with the files whatever their
// bytes.
struct TPatchStats {
    uint64_t Steps = 0;
};

// Writes the patch that makes Target from Base to Patch at its position.
// Base and Target are read from their start (each twice: once to hash).
TPatchStats MakePatch(rtl::TStream& Base, rtl::TStream& Target, rtl::TStream& Patch,
                      const TPatchOptions& Options = {});

} // namespace upd
