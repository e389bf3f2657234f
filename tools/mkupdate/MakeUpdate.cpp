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
#include "updateformat/PatchEncoder.h"
#include "updateformat/UpdateFiles.h"
#include "updateformat/UpdateNames.h"
#include "updateformat/UpdatePatch.h"
#include "updateformat/UpdateVersion.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <zlib.h>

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

std::vector<StagedFile> SelectChanged(std::vector<StagedFile> staged,
                                      std::vector<ReleaseFile> previous, Summary& sum) {
    std::vector<std::string> before, now;
    for (const auto& p : previous)
        before.push_back(p.name);
    for (const auto& f : staged)
        now.push_back(f.moveTo);
    if (const auto changes = TypeChanges(before, now); !changes.empty()) {
        std::string text;
        for (const auto& c : changes)
            text += (text.empty() ? "" : "; ") + c;
        // The installed file or folder stays, and the updater finds a file
        // where a folder must be (or the reverse) on every machine.
        throw rtl::Exception(
            "Cannot make an update since the previous release: " + text +
            ". An update cannot delete, so it could not be installed over the previous release; "
            "such a release needs a full update (without --since), installed into a clean folder");
    }
    std::map<std::string, ReleaseFile*, rtl::TNameLess> byName;
    for (auto& p : previous)
        byName.emplace(p.name, &p);
    std::vector<StagedFile> out;
    for (auto& f : staged) {
        const auto it = byName.find(f.moveTo);
        if (it == byName.end()) {
            ++sum.added;
            out.push_back(std::move(f));
            continue;
        }
        ReleaseFile& p = *it->second;
        byName.erase(it);
        // Sizes differ, or else the digests decide; a file is read only when
        // its size leaves the question open.
        if (p.name == f.moveTo && p.size == f.size && DigestOf(p) == FileDigest(f.source)) {
            ++sum.unchanged;
            continue;
        }
        ++sum.changed;
        f.previous = p.source;
        out.push_back(std::move(f));
    }
    for (const auto& [key, p] : byName)
        sum.dropped.push_back(rtl::Slashed(p->name));
    std::sort(sum.dropped.begin(), sum.dropped.end());
    sum.since = true;
    return out;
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

// The bytes a file's content takes in the archive at this level (deflated,
// or stored when that is smaller).
int64_t StoredSize(const std::string& path, int level) {
    rtl::TFileStream in(path, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    const int64_t raw = in.Size();
    if (level == 0) return raw;
    z_stream z{};
    if (deflateInit(&z, std::min(level, 9)) != Z_OK) throw rtl::Exception("Compression failed");
    struct TEnd {
        z_stream& z;
        ~TEnd() { deflateEnd(&z); }
    } end{z};
    std::vector<uint8_t> buf(1 << 16), out(1 << 16);
    int64_t made = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        const int64_t n = in.Read(buf.data(), static_cast<int64_t>(buf.size()));
        z.next_in = buf.data();
        z.avail_in = static_cast<uInt>(std::max<int64_t>(n, 0));
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&z, n <= 0 ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) throw rtl::Exception("Compression failed");
            made += static_cast<int64_t>(out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    return std::min(made, raw);
}

// Patches made for the update, kept in temporary files until it is packed.
class TPatchFiles {
public:
    ~TPatchFiles() {
        for (const auto& f : files)
            rtl::RemoveFile(f);
    }
    std::string New() {
        files.push_back(rtl::CreateTempFile(rtl::SystemTempFolder(), "qvpatch"));
        return files.back();
    }
    // A patch that lost, removed at once: patches of large files are large.
    void Remove(const std::string& File) {
        rtl::RemoveFile(File);
        files.erase(std::find(files.begin(), files.end(), File));
    }

private:
    std::vector<std::string> files;
};

// Where the file Made parts from the file Want: "" when they hold the same
// bytes. Both are read a block at a time, whatever their size.
std::string Difference(const std::string& made, const std::string& want) {
    rtl::TFileStream a(made, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    rtl::TFileStream b(want, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    const int64_t size = b.Size();
    if (a.Size() != size)
        return "it makes " + std::to_string(a.Size()) + " bytes, the file has " +
               std::to_string(size);
    std::vector<uint8_t> x(1 << 16), y(1 << 16);
    for (int64_t at = 0; at < size;) {
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(x.size()), size - at);
        a.ReadBuffer(x.data(), n);
        b.ReadBuffer(y.data(), n);
        const auto part = std::mismatch(x.begin(), x.begin() + n, y.begin()).first;
        if (part != x.begin() + n)
            return "the byte at offset " + std::to_string(at + (part - x.begin())) + " differs";
        at += n;
    }
    return "";
}

// Applies the patch as the updater will: its header must name the previous
// form of the file as the base (the updater refuses any other), the decoder
// must take it, and what it makes must be the staged file itself, compared
// byte for byte rather than trusted to the digest the patch declares. The
// result goes through a temporary file, as the updater's goes through the
// update folder, so memory stays bounded by the decoder's windows. Returns
// why the patch fails, "" when it gives the file back.
std::string PatchProblem(const std::string& patch, const StagedFile& f) {
    const std::string made = rtl::CreateTempFile(rtl::SystemTempFolder(), "qvcheck");
    struct TRemove {
        const std::string& path;
        ~TRemove() { rtl::RemoveFile(path); }
    } remove{made};
    {
        rtl::TFileStream in(patch, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        rtl::TFileStream base(f.previous, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        rtl::TFileStream out(made, rtl::fmCreate);
        const auto refused = [](const std::exception& e) {
            return "the updater's decoder refuses it: " + std::string(e.what());
        };
        upd::TPatchHeader h;
        try {
            h = upd::ReadPatchHeader(in);
        } catch (const std::exception& e) {
            return refused(e);
        }
        uint64_t size = 0;
        if (rtl::StreamSha256(base, &size) != h.BaseDigest || size != h.BaseSize)
            return "its header names another file to apply it to, so the updater would refuse "
                   "it on every machine";
        base.SetPosition(0);
        try {
            upd::ApplyPatch(h, in, base, out);
        } catch (const std::exception& e) {
            return refused(e);
        }
    } // closed before it is read back
    return Difference(made, f.source);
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
        files = SelectChanged(std::move(files), ReadPrevious(o.since), sum);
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
    TPatchFiles patches;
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
        // A patch in each form this update may carry; the one that packs
        // smallest is weighed against the whole file. A form that cannot
        // carry the pair (the differences form takes files below 4 GiB that
        // differ in at most 262 144 places, and memory for both) is passed
        // over.
        std::string patch;
        int64_t patchSize = 0, asPatch = 0;
        upd::TPatchForm form{};
        for (const upd::TPatchForm candidate : upd::kPatchForms) {
            if (o.patchVersion && static_cast<int>(candidate) > o.patchVersion) continue;
            const std::string made = patches.New();
            int64_t size = 0;
            try {
                rtl::TFileStream base(f.previous, rtl::fmOpenRead | rtl::fmShareDenyWrite);
                rtl::TFileStream target(f.source, rtl::fmOpenRead | rtl::fmShareDenyWrite);
                rtl::TFileStream out(made, rtl::fmCreate);
                upd::TPatchOptions po;
                po.Form = candidate;
                if (o.makePatch)
                    o.makePatch(base, target, out, po);
                else
                    upd::MakePatch(base, target, out, po);
                size = out.Size();
            } catch (const rtl::Exception&) {
                if (candidate == upd::TPatchForm::Vcdiff) throw; // every pair fits it
                patches.Remove(made);
                continue;
            }
            const int64_t stored = StoredSize(made, o.level);
            if (!patch.empty() && stored >= asPatch) {
                patches.Remove(made);
                continue;
            }
            if (!patch.empty()) patches.Remove(patch);
            patch = made, patchSize = size, asPatch = stored, form = candidate;
        }
        if (patch.empty()) continue;
        const int64_t whole = StoredSize(f.source, o.level);
        if (asPatch >= whole) {
            patches.Remove(patch);
            continue;
        }
        // Only a patch that ships is checked: one that lost is dropped here.
        // It is checked before anything is written, so a failure leaves OUT
        // as it was; and never replaced by the whole file, since a patch
        // that does not give its file back is a fault of ours to be seen.
        const auto start = std::chrono::steady_clock::now();
        if (const std::string why = PatchProblem(patch, f); !why.empty())
            throw rtl::Exception("The patch made for " + rtl::Slashed(f.moveTo) +
                                 " did not give the file back when applied to its previous "
                                 "form (" +
                                 why + "). This is a fault of mkupdate; nothing was written, and " +
                                 o.out +
                                 " holds what it held before (--no-patches makes the update "
                                 "with every changed file whole)");
        sum.patchCheckSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        entries.back() = upd::PatchEntryName(f.entryName);
        sources.back() = patch;
        total += patchSize - f.size;
        ++sum.patched;
        ++sum.patchedIn[form];
        sum.patchSaved += whole - asPatch;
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
