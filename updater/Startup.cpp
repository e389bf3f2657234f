#include "updater/Startup.h"

#include "rtl/FileSys.h"
#include "rtl/Process.h"
#include "rtl/Shell.h"
#include "updater/Transaction.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"

#include <cctype>

namespace upd {

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* const kTitle = "Quorvel 4 updater";

} // namespace

TStartOptions ParseStartOptions(const std::vector<std::string>& Args) {
    TStartOptions o;
    for (const auto& a : Args) {
        if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) continue;
        const std::string name = Lower(a.substr(1));
        if (name == "elevate")
            o.Elevate = true;
        else if (name == "elevated")
            o.ElevatedCopy = true;
    }
    return o;
}

TStartOptions& StartOptions() {
    static TStartOptions options;
    return options;
}

bool WorkWaiting(const std::string& InstallDir) {
    const std::string system = InstallDir + "System\\", update = system + "UpdateFiles\\";
    return (rtl::FileExists(update + "Update.dat") &&
            rtl::FileExists(update + "ControlFile.ini")) ||
           rtl::FileExists(TUpdateTransaction::JournalName(system + "UpdateBackup\\"));
}

bool UseElevatedCopy(const TStartOptions& Options, const std::string& InstallDir) {
    if (Options.ElevatedCopy || !WorkWaiting(InstallDir)) return false;
    if (Options.Elevate) return true;
    // Elevated already, a second prompt would change nothing.
    if (rtl::IsElevated()) return false;
    const std::string system = InstallDir + "System\\";
    return !(rtl::MayChangeFolder(InstallDir.empty() ? "." : InstallDir) &&
             rtl::MayChangeFolder(system) && rtl::MayChangeFolder(system + "UpdateFiles\\"));
}

int RunElevatedCopy(const std::string& InstallDir) {
    const auto run = rtl::RunElevated(rtl::ProgramFileName(), "/elevated");
    switch (run.Result) {
    case rtl::TElevation::Ended:
        if (run.ExitCode == exInstalled) rtl::ShellOpen(nullptr, InstallDir + "Quorvel.exe");
        return static_cast<int>(run.ExitCode);
    case rtl::TElevation::Declined:
        vcl::Application().MessageBox(
            "Aktualizacja wymaga uprawnień administratora. Niczego nie zmieniono.", kTitle,
            vcl::mbOK | vcl::mbIconStop);
        break;
    case rtl::TElevation::Failed:
        vcl::Application().MessageBox(
            "Nie udało się uruchomić aktualizacji z uprawnieniami administratora (" +
                FailureReason(run.Error) + "). Niczego nie zmieniono.",
            kTitle, vcl::mbOK | vcl::mbIconStop);
        break;
    }
    return exRefused;
}

void StartQuorvel(void* Window, const std::string& InstallDir) {
    if (StartOptions().ElevatedCopy) return; // the first copy starts it, as the user
    const std::string exe = InstallDir + "Quorvel.exe";
    if (rtl::IsElevated() && rtl::ShellOpenAsDesktopUser(exe)) return;
    rtl::ShellOpen(Window, exe);
}

} // namespace upd
