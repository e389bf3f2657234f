#pragma once
// The patch our encoder makes of two strings, and what our decoder makes of
// one, for the tests of patches, of mkupdate and of the update run.
#include "TestUtil.h"
#include "updateformat/PatchEncoder.h"
#include "updateformat/UpdatePatch.h"

#include <string>

namespace qvtest {

inline std::string PatchOf(const std::string& base, const std::string& target,
                           const upd::TPatchOptions& options = {}) {
    rtl::TMemoryStream b, t, p;
    Fill(b, base);
    Fill(t, target);
    upd::MakePatch(b, t, p, options);
    return Bytes(p);
}

// ReadPatchHeader and ApplyPatch over the bytes, the patch handed out Chunk
// bytes at a time.
inline std::string ApplyPatchOf(const std::string& patch, const std::string& base, int64_t chunk) {
    AwkwardStream p(patch, chunk);
    rtl::TMemoryStream b, r;
    Fill(b, base);
    const upd::TPatchHeader h = upd::ReadPatchHeader(p);
    upd::ApplyPatch(h, p, b, r);
    return Bytes(r);
}

} // namespace qvtest
