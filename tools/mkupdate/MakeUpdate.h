#pragma once
// Turns a staging folder that mirrors the install folder into the three files
// the updater expects: Update.dat, Files.ini and ControlFile.ini.
#include "tools/writer/WholeBuffer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mkupdate {

struct StagedFile {
    std::string source;    // path on this machine
    std::string moveTo;    // install-relative, backslash-separated
    std::string entryName; // unique name in the flat update folder
    int64_t size = 0;
};

// Lists the files below `staging` in a stable order. Raises rtl::Exception
// for anything the updater could not install: an empty or missing folder,
// names Windows forbids, non-ASCII names, links.
std::vector<StagedFile> CollectStaging(const std::string& staging);

// Gives every file a distinct entry name (case-insensitively, and never one
// of the update's own files): the file's name, or "name~N.ext".
void AssignEntryNames(std::vector<StagedFile>& files);

struct Options {
    std::string staging;
    std::string out;
    std::string version;                           // "this", with a point as separator
    std::string versionText;                       // "ThisText"
    int level = 6;                                 // 0 (store everything) to zlbw::MaxLevel()
    int jobs = 0;                                  // threads compressing; 0: one per core
    int64_t wholeBound = zlbw::kDefaultWholeBound; // larger files stream through zlib
    // A private key file (mkupdate keygen): Files.ini goes into the archive,
    // so that only signed bytes steer the run, and Update.sig is written.
    std::string signKey;
};

struct Summary {
    int64_t files = 0;
    int64_t bytesIn = 0;
    int64_t bytesOut = 0;
};

// Progress: bytes of content done and in all.
using ProgressFn = std::function<void(int64_t done, int64_t total)>;

Summary MakeUpdate(const Options& options, const ProgressFn& progress = {});

std::string FilesIni(const std::vector<StagedFile>& files);
std::string ControlFileIni(const std::string& version, const std::string& versionText);

} // namespace mkupdate
