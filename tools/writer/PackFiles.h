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

// The bytes of files packed ahead of the writer held at once by default,
// besides the file it takes next (see PackFiles).
constexpr int64_t kPackBudget = int64_t(64) << 20;

// The bytes the packer holds: in all, those of the file the writer takes
// next (outside the budget), and how many files hold any.
struct PackHeld {
    int64_t bytes = 0;
    int64_t next = 0;
    int files = 0;
};

struct PackOptions {
    int jobs = 1;
    // Files up to this many bytes are read and compressed whole; larger ones
    // stream through zlib. 0: every file streams.
    int64_t wholeBound = kDefaultWholeBound;
    int64_t budget = kPackBudget;
    // Told what is held after each change, under the packer's lock.
    std::function<void(const PackHeld&)> onHeld;
};

// Adds the files to w in their order. Where whole buffers are available,
// files up to the bound are compressed on `jobs` threads ahead of the
// writer, as far as the budget allows: a file holds its content and room
// for its compressed stream while it is packed, then the stream until it is
// written. A worker starts the next file when the bytes held by the files
// after the one the writer takes next stay within the budget with it; the
// file the writer takes next is always started. So at most the budget and
// one file are held, and a large file does not keep the other workers idle.
// Larger files stream through zlib on the writer's thread in turn (levels
// above 9 are zlib's 9 there). The archive is the same for any number of
// jobs and any budget.
// Raises the first failure in file order; nothing after it is written.
void PackFiles(ArchiveWriter& w, const std::vector<FileToPack>& files, const PackOptions& options);

} // namespace zlbw
