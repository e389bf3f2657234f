#pragma once
// The files an update carries as patches against the installed ones: after
// the extraction, every base is checked, then every result is made in the
// update folder under its section's name, where the run takes it like any
// other file of the update.
#include "archive/ZLIBArchive2.h"
#include "updater/Transaction.h"

#include <string>
#include <vector>

namespace upd {

// Makes the result of every patched file of the plan. First every base (the
// installed file the result goes over) is checked against its patch's size
// and SHA-256; then each result is written into the update folder and
// checked against its own. Nothing below the install folder is written.
// Raises TStepFailed: a base that is not the file the patch was made for
// (the installation needs a full update), a damaged patch. Concerns gets
// the file each step is about, as the run log names it.
void ApplyPatches(const std::string& InstallDir, const std::string& UpdateDir,
                  const std::vector<TPlannedFile>& Plan);
// The files that the archive's patch entries make.
TPatchedNames PatchedNames(zlb::TZLBArc2& Archive);
// What an update's patch entries may not be, as problems of the plan: a
// patch that no section of Files.ini uses, and a file that the archive
// carries both whole and as a patch (which one would be installed is not
// for the order of the entries to decide).
void CheckPatchEntries(zlb::TZLBArc2& Archive, const TPatchedNames& Patched,
                       const std::string& FilesIni, std::vector<std::string>& Problems);
// Deletes the patches from the update folder, once the run is complete.
void RemovePatches(const std::string& UpdateDir, const TPatchedNames& Patched);
// Deletes every patch the update folder holds: what a run that was finished
// at the next start left there.
void RemoveAllPatches(const std::string& UpdateDir);

} // namespace upd
