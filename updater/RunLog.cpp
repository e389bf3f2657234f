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
    }
    return exFailedUndone;
}

void TRunLog::Open(const std::string& InstallDir) {
    fileName.clear();
    if (InstallDir.empty()) return;
    const std::string name = InstallDir + kRunLogName;
    // Written by an elevated run too: never through a link to another file.
    if (rtl::IsLink(name)) return;
    try {
        bool rotate = false;
        if (rtl::FileExists(name)) {
            rtl::TFileStream f(name, rtl::fmOpenRead | rtl::fmShareDenyNone);
            rotate = f.Size() > kRotateAt;
        }
        if (rotate) {
            rtl::RemoveFile(InstallDir + kOldRunLogName);
            rtl::RenameFile(name, InstallDir + kOldRunLogName);
        }
    } catch (const std::exception&) {
        return;
    }
    fileName = name;
    const std::string system = InstallDir + "System\\";
    Line("=== Updater " + std::string(kProgramVersion) + "; użytkownik: " + rtl::UserName() +
         "; uprawnienia administratora: " + (rtl::IsElevated() ? "tak" : "nie") +
         "; zainstalowana wersja: " + VersionOf(system + "Config\\Version.ini") +
         "; nowa wersja: " + VersionOf(system + "UpdateFiles\\ControlFile.ini"));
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
    }
    Line("Wynik: " + std::string(text) + " (kod " + std::to_string(ExitCodeOf(Result)) + ")");
}

void TRunLog::Line(const std::string& Text) {
    if (fileName.empty()) return;
    std::string line = rtl::LocalTimestamp() + "\t" + Text;
    // One record a line, whatever the text holds.
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    line += "\r\n";
    try {
        const bool exists = rtl::FileExists(fileName);
        rtl::TFileStream f(fileName,
                           exists ? rtl::fmOpenWrite | rtl::fmShareDenyWrite : rtl::fmCreate);
        f.Seek(0, rtl::TSeekOrigin::soEnd);
        f.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
    } catch (const std::exception&) {
        // The record is a help, never a reason for the run to fail.
    }
}

} // namespace upd
