// Entries of bounded size read whole and inflated in one call, beside the streaming reader.
#include "tools/zlbarc/WholeEntries.h"

#include "tools/writer/WholeBuffer.h"

#include <algorithm>

namespace zlbarc {

std::vector<int64_t> WholeSpans(zlb::TZLBArc2& arc, int64_t bound) {
    const int count = arc.FileCount();
    std::vector<int64_t> spans(static_cast<size_t>(count), -1);
    if (!zlbw::WholeBuffersAvailable() || bound <= 0) return spans;
    const int64_t dataSize = arc.Trailer().DataSize;
    // Two passes over the catalog rather than a copy of it: catalogs may be
    // large.
    zlb::TArchiveEntry e{};
    std::vector<int64_t> offsets;
    for (int i = 0; i < count; ++i) {
        arc.GetFileEntry(i, e);
        if (e.Offset >= 0 && e.Offset <= dataSize) offsets.push_back(e.Offset);
    }
    std::sort(offsets.begin(), offsets.end());
    for (int i = 0; i < count; ++i) {
        arc.GetFileEntry(i, e);
        if (e.Size <= 0 || e.Size > bound || e.Offset < 0 || e.Offset > dataSize) continue;
        if (e.StoreMode == 1) {
            spans[static_cast<size_t>(i)] = e.Size;
        } else if (e.StoreMode == 0) {
            const auto next = std::upper_bound(offsets.begin(), offsets.end(), e.Offset);
            const int64_t end = next == offsets.end() ? dataSize : *next;
            // A deflate stream is at most a little longer than its content
            // (stored blocks add 5 bytes per 64 KiB); a stream that needs
            // more than this is left to the streaming reader.
            spans[static_cast<size_t>(i)] = std::min(end - e.Offset, e.Size + e.Size / 1024 + 1024);
        }
    }
    return spans;
}

WholeEntryReader::WholeEntryReader(zlb::TZLBArc2& arc, const std::vector<int64_t>& spans)
    : arc_(arc), spans_(spans) {
    if (zlbw::WholeBuffersAvailable()) inflater_ = std::make_unique<zlbw::WholeInflater>();
}

WholeEntryReader::~WholeEntryReader() = default;

bool WholeEntryReader::Load(int Index, rtl::TStream& Archive, const uint8_t*& Data, size_t& Size) {
    if (!inflater_ || Index < 0 || static_cast<size_t>(Index) >= spans_.size()) return false;
    const int64_t span = spans_[static_cast<size_t>(Index)];
    if (span <= 0) return false;
    zlb::TArchiveEntry e{};
    arc_.GetFileEntry(Index, e);
    int64_t position = 0;
    if (__builtin_add_overflow(arc_.ArchiveBase(), e.Offset, &position)) return false;
    Archive.Seek(position, rtl::TSeekOrigin::soBeginning);
    uint8_t* stored = stored_.Reserve(static_cast<size_t>(span));
    int64_t got = 0;
    while (got < span) {
        const int64_t n = Archive.Read(stored + got, span - got);
        if (n <= 0) break;
        got += n;
    }
    Size = static_cast<size_t>(e.Size);
    if (e.StoreMode == 1) {
        Data = stored;
        return got == e.Size; // a short read is the streaming reader's to report
    }
    Data = content_.Reserve(Size);
    return inflater_->Inflate(stored, static_cast<size_t>(got), content_.Data(), Size);
}

bool WholeEntryReader::Extract(int Index, rtl::TStream& Archive, rtl::TStream& Out) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    try {
        if (!Load(Index, Archive, data, size)) return false;
    } catch (const std::exception&) {
        return false; // the streaming reader meets the same failure and names it
    }
    Out.WriteBuffer(data, static_cast<int64_t>(size));
    return true;
}

} // namespace zlbarc
