#include "updater/RunLog.h"

#include "rtl/FileStream.h"
#include "rtl/FileSys.h"
#include "rtl/IniFiles.h"
#include "rtl/Process.h"

namespace upd {

const char* const kRunLogName = "System\\Updater.log";
const char* const kOldRunLogName = "System\\Updater.log.1";

namespace {

// The file version of the program's version resource.
const char* const kProgramVersion = "1.0.0.0";
const int64_t kRotateAt = 1 << 20;

// "this (ThisText)" of the version section of an INI file, or "-".
std::string VersionOf(const std::string& file) {
    if (!rtl::FileExists(file)) return "-";
    rtl::TIniFile ini(file);
    return ini.ReadString("version", "this", "-") + " (" +
           ini.ReadString("version", "ThisText", "-") + ")";
}

// The user's own run log, for a process that may not write the installation's.
std::string UserRunLogName() {
    const std::string folder = rtl::LocalAppDataFolder();
    return folder.empty() ? std::string() : folder + "\\Quorvel\\Updater.log";
}

} // namespace

int ExitCodeOf(TOutcome Outcome) {
    switch (Outcome) {
    case TOutcome::Installed:
        return exInstalled;
    case TOutcome::NothingToDo:
        return exNothingToDo;
    case TOutcome::Undone:
    case TOutcome::RefusedEarly:
        return exFailedUndone;
    case TOutcome::Left:
        return exFailedLeft;
    case TOutcome::Refused:
        return exRefused;
    case TOutcome::Interrupted:
        return exFailedLeft;
    case TOutcome::Busy:
        return exBusy;
    }
    return exFailedUndone;
}

void TRunLog::Open(const std::string& InstallDir) {
    fileName.clear();
    if (InstallDir.empty()) return;
    const std::string system = InstallDir + "System\\";
    const std::string header =
        "=== Updater " + std::string(kProgramVersion) + "; użytkownik: " + rtl::UserName() +
        "; uprawnienia administratora: " + (rtl::IsElevated() ? "tak" : "nie") +
        "; zainstalowana wersja: " + VersionOf(system + "Config\\Version.ini") +
        "; nowa wersja: " + VersionOf(system + "UpdateFiles\\ControlFile.ini");
    if (Start(InstallDir + kRunLogName, header)) return;
    // A user without the right to change the installation still leaves a
    // record, in a place of their own.
    const std::string own = UserRunLogName();
    if (own.empty()) return;
    rtl::ForceDirectories(own.substr(0, own.find_last_of('\\')));
    Start(own, header + "; instalacja: " + InstallDir);
}

bool TRunLog::Start(const std::string& Name, const std::string& Header) {
    // Written by an elevated run too: never through a link to another file.
    if (rtl::IsLink(Name)) return false;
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
    fileName = Name;
    if (Append(Header)) return true;
    fileName.clear();
    return false;
}

void TRunLog::Failure(const std::string& Text, unsigned long Code) {
    Line("Błąd: " + Text +
         (Code ? " [błąd systemu " + std::to_string(Code) + ": " + rtl::SystemErrorText(Code) + "]"
               : std::string()));
}

void TRunLog::Outcome(TOutcome Result) {
    const char* text = "";
    switch (Result) {
    case TOutcome::Installed:
        text = "zainstalowano aktualizację";
        break;
    case TOutcome::NothingToDo:
        text = "brak aktualizacji, nic do zrobienia";
        break;
    case TOutcome::Undone:
        text = "niepowodzenie, przywrócono poprzednią wersję";
        break;
    case TOutcome::RefusedEarly:
        text = "odmowa przed jakąkolwiek zmianą, instalacja bez zmian";
        break;
    case TOutcome::Left:
        text = "niepowodzenie, nie wszystko przywrócono; dokończy to następne uruchomienie";
        break;
    case TOutcome::Refused:
        text = "odmowa (brak uprawnień administratora lub ważnego podpisu producenta), niczego "
               "nie zmieniono";
        break;
    case TOutcome::Interrupted:
        text = "aktualizacja przerwana; dokończy ją lub wycofa następne uruchomienie";
        break;
    case TOutcome::Busy:
        text = "trwa inna aktualizacja, niczego nie zmieniono";
        break;
    }
    Line("Wynik: " + std::string(text) + " (kod " + std::to_string(ExitCodeOf(Result)) + ")");
}

void TRunLog::Line(const std::string& Text) {
    Append(Text);
}

bool TRunLog::Append(const std::string& Text) {
    if (fileName.empty()) return false;
    std::string line =
        rtl::LocalTimestamp() + "\t" + std::to_string(rtl::ProcessId()) + "\t" + Text;
    // One record a line, whatever the text holds.
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    line += "\r\n";
    // The record is a help, never a reason for the run to fail.
    return rtl::AppendFileShared(fileName, line);
}

size_t TRunLog::EndOf(const std::string& File) {
    std::string text;
    return rtl::ReadFileBytes(File, text) ? text.size() : 0;
}

int TRunLog::OutcomeOf(const std::string& File, unsigned long Id, size_t From) {
    std::string text;
    if (!rtl::ReadFileBytes(File, text)) text.clear();
    if (text.size() >= From) {
        text.erase(0, From);
    } else {
        // Moved aside since (Start): the lines after From end the older log.
        std::string older;
        if (rtl::ReadFileBytes(File + ".1", older) && older.size() >= From)
            text = older.substr(From) + text;
    }
    const std::string id = "\t" + std::to_string(Id) + "\tWynik: ";
    int code = -1;
    for (size_t at = 0; (at = text.find(id, at)) != std::string::npos; at += id.size()) {
        // "... (kod N)" closes the line.
        const size_t end = text.find("\r\n", at);
        const size_t kod = text.rfind("(kod ", end);
        if (end == std::string::npos || kod == std::string::npos || kod < at) continue;
        const std::string n = text.substr(kod + 5, end - kod - 6);
        if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') code = n[0] - '0';
    }
    return code;
}

} // namespace upd
