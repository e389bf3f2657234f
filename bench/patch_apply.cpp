// A patch of an update applied outside the updater, and what each entry of an
// update's archive takes as stored: the check and the count of
// bench/patch_peers.sh.
//
//   patch_apply BASE PATCH RESULT   makes RESULT from BASE and PATCH (a .qvpatch
//                                   entry taken out of Update.dat)
//   patch_apply --stored ARCHIVE    one line per entry: stored bytes, size,
//                                   store mode, name (tab-separated)
//
// Entries lie back to back in the data area, so an entry's stored bytes run
// from its offset to the next entry's (the last one's to the data area's end).
#include "archive/ZLIBArchive2.h"
#include "rtl/Crypto.h"
#include "rtl/Exception.h"
#include "rtl/FileStream.h"
#include "updateformat/UpdatePatch.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int Apply(const std::string& Base, const std::string& Patch, const std::string& Result) {
    rtl::TFileStream patch(Patch, rtl::fmOpenRead);
    const upd::TPatchHeader h = upd::ReadPatchHeader(patch);
    rtl::TFileStream base(Base, rtl::fmOpenRead);
    // The updater checks every base before it applies anything; so do we.
    uint64_t size = 0;
    if (rtl::StreamSha256(base, &size) != h.BaseDigest || size != h.BaseSize)
        throw rtl::Exception(Base + " is not the base " + Patch + " was made for");
    base.SetPosition(0);
    patch.SetPosition(upd::kPatchHeaderSize);
    rtl::TFileStream result(Result, rtl::fmCreate);
    upd::ApplyPatch(h, patch, base, result);
    return 0;
}

int Stored(const std::string& Archive) {
    zlb::TZLBArc2 arc(nullptr);
    arc.OpenArchive(Archive);
    std::vector<zlb::TArchiveEntry> entries(static_cast<size_t>(arc.FileCount()));
    for (size_t i = 0; i < entries.size(); ++i)
        arc.GetFileEntry(static_cast<int32_t>(i), entries[i]);
    std::vector<int64_t> offsets;
    for (const auto& e : entries)
        offsets.push_back(e.Offset);
    offsets.push_back(arc.Trailer().DataSize);
    std::sort(offsets.begin(), offsets.end());
    for (const auto& e : entries) {
        const int64_t next = *std::upper_bound(offsets.begin(), offsets.end(), e.Offset);
        std::printf("%lld\t%lld\t%u\t%s\n", static_cast<long long>(next - e.Offset),
                    static_cast<long long>(e.Size), unsigned(e.StoreMode),
                    zlb::NameToText(e.FileName).c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "--stored") return Stored(argv[2]);
        if (argc == 4) return Apply(argv[1], argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "patch_apply: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: patch_apply BASE PATCH RESULT\n"
                         "       patch_apply --stored ARCHIVE\n");
    return 2;
}
