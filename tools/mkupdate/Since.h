#pragma once
// An update made since an earlier release: which staged files it carries
// (the new and the changed ones), and each changed one as a patch against
// its earlier form where that packs smaller, every patch checked first.
#include "rtl/Streams.h"
#include "tools/mkupdate/Release.h"
#include "updateformat/PatchEncoder.h"
#include "updateformat/UpdatePatch.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mkupdate {

// A file of the staging folder.
struct StagedFile {
    std::string source;    // path on this machine
    std::string moveTo;    // install-relative, backslash-separated
    std::string entryName; // unique name in the flat update folder
    int64_t size = 0;
    // Under --since: the previous release's form of a changed file on this
    // machine (empty for a new file, or when the previous release is a
    // manifest), which a patch is made against.
    std::string previous;
};

// How the staging folder compares to the previous release.
struct Comparison {
    std::vector<StagedFile> files; // the new and the changed ones, with their previous form
    int64_t added = 0, changed = 0, unchanged = 0;
    // The files only the previous release has ("/" between folders), which
    // the update does not remove.
    std::vector<std::string> dropped;
};

// Keeps the staged files that are new or differ from the previous release:
// in content, or in the spelling of their name (which the installed file
// takes on when it is replaced). Names are matched as Windows matches them
// (rtl::CompareNames). Raises rtl::Exception when a name is a file in one
// release and a folder in the other.
Comparison SelectChanged(std::vector<StagedFile> staged, std::vector<ReleaseFile> previous);

// Writes the patch that makes Target from Base to Patch (all at their start).
using PatchMaker = std::function<void(rtl::TStream& Base, rtl::TStream& Target, rtl::TStream& Patch,
                                      const upd::TPatchOptions& Options)>;

// Patches made for an update, kept in temporary files until it is packed.
class PatchFiles {
public:
    ~PatchFiles();
    std::string New();
    // A patch that lost, removed at once: patches of large files are large.
    void Remove(const std::string& File);

private:
    std::vector<std::string> files;
};

struct PatchRules {
    int level = 6;   // the archive's level, at which patch and file are weighed
    int version = 0; // the newest patch form the update may carry; 0: every form
    PatchMaker make; // empty: upd::MakePatch
    std::string out; // the update's folder, as a failure names it
};

// The patch that carries a changed file, in the form that packs smallest.
struct ChosenPatch {
    std::string file;   // a temporary file of PatchFiles
    int64_t size = 0;   // its bytes
    int64_t stored = 0; // its bytes as packed
    int64_t whole = 0;  // the file's bytes as packed
    upd::TPatchForm form{};
    double checkSeconds = 0; // spent applying it and comparing the result
};
// The patch for a changed file F (F.previous set), or none when the whole
// file packs as small. The patch that wins is applied to the previous form
// with the updater's decoder first; one that does not give F back byte for
// byte raises rtl::Exception naming the file, so that nothing is written.
std::optional<ChosenPatch> ChoosePatch(const StagedFile& F, const PatchRules& Rules,
                                       PatchFiles& Patches);

} // namespace mkupdate
