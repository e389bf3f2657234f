#pragma once
// Entries of bounded size read whole and inflated in one call (where whole
// buffers are built in), beside the component's streaming reader, which
// stays in charge of everything else: larger entries, enciphered ones and
// every entry that is not intact. Nothing is written for an entry until it
// has been inflated completely, so the streaming reader can take over and
// give its own bytes and messages.
#include "archive/ZLIBArchive2.h"
#include "rtl/Streams.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/writer/WholeBuffer.h"

namespace zlbarc {

// How many bytes to read whole for each entry of the open archive: for a
// compressed entry up to the next entry's offset or the end of the data
// area, for a stored one its size; -1 for entries the streaming reader
// takes (larger than bound, empty, enciphered, outside the data area, or
// whole buffers not built in).
std::vector<int64_t> WholeSpans(zlb::TZLBArc2& arc, int64_t bound);

// One per thread: its buffers are kept from entry to entry, at most the
// bound for the content and about as much for the stored bytes.
class WholeEntryReader {
public:
    WholeEntryReader(zlb::TZLBArc2& arc, const std::vector<int64_t>& spans);
    ~WholeEntryReader();
    // Writes entry Index into Out when it can be read whole and is intact;
    // false (with nothing written) when the streaming reader should take
    // it. Failures of Out itself are raised.
    bool Extract(int Index, rtl::TStream& Archive, rtl::TStream& Out);

private:
    bool Load(int Index, rtl::TStream& Archive, const uint8_t*& Data, size_t& Size);

    zlb::TZLBArc2& arc_;
    const std::vector<int64_t>& spans_;
    zlbw::ByteBuffer stored_, content_;
    std::unique_ptr<zlbw::WholeInflater> inflater_;
};

} // namespace zlbarc
