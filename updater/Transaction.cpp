// The update's transaction: the plan and its checks, files in use, the journal, backups and moves,
// the undo, and the recovery of a run cut short.
#include "updater/Transaction.h"

#include "rtl/FileHolders.h"
#include "rtl/FileStream.h"
#include "rtl/FileSys.h"
#include "rtl/IniFiles.h"
#include "rtl/NameCase.h"
#include "rtl/Process.h"
#include "rtl/Retry.h"
#include "rtl/Security.h"
#include "rtl/StringList.h"
#include "updateformat/UpdateFiles.h"
#include "updater/InstallLock.h"
#include "updater/RunLog.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace upd {

namespace {

TMoveHook moveHook;
TPathHook flushHook, probeHook;

// The folders on the way to Dest, outermost first ("a", "a\b" for a\b\c).
std::vector<std::string> FoldersOnTheWay(const std::string& dest) {
    auto parts = ResolvedComponents(dest);
    if (!parts.empty()) parts.pop_back(); // the file itself
    std::vector<std::string> folders;
    std::string folder;
    for (const auto& p : parts)
        folders.push_back(folder += (folder.empty() ? "" : "\\") + p);
    return folders;
}

// Whether a file stands where a folder on the way to dest would have to be.
// Known keeps what was found for each folder, so that files of one folder
// cost one look at it between them.
bool BlockedFolder(const std::string& installDir, const std::string& dest,
                   std::map<std::string, bool, rtl::TNameLess>& known) {
    for (const auto& folder : FoldersOnTheWay(dest)) {
        auto at = known.find(folder);
        if (at == known.end())
            at = known.emplace(folder, rtl::FileExists(installDir + folder)).first;
        if (at->second) return true;
    }
    return false;
}

// Whether Root + Rel, or a folder on the way to it below Root, is a link
// or junction that leads somewhere else.
bool LinkOnTheWay(const std::string& root, const std::string& rel) {
    std::string path = root;
    while (!path.empty() && IsPathSeparator(path.back()))
        path.pop_back();
    for (const auto& p : ResolvedComponents(rel)) {
        path += (path.empty() ? "" : "\\") + p;
        if (rtl::IsLink(path)) return true;
    }
    return false;
}

// The part of Folder below Root, when Folder lies there.
std::string Below(const std::string& folder, const std::string& root) {
    return folder.compare(0, root.size(), root) == 0 ? folder.substr(root.size()) : std::string();
}

// Another program's brief look at a file (an antivirus scanner, the search
// indexer) must not fail a step: every rename, delete, open and journal
// append of the run is retried for a few seconds.
bool Rename(const std::string& from, const std::string& to, unsigned long& code) {
    code = rtl::RetryTransient([&]() -> unsigned long {
        if (moveHook)
            if (const unsigned long c = moveHook(from, to)) return c;
        return rtl::RenameFile(from, to) ? 0 : rtl::LastSystemError();
    });
    return code == 0;
}

// A delete that a read-only attribute does not stop; 0 or the error code.
unsigned long Delete(const std::string& path) {
    return rtl::RetryTransient([&]() -> unsigned long {
        if (rtl::RemoveFile(path)) return 0;
        const unsigned long code = rtl::LastSystemError();
        if (rtl::FileFaultOf(code) == rtl::TFileFault::AccessDenied && rtl::MakeWritable(path) &&
            rtl::RemoveFile(path))
            return 0;
        return code;
    });
}

unsigned long Append(const std::string& path, const std::string& bytes) {
    return rtl::RetryTransient(
        [&] { return rtl::AppendFileDurably(path, bytes) ? 0ul : rtl::LastSystemError(); });
}

unsigned long Flush(const std::string& path) {
    return rtl::RetryTransient([&]() -> unsigned long {
        if (flushHook)
            if (const unsigned long c = flushHook(path)) return c;
        return rtl::FlushFile(path) ? 0 : rtl::LastSystemError();
    });
}

std::string Escape(const std::string& field) {
    std::string out;
    for (char c : field) {
        switch (c) {
        case '%':
            out += "%25";
            break;
        case '\t':
            out += "%09";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool Unescape(const std::string& field, std::string& out) {
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        const std::string code = field.substr(i + 1, 2);
        if (code == "25")
            out += '%';
        else if (code == "09")
            out += '\t';
        else if (code == "0D")
            out += '\r';
        else if (code == "0A")
            out += '\n';
        else
            return false;
        i += 2;
    }
    return true;
}

const char* const kJournalHeader = "QVJ1";
const char* const kRecordBackup = "Version.bak";
const char* const kRecordCopy = "Version.tmp";

} // namespace

std::vector<TPlannedFile> PlanFiles(const std::string& InstallDir, const std::string& UpdateDir,
                                    std::vector<std::string>& Problems,
                                    const TPatchedNames& Patched) {
    // The INI functions, which read the file list and write the version
    // record, take no path of MAX_PATH characters or more; the file
    // functions take any length.
    auto tooLong = [](const std::string& path) {
        const auto units = std::count_if(path.begin(), path.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        });
        return units >= 260;
    };
    if (tooLong(UpdateDir + kControlName) || tooLong(InstallDir + kVersionRecordName)) {
        Problems.push_back("Files.ini (ścieżka folderu instalacji jest za długa)");
        return {};
    }
    std::vector<TPlannedFile> plan;
    std::map<std::string, bool, rtl::TNameLess> blocked;
    for (const auto& [s, moveTo] : ReadFilesIni(UpdateDir + kFilesName)) {
        TPlannedFile f{s, NormalizedPath(s), NormalizedPath(moveTo)};
        const char* why = nullptr;
        // One look at the destination tells both whether a folder stands
        // there and whether a file is replaced.
        rtl::TPathKind there = rtl::TPathKind::None;
        const auto look = [&] {
            there = rtl::PathKind(InstallDir + f.Dest);
            f.Replaces = there != rtl::TPathKind::None;
            return there == rtl::TPathKind::Folder;
        };
        if (!PlannableName(s))
            why = "niedozwolona nazwa pliku";
        else if (IsUpdateFile(s))
            why = "plik aktualizacji nie może zostać przeniesiony";
        else if (!(f.Patched = Patched.contains(f.Source)) &&
                 !rtl::FileExists(UpdateDir + f.Source))
            why = "brak pliku w aktualizacji";
        else if (!PlannableName(moveTo))
            why = "niedozwolone miejsce docelowe";
        else if (PathInside(f.Dest, kUpdateDir) || PathInside(f.Dest, kBackupDir))
            why = "miejsce docelowe w folderze aktualizacji";
        else if (SamePath(f.Dest, kLockName))
            why = "miejsce docelowe jest blokadą aktualizacji";
        else if (std::any_of(std::begin(kUpdaterFiles), std::end(kUpdaterFiles),
                             [&](const char* own) { return SamePath(f.Dest, own); }))
            why = "miejsce docelowe jest dziennikiem aktualizacji";
        else if (look())
            why = "w miejscu docelowym jest folder";
        else if (BlockedFolder(InstallDir, f.Dest, blocked))
            why = "nie można utworzyć folderu docelowego";
        if (why)
            Problems.push_back(s + " (" + why + ")");
        else
            plan.push_back(std::move(f));
    }
    return plan;
}

void RemoveUpdateFiles(const std::string& UpdateDir) {
    for (const char* f : kUpdateFiles)
        Delete(UpdateDir + f);
}

void SetMoveHook(TMoveHook Hook) {
    moveHook = std::move(Hook);
}

void SetFlushHook(TPathHook Hook) {
    flushHook = std::move(Hook);
}

void SetProbeHook(TPathHook Hook) {
    probeHook = std::move(Hook);
}

std::vector<TBusyFile> FilesInUse(const std::string& InstallDir,
                                  const std::vector<TPlannedFile>& Plan) {
    std::vector<TBusyFile> busy;
    for (const auto& f : Plan) {
        const std::string path = InstallDir + f.Dest;
        // A file the plan found missing has nobody to hold it.
        if (!f.Replaces || !rtl::FileExists(path)) continue;
        auto probe = [&]() -> unsigned long {
            if (probeHook)
                if (const unsigned long c = probeHook(path)) return c;
            return rtl::ProbeReplace(path);
        };
        // Once one file is held for good, the others are only looked at: the
        // user is told at once, not after a wait for each.
        const unsigned long code = busy.empty() ? rtl::RetryTransient(probe) : probe();
        // Only another program's hold counts here; whatever else refuses the
        // file fails its step, which is undone and named as before.
        if (rtl::FileFaultOf(code) == rtl::TFileFault::InUse)
            busy.push_back({f.Dest, rtl::FileHolders(path), code});
    }
    return busy;
}

std::string InUseMessage(const std::vector<TBusyFile>& Busy) {
    std::string text;
    bool several = Busy.size() > 1;
    for (const auto& b : Busy) {
        // The name as the user sees it in the install folder.
        const std::string shown = b.Dest;
        text += "Plik " + shown + " jest używany przez ";
        if (b.Holders.empty()) {
            text += "inny program";
        } else {
            text += b.Holders.size() > 1 ? "programy " : "program ";
            for (size_t i = 0; i < b.Holders.size(); ++i)
                text += (i ? ", " : "") + b.Holders[i].Name + " (PID " +
                        std::to_string(b.Holders[i].Pid) + ")";
            several = several || b.Holders.size() > 1;
        }
        text += ". ";
    }
    return text + (several ? "Zamknij je" : "Zamknij go") +
           " i kliknij Aktualizuj! ponownie. Zainstalowane pliki nie zostały zmienione.";
}

TUpdateTransaction::TUpdateTransaction(std::string InstallDir, std::string UpdateDir,
                                       std::string BackupDir)
    : installDir(std::move(InstallDir)), updateDir(std::move(UpdateDir)),
      backupDir(std::move(BackupDir)) {}

std::string TUpdateTransaction::JournalName(const std::string& BackupDir) {
    return BackupDir + "Journal.txt";
}

void TUpdateTransaction::Begin() {
    const std::string journal = JournalName(backupDir);
    if (rtl::FileExists(journal))
        throw TStepFailed("Poprzednia aktualizacja nie została dokończona (" + journal + ")");
    if (rtl::IsElevated()) {
        // What an elevated run keeps there is acted on by the next elevated
        // start, so nobody else may change it. A folder others could change
        // is not taken over: its owner could change its permissions back.
        if (rtl::DirectoryExists(backupDir) && !rtl::OnlyTrustedMayChange(backupDir)) {
            RemoveBackups();
            rtl::RemoveFolder(backupDir);
        }
        if (!rtl::MakeAdminOnlyFolder(backupDir))
            throw StepFailed("Nie udało się utworzyć folderu " + backupDir, rtl::LastSystemError());
    } else if (!rtl::ForceDirectories(backupDir)) {
        throw StepFailed("Nie udało się utworzyć folderu " + backupDir, rtl::LastSystemError());
    }
    RemoveBackups(); // what a finished run could not delete
    // What is still there keeps its name; backups take the others, without
    // a look at each name in a folder that grows with every backup.
    takenBackups.clear();
    for (const auto& f : rtl::ListFolder(backupDir))
        takenBackups.insert(f.name);
    if (const unsigned long code = Append(journal, std::string(kJournalHeader) + "\n"))
        throw StepFailed("Nie udało się zapisać dziennika aktualizacji " + journal, code);
}

namespace {
std::string JournalLine(const TJournalRecord& R) {
    std::string line(1, R.Kind);
    if (R.Kind != 'C') line += "\t" + Escape(R.A) + "\t" + Escape(R.B);
    return line + "\n";
}
} // namespace

void TUpdateTransaction::Record(const TJournalRecord& R) {
    const std::string line = JournalLine(R);
    const std::string journal = JournalName(backupDir);
    if (const unsigned long code = Append(journal, line))
        throw StepFailed("Nie udało się zapisać dziennika aktualizacji " + journal, code);
    records.push_back(R);
}

std::string TUpdateTransaction::NewBackupName() {
    std::string name;
    do
        name = std::to_string(++lastBackup);
    while (takenBackups.contains(name));
    return name;
}

void TUpdateTransaction::Announce(const std::vector<TPlannedFile>& Plan) {
    // The bytes first: a journal that names a move of a file whose data a
    // power loss could still take must never reach the disk.
    for (const auto& f : Plan)
        if (const unsigned long code = Flush(updateDir + f.Source))
            throw StepFailed("Nie udało się zapisać pliku " + f.Source + " na dysku", code);
    std::vector<TJournalRecord> announce;
    std::set<std::string, rtl::TNameLess> seenFolders;
    std::map<std::string, std::deque<std::string>, rtl::TNameLess> backups;
    for (const auto& f : Plan) {
        for (const auto& folder : FoldersOnTheWay(f.Dest)) {
            // Only a folder that is not there is announced: the undo removes
            // what it names when empty, and one that was there stays.
            if (seenFolders.insert(folder).second && !rtl::DirectoryExists(installDir + folder))
                announce.push_back({'D', folder, "-"});
        }
        // A destination an earlier step of the plan fills is replaced too.
        // Each step of a destination takes its own entry, "" where it keeps
        // no backup.
        std::string name;
        if (f.Replaces || backups.contains(f.Dest)) {
            name = NewBackupName();
            announce.push_back({'B', name, f.Dest});
        }
        backups[f.Dest].push_back(name);
        announce.push_back({'M', f.Source, f.Dest});
    }
    std::string lines;
    for (const auto& r : announce)
        lines += JournalLine(r);
    const std::string journal = JournalName(backupDir);
    if (const unsigned long code = Append(journal, lines))
        throw StepFailed("Nie udało się zapisać dziennika aktualizacji " + journal, code);
    for (auto& r : announce) {
        if (r.Kind == 'D') announcedFolders.insert(r.A);
        if (r.Kind == 'M') ++announcedMoves[{r.A, r.B}];
        records.push_back(std::move(r));
    }
    announcedBackups = std::move(backups);
}

void TUpdateTransaction::MakeFolders(const std::string& Dest) {
    for (const auto& folder : FoldersOnTheWay(Dest)) {
        // What was there when the plan was announced is not looked at again.
        if (announcedFolders.erase(folder) && !rtl::ForceDirectories(installDir + folder))
            throw StepFailed("Nie udało się utworzyć folderu " + folder, rtl::LastSystemError());
    }
}

void TUpdateTransaction::BackUp(const std::string& Dest) {
    const auto at = announcedBackups.find(Dest);
    if (at == announcedBackups.end() || at->second.empty())
        throw std::logic_error("BackUp: " + Dest + " was not announced");
    const std::string name = at->second.front();
    at->second.pop_front();
    if (name.empty()) return; // nothing there to keep
    unsigned long code = 0;
    if (Rename(installDir + Dest, backupDir + name, code)) return;
    // Gone since the plan looked: nothing to keep.
    if (rtl::FileFaultOf(code) == rtl::TFileFault::NotFound && !rtl::FileExists(installDir + Dest))
        return;
    throw StepFailed("Nie udało się zastąpić pliku " + Dest, code);
}

void TUpdateTransaction::MoveIn(const std::string& Section, const std::string& Dest) {
    // Its bytes were flushed, and the move recorded, by Announce.
    const auto at = announcedMoves.find({Section, Dest});
    if (at == announcedMoves.end() || at->second == 0)
        throw std::logic_error("MoveIn: " + Section + " to " + Dest + " was not announced");
    --at->second;
    unsigned long code = 0;
    if (!Rename(updateDir + Section, installDir + Dest, code))
        throw StepFailed("Nie udało się przenieść pliku " + Section + " do " + Dest, code);
    // A renamed file keeps the permissions it had in the update folder;
    // installed, it gets those of where it lands, as a copy would.
    if (!rtl::InheritFolderSecurity(installDir + Dest))
        throw StepFailed("Nie udało się nadać uprawnień plikowi " + Dest, rtl::LastSystemError());
}

void TUpdateTransaction::BackUpRecord(const std::string& Record) {
    const std::string path = installDir + Record;
    if (!rtl::FileExists(path)) {
        this->Record({'V', Record, "0"});
        return;
    }
    const std::string copy = backupDir + kRecordCopy, backup = backupDir + kRecordBackup;
    std::string bytes;
    unsigned long code = rtl::RetryTransient(
        [&] { return rtl::ReadFileBytes(path, bytes) ? 0ul : rtl::LastSystemError(); });
    if (code) throw StepFailed("Nie udało się odczytać pliku " + Record, code);
    Delete(copy);
    Delete(backup);
    code = Append(copy, bytes);
    if (code || !Rename(copy, backup, code))
        throw StepFailed("Nie udało się zachować kopii pliku " + Record, code);
    this->Record({'V', Record, "1"});
    // Read-only, hidden or system, the record is written all the same; its
    // copy is kept, and the copy puts it back on an undo.
    rtl::MakeWritable(path);
}

void TUpdateTransaction::Commit(const std::string& Record) {
    if (const unsigned long code = Flush(installDir + Record))
        throw StepFailed("Nie udało się zapisać pliku " + Record + " na dysku", code);
    this->Record({'C', "", ""});
}

void TUpdateTransaction::RemoveBackups() {
    const std::string journal = JournalName(backupDir);
    for (const auto& f : rtl::ListFolder(backupDir))
        if (!f.isDirectory && backupDir + f.name != journal) Delete(backupDir + f.name);
}

void TUpdateTransaction::Finish() {
    // The journal goes last: until then a crash leaves a complete run to be
    // finished at the next start.
    RemoveBackups();
    Delete(JournalName(backupDir));
    rtl::RemoveFolder(backupDir);
}

std::vector<std::string> TUpdateTransaction::Rollback() {
    std::vector<std::string> problems;
    auto failed = [&](const std::string& name, unsigned long code) {
        problems.push_back(name + " (" + FailureReason(code) + ")");
    };
    unsigned long code = 0;
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
        switch (r->Kind) {
        case 'M': {
            // Back into the update folder, so that the update can be offered again.
            const std::string placed = installDir + r->B, source = updateDir + r->A;
            if (rtl::FileExists(placed) && !rtl::FileExists(source) &&
                !Rename(placed, source, code))
                failed(r->B, code);
            break;
        }
        case 'B': {
            const std::string backup = backupDir + r->A, dest = installDir + r->B;
            if (!rtl::FileExists(backup)) break; // never moved, or already back
            if (rtl::FileExists(dest))
                problems.push_back(r->B + " (plik już istnieje)");
            else if (!Rename(backup, dest, code))
                failed(r->B, code);
            break;
        }
        case 'D':
            rtl::RemoveFolder(installDir + r->A); // only when empty
            break;
        case 'V': {
            const std::string path = installDir + r->A, backup = backupDir + kRecordBackup;
            if (r->B == "1" && !rtl::FileExists(backup)) break; // already back
            if (rtl::FileExists(path) && (code = Delete(path)) != 0) {
                failed(r->A, code);
                break;
            }
            if (r->B == "1" && !Rename(backup, path, code)) failed(r->A, code);
            break;
        }
        default:
            break;
        }
    }
    if (problems.empty()) {
        records.clear();
        Finish();
    }
    return problems;
}

std::vector<TJournalRecord> TUpdateTransaction::ReadJournal(const std::string& FileName) {
    std::vector<TJournalRecord> out;
    std::string text;
    try {
        rtl::TFileStream f(FileName, rtl::fmOpenRead | rtl::fmShareDenyNone);
        text.resize(static_cast<size_t>(std::min<int64_t>(f.Size(), 16 << 20)));
        text.resize(static_cast<size_t>(f.Read(text.data(), static_cast<int64_t>(text.size()))));
    } catch (const rtl::Exception&) {
        return out;
    }
    size_t pos = text.find('\n');
    if (pos == std::string::npos || text.substr(0, pos) != kJournalHeader) return out;
    for (size_t start = pos + 1; (pos = text.find('\n', start)) != std::string::npos;
         start = pos + 1) {
        const std::string line = text.substr(start, pos - start);
        std::vector<std::string> f;
        for (size_t i = 0;;) {
            size_t tab = line.find('\t', i);
            f.push_back(line.substr(i, tab == std::string::npos ? std::string::npos : tab - i));
            if (tab == std::string::npos) break;
            i = tab + 1;
        }
        TJournalRecord r{f[0].size() == 1 ? f[0][0] : '?', "", ""};
        if (r.Kind == 'C' && f.size() == 1) {
            out.push_back(r);
            continue;
        }
        if (f.size() != 3 || !Unescape(f[1], r.A) || !Unescape(f[2], r.B)) break;
        // The journal names only what the run checked; anything else is damage.
        bool valid = false;
        switch (r.Kind) {
        case 'D':
            valid = SafeRelativeName(r.A);
            break;
        case 'B':
            valid = !r.A.empty() && r.A.size() < 10 &&
                    r.A.find_first_not_of("0123456789") == std::string::npos &&
                    SafeRelativeName(r.B);
            break;
        case 'M':
            valid = SafeRelativeName(r.A) && SafeRelativeName(r.B);
            break;
        case 'V':
            valid = SafeRelativeName(r.A) && (r.B == "0" || r.B == "1");
            break;
        default:
            break;
        }
        if (!valid) break;
        out.push_back(r);
    }
    return out;
}

TUpdateTransaction::TRecovery TUpdateTransaction::Recover(const std::string& InstallDir,
                                                          const std::string& UpdateDir,
                                                          const std::string& BackupDir,
                                                          std::vector<std::string>& Problems) {
    const std::string journal = JournalName(BackupDir);
    TUpdateTransaction t(InstallDir, UpdateDir, BackupDir);
    // Nothing is renamed or deleted through a link: it could lead the run
    // to files it never made.
    for (const auto* folder : {&BackupDir, &UpdateDir}) {
        const std::string rel = Below(*folder, InstallDir);
        if (rel.empty() ? rtl::IsLink(*folder) : LinkOnTheWay(InstallDir, rel))
            Problems.push_back(*folder);
    }
    if (!Problems.empty()) return TRecovery::Linked;
    if (!rtl::FileExists(journal)) {
        // Without a journal the folder holds only what a finished run could
        // not delete while another program still had it open.
        if (rtl::DirectoryExists(BackupDir)) t.Finish();
        return TRecovery::None;
    }
    // An elevated start acts on the journal only when nobody else could have
    // written it: a planted record would have it install anybody's file.
    if (rtl::IsElevated() &&
        !(rtl::OnlyTrustedMayChange(BackupDir) && rtl::OnlyTrustedMayChange(journal)))
        return TRecovery::Untrusted;
    t.records = ReadJournal(journal);
    for (const auto& r : t.records) {
        bool linked = false;
        switch (r.Kind) {
        case 'D':
            linked = LinkOnTheWay(InstallDir, r.A);
            break;
        case 'B':
            linked = LinkOnTheWay(BackupDir, r.A) || LinkOnTheWay(InstallDir, r.B);
            break;
        case 'M':
            linked = LinkOnTheWay(UpdateDir, r.A) || LinkOnTheWay(InstallDir, r.B);
            break;
        case 'V':
            linked = LinkOnTheWay(InstallDir, r.A) || LinkOnTheWay(BackupDir, kRecordBackup);
            break;
        default:
            break;
        }
        const std::string& name = r.Kind == 'M' || r.Kind == 'B' ? r.B : r.A;
        if (linked && std::find(Problems.begin(), Problems.end(), name) == Problems.end())
            Problems.push_back(name);
    }
    if (!Problems.empty()) return TRecovery::Linked;
    if (!t.records.empty() && t.records.back().Kind == 'C') {
        RemoveUpdateFiles(UpdateDir);
        t.Finish();
        return TRecovery::Finished;
    }
    Problems = t.Rollback();
    return Problems.empty() ? TRecovery::RolledBack : TRecovery::Failed;
}

} // namespace upd
