// mkupdate's main work: a staging folder, and what changed since an earlier release, made into
// Update.dat, Files.ini and ControlFile.ini, signed when a key is given.
#include "tools/mkupdate/MakeUpdate.h"

#include "rtl/Crypto.h"
#include "rtl/Exception.h"
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"
#include "rtl/NameCase.h"
#include "tools/mkupdate/OutFolder.h"
#include "tools/mkupdate/Signing.h"
#include "tools/mkupdate/Utf8Path.h"
#include "tools/writer/ArchiveWriter.h"
#include "tools/writer/PackFiles.h"
#include "updateformat/UpdateFiles.h"
#include "updateformat/UpdateNames.h"
#include "updateformat/UpdatePatch.h"
#include "updateformat/UpdateVersion.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace mkupdate {

namespace {

void writeText(const std::string& path, const std::string& text) {
    rtl::TFileStream f(path, rtl::fmCreate);
    f.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

} // namespace

std::vector<StagedFile> CollectStaging(const std::string& staging,
                                       const upd::TNameCodePage* codePage) {
    std::error_code ec;
    if (!fs::is_directory(staging, ec))
        throw rtl::Exception("Staging folder not found: " + staging);
    std::vector<StagedFile> files;
    for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Named as it lies in the folder: a link's target is not its name.
        const fs::path rel = it->path().lexically_relative(staging);
        const std::string shown = Utf8(rel.generic_u8string());
        if (it->is_symlink())
            throw rtl::Exception("Links are not supported in a staging folder: " + shown);
        std::string moveTo;
        for (const auto& part : rel) {
            const std::string name = Utf8(part.u8string());
            std::string why = upd::NamePartProblem(name), bytes = name;
            const bool ascii =
                std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
            if (!why.empty()) why = "\"" + name + "\": " + why;
            // The installing machine reads the names in its ANSI code page.
            else if (!ascii && !codePage)
                why = "a name beyond ASCII needs --codepage, the code page of the machines that "
                      "install the update";
            else if (!ascii && !codePage->Encode(name, bytes))
                why =
                    "code page " + std::to_string(codePage->CodePage()) + " cannot hold this name";
            else
                why = zlbw::CheckWindowsName(bytes, true);
            // The file's own name becomes a Files.ini section name.
            if (why.empty() && part == rel.filename() &&
                (name.find_first_of("[]") != std::string::npos || name[0] == ' '))
                why = "a file name cannot begin with a space or hold brackets";
            if (!why.empty()) throw rtl::Exception("Cannot install \"" + shown + "\": " + why);
            if (!moveTo.empty()) moveTo += '\\';
            moveTo += name;
        }
        if (!it->is_regular_file()) continue;
        files.push_back(
            {Utf8(it->path().u8string()), moveTo, "", static_cast<int64_t>(it->file_size()), ""});
    }
    if (ec) throw rtl::Exception("Cannot read the staging folder " + staging + ": " + ec.message());
    if (files.empty()) throw rtl::Exception("The staging folder holds no files: " + staging);
    std::sort(files.begin(), files.end(),
              [](const StagedFile& a, const StagedFile& b) { return a.moveTo < b.moveTo; });
    // Both would land on one file of the installation, the last one winning;
    // or a folder could not be made where a file stands.
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back(f.moveTo);
    const std::string clash =
        NameClash(names, [&](size_t i) { return "\"" + rtl::Slashed(files[i].moveTo) + "\""; });
    if (!clash.empty())
        throw rtl::Exception("The staging folder " + staging + " cannot be installed: " + clash);
    return files;
}

void AssignEntryNames(std::vector<StagedFile>& files) {
    // These live in the update folder beside the unpacked files.
    std::set<std::string> taken;
    for (const char* f : upd::kUpdateFiles)
        taken.insert(rtl::NameKey(f));
    for (auto& f : files) {
        std::string name = f.moveTo.substr(f.moveTo.find_last_of('\\') + 1);
        size_t dot = name.find_last_of('.');
        std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        std::string ext = stem.size() == name.size() ? "" : name.substr(dot);
        // Read as a patch's name, it would make another file.
        std::string section;
        const bool patchLike = upd::IsPatchEntryName(name, section);
        if (patchLike) stem = name, ext.clear();
        std::string candidate = name;
        for (int n = 2; (patchLike && n == 2) || taken.count(rtl::NameKey(candidate)); ++n) {
            candidate = stem + "~" + std::to_string(n) + ext;
            // The updater refuses names shaped like 8.3 short names (up to 8
            // characters ending in "~" and digits, an extension of up to 3),
            // which could alias its own files: "a~2.txt" becomes "a~2~.txt".
            const std::string base = stem + "~" + std::to_string(n);
            if (base.size() <= 8 && ext.size() <= 4) candidate = base + "~" + ext;
        }
        taken.insert(rtl::NameKey(candidate));
        f.entryName = candidate;
    }
}

std::string NameBytes(const std::string& name, const upd::TNameCodePage* codePage) {
    std::string bytes = name;
    if (codePage && !codePage->Encode(name, bytes))
        throw rtl::Exception("code page " + std::to_string(codePage->CodePage()) +
                             " cannot hold the name " + name);
    return bytes;
}

std::string FilesIni(const std::vector<StagedFile>& files, const upd::TNameCodePage* codePage) {
    std::vector<upd::TFileMove> moves;
    for (const auto& f : files)
        moves.push_back({f.entryName, f.moveTo});
    return NameBytes(upd::FilesIniText(moves), codePage);
}

namespace {

// Refused before anything is read or written: an update written into the
// staging folder becomes part of the next one made from it, one written
// around it or around the previous release lies among their files (which
// --force would remove), and the previous release must stay as it was.
void CheckPlaces(const Options& o) {
    auto refuse = [&](const std::string& why) {
        throw rtl::Exception("The output folder " + o.out + " " + why +
                             "; write the update outside the staging folder, the previous "
                             "release and the key file");
    };
    auto apart = [&](const std::string& place, const std::string& what) {
        if (place.empty()) return;
        if (PathWithin(o.out, place))
            refuse(PathWithin(place, o.out) ? "is " + what : "lies inside " + what + " " + place);
        if (PathWithin(place, o.out)) refuse("holds " + what + " " + place);
    };
    apart(o.staging, "the staging folder");
    apart(o.since, "the previous release");
    if (!o.signKey.empty() && PathWithin(o.signKey, o.out))
        refuse("holds the key file " + o.signKey);
}

} // namespace

Summary MakeUpdate(const Options& o, const ProgressFn& progress) {
    if (!upd::IsVersionNumber(o.version))
        throw rtl::Exception("--version must be a decimal number with a point, such as 4.1: " +
                             o.version);
    if (o.versionText.empty() || o.versionText.find_first_of("\r\n") != std::string::npos)
        throw rtl::Exception("--version-text must be one line of text, such as 4.1.0.0");
    if (!upd::KeptByIni(o.versionText))
        throw rtl::Exception("--version-text may not begin or end with a blank or be enclosed in "
                             "quotes: Windows would record it without them");
    if (o.level < 0 || o.level > zlbw::MaxLevel())
        throw rtl::Exception("--level must be 0 to " + std::to_string(zlbw::MaxLevel()));
    CheckPlaces(o);
    TOutFolder outFolder(o.out, o.force);

    // A key that cannot be read stops the run before anything is packed.
    std::optional<rtl::TP256Key> key;
    if (!o.signKey.empty()) key = ReadKeyFile(o.signKey);

    std::optional<upd::TNameCodePage> codePage;
    if (o.codePage) codePage.emplace(o.codePage);
    const upd::TNameCodePage* names = codePage ? &*codePage : nullptr;

    Summary sum;
    std::vector<StagedFile> files = CollectStaging(o.staging, names);
    if (!o.since.empty()) {
        Comparison since = SelectChanged(std::move(files), ReadPrevious(o.since));
        files = std::move(since.files);
        sum.since = true;
        sum.added = since.added;
        sum.changed = since.changed;
        sum.unchanged = since.unchanged;
        sum.dropped = std::move(since.dropped);
        // An update cannot delete, so one without files would do nothing.
        if (files.empty())
            throw rtl::Exception("Nothing changed since " + o.since + ": the " +
                                 std::to_string(sum.unchanged) +
                                 " files of the staging folder are the same there" +
                                 (sum.dropped.empty() ? std::string()
                                                      : ", and no update removes the " +
                                                            std::to_string(sum.dropped.size()) +
                                                            " it no longer has") +
                                 "; no update was made");
    }
    AssignEntryNames(files);

    // Each changed file as a patch where that makes the update smaller: the
    // archive's entry, and the file packed under it.
    std::vector<std::string> entries, sources;
    int64_t total = 0; // the bytes to pack
    PatchFiles patches;
    const PatchRules rules{o.level, o.patchVersion, o.makePatch, o.out};
    const bool weigh = o.patches && sum.changed > 0;
    if (weigh && std::none_of(files.begin(), files.end(),
                              [](const StagedFile& f) { return !f.previous.empty(); }))
        sum.wholeWhy = "the previous release is a manifest, which holds no content to make "
                       "patches against";
    for (const auto& f : files) {
        entries.push_back(f.entryName);
        sources.push_back(f.source);
        total += f.size;
        if (!weigh || f.previous.empty()) continue;
        const auto p = ChoosePatch(f, rules, patches);
        if (!p) continue;
        sum.patchCheckSeconds += p->checkSeconds;
        entries.back() = upd::PatchEntryName(f.entryName);
        sources.back() = p->file;
        total += p->size - f.size;
        ++sum.patched;
        ++sum.patchedIn[p->form];
        sum.patchSaved += p->whole - p->stored;
    }

    // Written beside the update OUT may hold, which stays until this one is
    // complete.
    const std::string work = outFolder.Work();
    auto inWork = [&](const char* name) { return work + "\\" + name; };
    {
        auto out = std::make_unique<rtl::TFileStream>(inWork(upd::kDataName), rtl::fmCreate);
        int64_t done = 0;
        zlbw::ArchiveOptions options;
        options.onRead = [&](int64_t n) {
            done += n;
            if (progress) progress(done, total);
        };
        zlbw::ArchiveWriter w(*out, options);
        std::vector<zlbw::FileToPack> pack;
        for (size_t i = 0; i < files.size(); ++i) {
            zlbw::FileToPack p;
            p.source = sources[i];
            p.info.fileName = NameBytes(entries[i], names);
            p.info.level = o.level;
            p.info.storeMode = o.level == 0 ? 1 : 0;
            p.info.autoStore = true;
            pack.push_back(std::move(p));
        }
        zlbw::PackOptions po;
        po.jobs = o.jobs > 0 ? o.jobs
                             : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        po.wholeBound = o.wholeBound;
        zlbw::PackFiles(w, pack, po);
        if (key) {
            zlbw::EntryInfo list;
            list.fileName = upd::kFilesName;
            list.level = o.level;
            list.storeMode = o.level == 0 ? 1 : 0;
            w.Add(list, FilesIni(files, names));
        }
        w.Finish();
        sum.files = w.Stats().files;
        sum.bytesIn = w.Stats().bytesIn;
        sum.bytesOut = out->Size();
    } // closed before it is hashed
    if (!key) writeText(inWork(upd::kFilesName), FilesIni(files, names));
    writeText(inWork(upd::kControlName), upd::ControlFileText({o.version, o.versionText}));
    if (key) SignUpdate(work, *key);
    outFolder.Commit();
    return sum;
}

} // namespace mkupdate
