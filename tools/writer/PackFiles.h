#pragma once
// Packs files into an archive on several threads, written in order.
#include "tools/writer/ArchiveWriter.h"
#include "tools/writer/WholeBuffer.h"

#include <functional>
#include <string>
#include <vector>

namespace zlbw {

struct FileToPack {
    std::string source; // path on this machine
    EntryInfo info;     // modes 0 (compressed, autoStore as set) and 1 (stored)
};

// The file data the packer holds at once by default (see PackFiles).
constexpr int64_t kPackBudget = int64_t(64) << 20;

struct PackOptions {
    int jobs = 1;
    // Files up to this many bytes are read and compressed whole; larger ones
    // stream through zlib. 0: every file streams.
    int64_t wholeBound = kDefaultWholeBound;
    // The bytes of files read and packed ahead of the writer held at once.
    int64_t budget = kPackBudget;
    // Told the bytes held and by how many files, under the packer's lock,
    // after each change.
    std::function<void(int64_t bytes, int files)> onHeld;
};

// Adds the files to w in their order. Where whole buffers are available,
// files up to the bound are compressed on `jobs` threads, as far ahead of
// the writer as the budget allows: a file takes its size and room for its
// compressed stream while it is packed, then the stream's size until it is
// written. A worker starts the next file when that fits in the budget, or
// when nothing is held, so the bytes held stay within the budget or are one
// file's alone. The others stream through zlib in turn (levels above 9 are
// zlib's 9 there). The archive is the same for any number of jobs and any
// budget. Raises the first failure in file order; nothing after it is
// written.
void PackFiles(ArchiveWriter& w, const std::vector<FileToPack>& files, const PackOptions& options);

} // namespace zlbw
