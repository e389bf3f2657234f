// The harnesses of Update.sig, the trusted keys and Files.ini: a refusal changes nothing, what is
// taken reads back as written, and a plan keeps to the rules and leaves the install folder alone.
#include "fuzz/UpdateFuzz.h"

#include "rtl/FileStream.h"
#include "rtl/FileSys.h"
#include "rtl/NameCase.h"
#include "updateformat/UpdateNames.h"
#include "updateformat/UpdateSignature.h"
#include "updater/Transaction.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <set>

namespace updfuzz {

namespace {

// Checks the update parsers in memory and the planner against a real folder on disk.
// CheckSignatureFile gives the same bytes to two parsers and compares what they return with the
// input or with a second reading. CheckFilesIni writes its bytes as Files.ini into the folder from
// InstallDir, takes a Snapshot on each side of PlanFiles and then tests each planned file. That
// folder is shared by all calls in the process, so calls to CheckFilesIni must not overlap.
void Put(const std::string& path, const std::string& bytes) {
    rtl::TFileStream f(path, rtl::fmCreate);
    f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Every folder and file below Dir with its size: what planning must leave.
void Snapshot(const std::string& dir, const std::string& below,
              std::map<std::string, int64_t>& out) {
    for (const auto& f : rtl::ListFolder(dir + below)) {
        if (f.name == "." || f.name == "..") continue;
        const std::string name = below + f.name;
        // Folders get a trailing backslash and -1, which no file size can equal, so even an empty
        // folder that appears or goes shows up. The fresh layout gives "System\" -> -1 and
        // "System\Updater.log" -> 9.
        if (f.isDirectory) {
            out[name + "\\"] = -1;
            Snapshot(dir, name + "\\", out);
        } else {
            rtl::TFileStream s(dir + name, rtl::fmOpenRead | rtl::fmShareDenyNone);
            out[name] = s.Size();
        }
    }
}

// Expects dir to end with a backslash, since names are appended directly. The contents go first
// because a folder must be empty to be removed. Following ".." would climb out of the tree and
// delete its neighbours.
void RemoveTree(const std::string& dir) {
    for (const auto& f : rtl::ListFolder(dir)) {
        if (f.name == "." || f.name == "..") continue;
        if (f.isDirectory)
            RemoveTree(dir + f.name + "\\");
        else
            rtl::RemoveFile(dir + f.name);
    }
    rtl::RemoveFolder(dir);
}

// An install folder of this process's own, laid out once and removed at the
// end: files and folders a plan may meet, and an update waiting in
// System\UpdateFiles.
class TInstallFolder {
public:
    TInstallFolder() {
        std::string base = rtl::SystemTempFolder();
        std::replace(base.begin(), base.end(), '/', '\\');
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        // An existing folder is passed over and the next number tried, because the destructor
        // deletes the whole tree, whatever it holds.
        for (int n = 0;; ++n) {
            dir = base + "updfuzz" + std::to_string(tick % 1000000007) + "_" + std::to_string(n);
            if (!rtl::DirectoryExists(dir) && rtl::ForceDirectories(dir)) break;
        }
        dir += "\\";
        for (const char* folder : {"Data\\sub", "System\\Config", "System\\UpdateFiles"})
            rtl::ForceDirectories(dir + folder);
        // "Blocked" is a file without an extension, there so that a destination such as
        // Blocked\x.txt has to pass through a file.
        for (const char* file : {"Quorvel.exe", "Data\\a.txt", "Blocked", "System\\Updater.log",
                                 "System\\Config\\Version.ini"})
            Put(dir + file, "installed");
        // "Data" is a file here but a folder in the install, so a plan that copies it to the same
        // name meets a folder as its destination.
        for (const char* file : {"a.txt", "b.txt", "Zażółć.txt", "Data", "Update.dat",
                                 "ControlFile.ini", "Update.sig"})
            Put(dir + "System\\UpdateFiles\\" + file, "new");
    }
    ~TInstallFolder() { RemoveTree(dir); }
    TInstallFolder(const TInstallFolder&) = delete;
    TInstallFolder& operator=(const TInstallFolder&) = delete;

    std::string dir; // ends with a backslash
};

// The folder is made on the first call and reused by later ones; as a static it is removed when
// the process exits normally.
const std::string& InstallDir() {
    static const TInstallFolder folder;
    return folder.dir;
}

} // namespace

std::string CheckSignatureFile(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        upd::TUpdateSignature sig;
        sig.Signature = {1, 2, 3}; // left as it is by a refusal
        const std::string why = upd::ParseUpdateSignature(text, sig);
        if (!why.empty()) {
            if (sig.Signature != rtl::TBytes{1, 2, 3} || !sig.SignedLines.empty())
                return "a refused Update.sig changed the output";
        } else {
            // One text per content: what was taken is the file as written.
            const std::string lines = upd::SignedLines(sig.Control, sig.Data);
            // The text is rebuilt from the parsed fields and must equal the input byte for byte,
            // so a second spelling of the same content, once accepted, is reported.
            if (sig.SignedLines != lines || sig.Signature.size() != rtl::kP256SignatureSize ||
                upd::SignatureFile(lines, sig.Signature) != text)
                return "an Update.sig taken that is not the text of what was read";
        }

        // The one-byte key is a marker that no valid result can contain. A refusal must leave it
        // alone, and a parser that appended to the list instead of replacing it would fail the
        // size test below.
        std::vector<rtl::TBytes> keys = {{9}};
        if (!upd::ParseUpdateKeys(text, keys).empty()) {
            if (keys != std::vector<rtl::TBytes>{{9}}) return "refused keys changed the output";
        } else {
            std::string again;
            for (const auto& k : keys) {
                // An uncompressed P-256 point starts with the byte 4. The size is compared first,
                // so an empty key is never indexed.
                if (k.size() != rtl::kP256PointSize || k[0] != 4) return "a malformed key taken";
                again += upd::Base64Encode(k) + ";";
            }
            // Unlike Update.sig, the key text need not match its input; only the keys and their
            // order must survive being written and read again.
            std::vector<rtl::TBytes> back;
            if (!upd::ParseUpdateKeys(again, back).empty() || back != keys)
                return "keys taken that do not read back";
        }
    } catch (const std::exception& e) {
        return std::string("threw ") + e.what();
    }
    return "";
}

std::string CheckFilesIni(const uint8_t* data, size_t size) {
    const std::string install = InstallDir();
    const std::string update = install + "System\\UpdateFiles\\";
    // Must come before the first Snapshot, or the harness's own write would look like a change
    // made by planning.
    Put(update + "Files.ini", std::string(reinterpret_cast<const char*>(data), size));
    std::map<std::string, int64_t> before, after;
    Snapshot(install, "", before);
    std::vector<upd::TPlannedFile> plan;
    std::vector<std::string> problems;
    try {
        plan = upd::PlanFiles(install, update, problems);
    } catch (const std::exception& e) {
        return std::string("threw ") + e.what();
    }
    Snapshot(install, "", after);
    if (after != before) return "planning changed the install folder";
    // A problem has to end with its reason in parentheses. Testing for an empty string first keeps
    // back() valid.
    for (const auto& p : problems)
        if (p.empty() || p.back() != ')') return "a problem without its reason: " + p;
    // TNameLess decides what counts as the same section, so two spellings it holds equal are
    // reported as planned twice.
    std::set<std::string, rtl::TNameLess> sections;
    for (const auto& f : plan) {
        const std::string what = "planned [" + f.Section + "] -> " + f.Dest + ": ";
        if (!sections.insert(f.Section).second) return what + "twice";
        if (!upd::PlannableName(f.Section) || upd::IsUpdateFile(f.Section))
            return what + "a section the rules refuse";
        // A destination must already be in normalized form: normalizing it again may not alter it.
        if (!upd::PlannableName(f.Dest) || f.Dest != upd::NormalizedPath(f.Dest))
            return what + "a destination the rules refuse";
        if (!rtl::FileExists(update + f.Source)) return what + "no such source";
        if (upd::PathInside(f.Dest, "System\\UpdateFiles") ||
            upd::PathInside(f.Dest, "System\\UpdateBackup") ||
            upd::SamePath(f.Dest, "System\\Updater.log") ||
            upd::SamePath(f.Dest, "System\\Updater.log.1"))
            return what + "a destination in the updater's own files";
        if (rtl::DirectoryExists(install + f.Dest)) return what + "a folder as destination";
        // As the system finds names: where a file stands, no folder can be made.
        const auto parts = upd::ResolvedComponents(f.Dest);
        std::string way;
        // Tests each parent folder but not the last part, which is the file itself. With the parts
        // Data, sub and x.txt it looks at "Data" and "Data\sub"; with Blocked and x.txt it stops
        // at the file "Blocked". Writing i + 1 on the left avoids the wraparound that size() - 1
        // would have on an empty list.
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            way += (way.empty() ? "" : "\\") + parts[i];
            if (rtl::FileExists(install + way)) return what + "below the file " + way;
        }
    }
    return "";
}

} // namespace updfuzz
