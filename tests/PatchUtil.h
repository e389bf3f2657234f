#pragma once
// The patch our encoder makes of two strings, for the tests of patches, of
// mkupdate and of the update run.
#include "TestUtil.h"
#include "updateformat/PatchEncoder.h"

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

} // namespace qvtest
