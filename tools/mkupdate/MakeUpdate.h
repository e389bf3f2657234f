#pragma once
// Turns a staging folder that mirrors the install folder into the three files
// the updater expects: Update.dat, Files.ini and ControlFile.ini.
#include "rtl/Streams.h"
#include "tools/mkupdate/Since.h"
#include "tools/writer/WholeBuffer.h"
#include "updateformat/PatchEncoder.h"
#include "updateformat/UpdateNames.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mkupdate {

// Lists the files below `staging` in a stable order. Raises rtl::Exception
// for anything the updater could not install: an empty or missing folder,
// names the naming rule refuses (upd::NamePartProblem), names beyond ASCII
// (without a code page, or that it cannot hold), links (named as the link),
// two names Windows takes for one file, a file where another's folder must
// be.
std::vector<StagedFile> CollectStaging(const std::string& staging,
                                       const upd::TNameCodePage* codePage = nullptr);

// Gives every file a distinct entry name (case-insensitively, and never one
// of the update's own files): the file's name, or "name~N.ext". Names
// beyond ASCII are kept apart from each other whatever their letters. No
// entry name is a patch's (upd::IsPatchEntryName): a file named so becomes
// "name.qvpatch~N", so that the patch entry of every file (its entry name and
// upd::kPatchSuffix) is unique among all the entries too.
void AssignEntryNames(std::vector<StagedFile>& files);

struct Options {
    std::string staging;
    // Neither the staging folder, nor inside it or around it; not the previous
    // release's folder, nor inside it or around it. It holds only an update's
    // own files: anything else is refused, or removed with force.
    std::string out;
    bool force = false;
    std::string version;                           // "this", with a point as separator
    std::string versionText;                       // "ThisText"
    int level = 6;                                 // 0 (store everything) to zlbw::MaxLevel()
    int jobs = 0;                                  // threads compressing; 0: one per core
    int64_t wholeBound = zlbw::kDefaultWholeBound; // larger files stream through zlib
    // A private key file (mkupdate keygen): Files.ini goes into the archive,
    // so that only signed bytes steer the run, and Update.sig is written.
    std::string signKey;
    // The previous release, its staging folder or manifest: only the files
    // that are new or changed since go into the update.
    std::string since;
    // With a previous release's folder, a changed file goes as a patch
    // against its previous form when the patch, compressed, is smaller than
    // the file compressed (the archive entry "<entry>.qvpatch" in place of
    // the file; Files.ini still names the file).
    bool patches = true;
    // The newest patch version (upd::TPatchForm) the update may carry, for
    // installations whose updater reads no newer one; 0: every form.
    int patchVersion = 0;
    // Makes each patch; empty: upd::MakePatch. Tests put a faulty one here
    // to see that no patch ships without giving its file back.
    PatchMaker makePatch;
    // The ANSI code page of the machines the update is for (IsNameCodePage):
    // names beyond ASCII are stored in it. 0: ASCII names only.
    unsigned codePage = 0;
};

struct Summary {
    int64_t files = 0;
    int64_t bytesIn = 0;
    int64_t bytesOut = 0;
    // With Options::since: how the staging folder compares to the previous
    // release, and the files only the previous release has ("/" between
    // folders), which the update does not remove.
    bool since = false;
    int64_t added = 0, changed = 0, unchanged = 0;
    std::vector<std::string> dropped;
    // Changed files carried as patches, and the bytes of Update.dat that
    // saved against carrying them whole (both as compressed).
    int64_t patched = 0, patchSaved = 0;
    // The patches by their form.
    std::map<upd::TPatchForm, int64_t> patchedIn;
    // Seconds spent applying each patch that ships to the previous form of
    // its file, as the updater will, and comparing the result with the file.
    double patchCheckSeconds = 0;
    // Why changed files were carried whole although patches were wanted
    // ("" when they were not, or when each was weighed).
    std::string wholeWhy;
};

// Progress: bytes of content done and in all.
using ProgressFn = std::function<void(int64_t done, int64_t total)>;

// Makes the update in options.out. The places are checked before anything is
// read or written; the update OUT held before is replaced only by a complete
// new one, and stays as it was when the run fails. Every patch that would
// ship is first applied to the previous form of its file with the updater's
// decoder; one that does not give the staged file back byte for byte stops
// the run (rtl::Exception naming the file) before anything is written.
Summary MakeUpdate(const Options& options, const ProgressFn& progress = {});

// Files.ini, its names in the code page when one is given.
std::string FilesIni(const std::vector<StagedFile>& files,
                     const upd::TNameCodePage* codePage = nullptr);

} // namespace mkupdate
