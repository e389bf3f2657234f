#pragma once
// Packs files into an archive on several threads, written in order.
#include "tools/writer/ArchiveWriter.h"
#include "tools/writer/WholeBuffer.h"

#include <string>
#include <vector>

namespace zlbw {

struct FileToPack {
    std::string source; // path on this machine
    EntryInfo info;     // modes 0 (compressed, autoStore as set) and 1 (stored)
};

struct PackOptions {
    int jobs = 1;
    // Files up to this many bytes are read and compressed whole; larger ones
    // stream through zlib. 0: every file streams.
    int64_t wholeBound = kDefaultWholeBound;
};

// Adds the files to w in their order. Where whole buffers are available,
// files up to the bound are compressed on `jobs` threads ahead of the
// writer, at most `jobs` files ahead, so that memory stays within about two
// bounds per thread; the others stream through zlib in turn (levels above
// 9 are zlib's 9 there). The archive is the same for any number of jobs.
// Raises the first failure in file order; nothing after it is written.
void PackFiles(ArchiveWriter& w, const std::vector<FileToPack>& files, const PackOptions& options);

} // namespace zlbw
