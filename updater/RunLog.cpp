// The updater's run log: appending records, cutting a damaged tail, moving a long log aside, and
// the outcome an elevated copy hands to the process that started it.
#include "updater/RunLog.h"

#include "rtl/FileStream.h"
#include "rtl/FileSys.h"
#include "rtl/Process.h"
#include "rtl/Shell.h"
#include "updateformat/UpdateFiles.h"
#include "updateformat/UpdateNames.h"
#include "updater/StepFailed.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace upd {

namespace {

// The file version of the program's version resource.
const char* const kProgramVersion = "1.0.0.0";
const int64_t kRotateAt = 1 << 20;
const int64_t kRotateHandedAt = 64 << 10;

// Whether this process is an elevated copy that hands its outcome over.
bool& HandingOutcomes() {
    static bool on = false;
    return on;
}

// "this (ThisText)" of the version section of an INI file, or "-".
std::string VersionOf(const std::string& file) {
    if (!rtl::FileExists(file)) return "-";
    const TVersionSection v = ReadVersionSection(file, {.This = "-", .ThisText = "-"});
    return v.This + " (" + v.ThisText + ")";
}

// The user's own run log, for a process that may not write the installation's.
std::string UserRunLogName() {
    const std::string folder = rtl::LocalAppDataFolder();
    return folder.empty() ? std::string() : folder + "\\Quorvel\\Updater.log";
}

// The administrator's own log of this process (/log="FILE").
std::string& CopyName() {
    static std::string name;
    return name;
}

std::function<void(const std::string&)>& FlushHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// A file another copy is appending to, or cutting back, is refused for a
// moment with a sharing violation: the call is tried again, for up to
// about a second. Any other refusal stands.
bool WhileShared(const std::function<bool()>& Op) {
    for (int tries = 0;; ++tries) {
        if (Op()) return true;
        const unsigned long code = rtl::LastSystemError();
        if (tries == 50 || rtl::FileFaultOf(code) != rtl::TFileFault::InUse) return false;
        rtl::Sleep(20);
    }
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A record's first bytes: its local time, 2026-12-16T12:03:01.
const char kRecordShape[] = "dddd-dd-ddTdd:dd:dd";

// Whether Bytes at At start as a record does; with Partly, also when the
// bytes end before the shape does but match it as far as they go.
bool StartsAsRecord(const std::string& Bytes, size_t At, bool Partly = false) {
    for (size_t i = 0; kRecordShape[i]; ++i) {
        if (At + i >= Bytes.size()) return Partly;
        const char c = Bytes[At + i];
        if (kRecordShape[i] == 'd' ? !IsDigit(c) : c != kRecordShape[i]) return false;
    }
    return true;
}

// Whether Bytes are a run log, possibly damaged: empty, NUL bytes only, or
// starting (after NUL bytes) as a record. What is anything else is never
// cut or appended to.
bool LooksLikeRunLog(const std::string& Bytes) {
    size_t at = 0;
    while (at < Bytes.size() && Bytes[at] == '\0')
        ++at;
    return at == Bytes.size() || StartsAsRecord(Bytes, at, true);
}

// The pieces of a log: each line with its line break, each run of NUL
// bytes, and the text between a NUL byte and what follows it.
struct TPiece {
    size_t Begin, End;
    bool Whole; // a record, whole
};
std::vector<TPiece> Pieces(const std::string& B) {
    std::vector<TPiece> out;
    const size_t n = B.size();
    bool afterNul = false;
    for (size_t at = 0; at < n;) {
        if (B[at] == '\0') {
            const size_t begin = at;
            while (at < n && B[at] == '\0')
                ++at;
            out.push_back({begin, at, false});
            afterNul = true;
            continue;
        }
        const size_t stop = B.find_first_of(std::string("\n\0", 2), at);
        if (stop == std::string::npos) {
            out.push_back({at, n, false}); // the last line, cut short
            break;
        }
        if (B[stop] == '\0') {
            out.push_back({at, stop, false}); // a line whose end was lost
            at = stop;
            continue;
        }
        out.push_back({at, stop + 1, !afterNul || StartsAsRecord(B, at)});
        afterNul = false;
        at = stop + 1;
    }
    return out;
}

// A log read while others may be appending to it.
bool ReadShared(const std::string& File, std::string& Bytes) {
    try {
        rtl::TFileStream f(File, rtl::fmOpenRead | rtl::fmShareDenyNone);
        Bytes.assign(static_cast<size_t>(f.Size()), '\0');
        Bytes.resize(static_cast<size_t>(f.Read(Bytes.data(), static_cast<int64_t>(Bytes.size()))));
        return true;
    } catch (const std::exception&) {
        Bytes.clear();
        return false;
    }
}

// Cuts a damaged tail of a run log away; a file that is no run log, or
// cannot be written here, stays as it is.
void RepairFile(const std::string& Name) {
    if (!rtl::FileExists(Name)) return;
    // Only a damaged log is held against writers, so that a copy that keeps
    // the log open while it runs is not kept waiting: a log is damaged only
    // by a power loss, after which nobody holds it.
    std::string bytes;
    if (ReadShared(Name, bytes) &&
        (!LooksLikeRunLog(bytes) || TRunLog::WholeEnd(bytes) == bytes.size()))
        return;
    WhileShared([&] {
        return rtl::RewriteFileEnd(
            Name, [](const std::string& bytes, size_t& from, std::string& tail) {
                return LooksLikeRunLog(bytes) && TRunLog::Repair(bytes, from, tail);
            });
    });
}

} // namespace

const TOutcomeRow kOutcomes[10] = {
    {TOutcome::Installed, exInstalled, "zainstalowano aktualizację", "zainstalowano"},
    {TOutcome::NothingToDo, exNothingToDo, "brak aktualizacji, nic do zrobienia",
     "brak aktualizacji"},
    {TOutcome::Undone, exFailedUndone, "niepowodzenie, przywrócono poprzednią wersję",
     "niepowodzenie (instalacja bez zmian)"},
    {TOutcome::RefusedEarly, exFailedUndone,
     "odmowa przed jakąkolwiek zmianą, instalacja bez zmian", ""},
    {TOutcome::Left, exFailedLeft,
     "niepowodzenie, nie wszystko przywrócono; dokończy to następne uruchomienie",
     "niepowodzenie (dokończy je następne uruchomienie)"},
    {TOutcome::Interrupted, exFailedLeft,
     "aktualizacja przerwana; dokończy ją lub wycofa następne uruchomienie", ""},
    {TOutcome::Refused, exRefused,
     "odmowa (brak uprawnień administratora lub ważnego podpisu producenta), niczego nie "
     "zmieniono",
     "odmowa (brak uprawnień administratora)"},
    {TOutcome::WrongUse, exWrongUse,
     "błędne wywołanie (przełącznik lub plik dziennika), niczego nie zmieniono",
     "nieznany przełącznik lub nie można zapisywać pliku dziennika"},
    {TOutcome::Busy, exBusy,
     "trwa inna aktualizacja, niczego nie zmieniono; spróbuj ponownie później",
     "trwa inna aktualizacja (czekano 10 minut; spróbuj ponownie później)"},
    {TOutcome::NoInstallation, exNoInstallation,
     "niepowodzenie: rejestr nie wskazuje folderu instalacji, niczego nie zmieniono",
     "z /silent: rejestr nie wskazuje folderu instalacji"},
};

const TOutcomeRow& OutcomeRow(TOutcome Outcome) {
    for (const auto& row : kOutcomes)
        if (row.Outcome == Outcome) return row;
    return kOutcomes[2];
}

void TRunLog::Open(const std::string& InstallDir) {
    OpenAt(InstallDir, false);
}

void TRunLog::OpenWithoutInstallation() {
    OpenAt("", true);
}

void TRunLog::OpenAt(const std::string& InstallDir, bool OwnWithoutInstallation) {
    installDir = InstallDir;
    fileName.clear();
    copyName.clear();
    file.Close();
    copy.Close();
    failureFlushed = false;
    const std::string header =
        "=== Updater " + std::string(kProgramVersion) + "; użytkownik: " + rtl::UserName() +
        "; uprawnienia administratora: " + (rtl::IsElevated() ? "tak" : "nie") +
        "; zainstalowana wersja: " +
        (InstallDir.empty() ? "-" : VersionOf(InstallDir + kVersionRecordName)) +
        "; nowa wersja: " +
        (InstallDir.empty() ? "-" : VersionOf(InstallDir + kUpdateDir + kControlName));
    const std::string where = "; instalacja: " + (InstallDir.empty() ? "-" : InstallDir);
    if (!CopyName().empty()) {
        copyName = CopyName();
        if (!Append(header + where)) {
            copyName.clear();
            copy.Close();
        }
    }
    if (InstallDir.empty()) {
        if (OwnWithoutInstallation && copyName.empty()) StartOwn(header + where);
        return;
    }
    if (Start(InstallDir + kRunLogName, header)) return;
    // A user without the right to change the installation still leaves a
    // record, in a place of their own.
    StartOwn(header + where);
}

void TRunLog::StartOwn(const std::string& Header) {
    const std::string own = UserRunLogName();
    if (own.empty()) return;
    rtl::ForceDirectories(own.substr(0, own.find_last_of('\\')));
    Start(own, Header);
}

bool TRunLog::Start(const std::string& Name, const std::string& Header) {
    // Written by an elevated run too: never through a link to another file.
    if (rtl::IsLink(Name)) return false;
    // Before the size is looked at, so that the older file is whole too.
    RepairFile(Name);
    try {
        bool rotate = false;
        if (rtl::FileExists(Name)) {
            rtl::TFileStream f(Name, rtl::fmOpenRead | rtl::fmShareDenyNone);
            rotate = f.Size() > kRotateAt;
        }
        if (rotate) {
            const std::string old = Name + ".1";
            rtl::RemoveFile(old);
            rtl::RenameFile(Name, old);
        }
    } catch (const std::exception&) {
        return false;
    }
    // Only this file: the administrator's got the header already.
    std::string other = std::exchange(copyName, std::string());
    fileName = Name;
    const bool ok = Append(Header);
    copyName = std::move(other);
    if (!ok) {
        fileName.clear();
        file.Close();
    }
    return ok;
}

std::string TRunLog::WriteAlsoTo(const std::string& File, unsigned long& Code) {
    Code = 0;
    CopyName().clear();
    if (File.empty()) return {};
    const std::string what = "Nie można zapisywać dziennika " + File;
    if (rtl::IsLink(File)) return what + ": plik jest dowiązaniem do innego pliku";
    if (rtl::DirectoryExists(File)) return what + ": to jest folder";
    const size_t slash = File.find_last_of('\\');
    unsigned long folderError = 0;
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = File.substr(0, slash);
        if (!rtl::DirectoryExists(folder) && !rtl::ForceDirectories(folder))
            folderError = rtl::LastSystemError();
    }
    if (rtl::FileExists(File)) {
        std::string bytes;
        if (ReadShared(File, bytes) && !LooksLikeRunLog(bytes))
            return what + ": plik nie jest dziennikiem programu aktualizującego (jego pierwszy "
                          "wiersz nie jest wpisem z datą i godziną); podaj nowy plik";
        RepairFile(File);
    }
    // Opened, and created where it is missing, as every line will be.
    if (!WhileShared([&] { return rtl::AppendFileShared(File, std::string()); })) {
        // A folder that could not be made tells more than its missing path.
        Code = rtl::LastSystemError();
        if (folderError && rtl::FileFaultOf(Code) == rtl::TFileFault::NotFound &&
            rtl::FileFaultOf(folderError) != rtl::TFileFault::Exists)
            Code = folderError;
        return what + " (" + FailureReason(Code) + ")";
    }
    CopyName() = File;
    return {};
}

void TRunLog::Failure(const std::string& File, const std::string& Text, unsigned long Code) {
    Line("Błąd: " + (File.empty() ? std::string() : File + ": ") + Text +
         (Code ? " [błąd systemu " + std::to_string(Code) + ": " + rtl::SystemErrorText(Code) + "]"
               : std::string()));
    // Why the run failed outlives a power loss in the undo that follows.
    if (!failureFlushed) {
        failureFlushed = true;
        Flush();
    }
}

void TRunLog::Outcome(TOutcome Result) {
    const TOutcomeRow& row = OutcomeRow(Result);
    Line("Wynik: " + std::string(row.LogText) + " (kod " + std::to_string(row.Code) + ")");
    Flush();
    HandOver(row.Code);
}

void TRunLog::Line(const std::string& Text) {
    Append(Text);
}

bool TRunLog::Append(const std::string& Text) {
    if (fileName.empty() && copyName.empty()) return false;
    std::string line =
        rtl::LocalTimestamp() + "\t" + std::to_string(rtl::ProcessId()) + "\t" + Text;
    // One record a line, whatever the text holds.
    for (char& c : line)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    line += "\r\n";
    // The record is a help, never a reason for the run to fail.
    bool ok = true;
    for (const auto& target : {std::pair{&fileName, &file}, std::pair{&copyName, &copy}}) {
        const std::string* name = target.first;
        auto* handle = target.second;
        if (name->empty()) continue;
        // Opened at the first line, as the first append would create it.
        if (!handle->IsOpen() && !WhileShared([&] { return handle->Open(*name); })) {
            ok = false;
            continue;
        }
        ok = WhileShared([&] { return handle->Append(line); }) && ok;
    }
    return ok;
}

void TRunLog::Flush() {
    for (const auto& target : {std::pair{&fileName, &file}, std::pair{&copyName, &copy}}) {
        const std::string* name = target.first;
        auto* handle = target.second;
        if (name->empty()) continue;
        if (FlushHook())
            FlushHook()(*name);
        else if (handle->IsOpen())
            WhileShared([&] { return handle->Flush(); });
        else
            WhileShared([&] { return rtl::FlushFile(*name); });
    }
}

void SetRunLogFlushHook(std::function<void(const std::string& File)> Hook) {
    FlushHook() = std::move(Hook);
}

size_t TRunLog::WholeEnd(const std::string& Bytes) {
    for (const auto& p : Pieces(Bytes))
        if (!p.Whole) return p.Begin;
    return Bytes.size();
}

bool TRunLog::Repair(const std::string& Bytes, size_t& From, std::string& Tail) {
    From = WholeEnd(Bytes);
    if (From == Bytes.size()) return false;
    Tail.clear();
    for (const auto& p : Pieces(Bytes))
        if (p.Begin >= From && p.Whole) Tail.append(Bytes, p.Begin, p.End - p.Begin);
    return true;
}

size_t TRunLog::EndOf(const std::string& File) {
    std::string text;
    if (!ReadShared(File, text)) return 0;
    // The next process cuts a run log back to its whole records before it
    // appends; anything else it leaves as it is.
    return LooksLikeRunLog(text) ? WholeEnd(text) : text.size();
}

void TRunLog::HandOutcomes(bool On) {
    HandingOutcomes() = On;
}

size_t TRunLog::HandedEnd(const std::string& InstallDir) {
    std::string bytes;
    ReadShared(InstallDir + kHandedOutcomeName, bytes);
    return bytes.size();
}

int TRunLog::HandedOutcome(const std::string& InstallDir, unsigned long Id, size_t From) {
    const std::string id = std::to_string(Id);
    int code = -1;
    // The last record of process Id in Bytes after From. A record is the
    // line after a line break, ended by CR LF ("\n<id> <code>\r\n" is
    // written at once), so that neither a record cut short nor the rest of
    // one whose start a power loss took ever counts.
    auto scan = [&](const std::string& Bytes) {
        for (size_t at = Bytes.find('\n', From); at != std::string::npos;) {
            const size_t end = Bytes.find('\n', at + 1);
            if (end == std::string::npos) break; // cut short
            std::string line = Bytes.substr(at + 1, end - at - 1);
            at = end;
            // Written whole, its line break is there too.
            if (line.empty() || line.back() != '\r') continue;
            line.pop_back();
            const size_t blank = line.find(' ');
            if (blank == std::string::npos || line.compare(0, blank, id) != 0) continue;
            const std::string n = line.substr(blank + 1);
            if (n.empty() || n.size() > 9 || !std::all_of(n.begin(), n.end(), IsDigit)) continue;
            code = std::stoi(n);
        }
    };
    const std::string name = InstallDir + kHandedOutcomeName;
    std::string bytes;
    ReadShared(name, bytes);
    if (bytes.size() >= From) {
        scan(bytes);
    } else {
        // Moved aside since: the records after From end the older file, the
        // new one holds the rest.
        std::string older;
        if (ReadShared(InstallDir + kOldHandedOutcomeName, older) && older.size() >= From) {
            scan(older);
            From = 0;
            scan(bytes);
        }
    }
    return code;
}

void TRunLog::HandOver(int Code) const {
    if (!HandingOutcomes() || installDir.empty()) return;
    const std::string name = installDir + kHandedOutcomeName;
    // Written by an elevated run: never through a link to another file.
    if (rtl::IsLink(name)) return;
    std::string bytes;
    if (ReadShared(name, bytes) && static_cast<int64_t>(bytes.size()) > kRotateHandedAt) {
        const std::string old = installDir + kOldHandedOutcomeName;
        rtl::RemoveFile(old);
        rtl::RenameFile(name, old);
    }
    const std::string record =
        "\n" + std::to_string(rtl::ProcessId()) + " " + std::to_string(Code) + "\r\n";
    if (!WhileShared([&] { return rtl::AppendFileShared(name, record); })) return;
    if (FlushHook())
        FlushHook()(name);
    else
        WhileShared([&] { return rtl::FlushFile(name); });
}

} // namespace upd
