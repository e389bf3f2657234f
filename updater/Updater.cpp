// Updater: installs the update waiting below Quorvel's install folder.
#include "archive/ZLIBArchiveGlobals2.h"
#include "rtl/Exception.h"
#include "rtl/Process.h"
#include "updater/InstallDir.h"
#include "updater/Startup.h"
#include "updater/mainFrm.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"

#include <exception>

int main() {
    // Before anything loads a DLL by name: none from the program's folder,
    // where anybody may have put one.
    rtl::RestrictDllSearch();
    auto& options = upd::StartOptions();
    int code = upd::exFailedUndone;
    try {
        // Built once before any checksum, read-only afterwards.
        zlb::CRC32Table();
        options = upd::ParseStartOptions(rtl::ProgramArguments());
        // An elevated copy's first copy waits for its outcome.
        upd::TRunLog::HandOutcomes(options.ElevatedCopy);
        vcl::Application().SetSilent(options.Silent);
        // A run without a window needs no desktop: nothing of the window
        // layer is prepared for it.
        if (!options.Silent) vcl::Application().Initialize();
        vcl::Application().SetTitle("Quorvel 4 updater");
        std::string installDir;
        bool known = true;
        try {
            installDir = GetInstallDir();
        } catch (const rtl::Exception&) {
            known = false; // the window shows the error, as always
        }
        // /?, a wrong switch, a log file of the administrator's that cannot
        // be written.
        if (const int early = upd::EndBeforeWork(options, installDir); early >= 0) return early;
        // Without an install folder a run without a window only reports it.
        if (known && !(options.Silent && installDir.empty()) &&
            upd::UseElevatedCopy(options, installDir)) {
            code = upd::RunElevatedCopy(installDir);
        } else if (options.Silent) {
            code = upd::RunSilently();
        } else {
            mainForm = vcl::Application().CreateForm<TmainForm>();
            vcl::Application().Run();
            code = TmainForm::LastExitCode;
        }
    } catch (const std::exception& e) {
        vcl::Application().ShowException(e);
    }
    // Started by hand, with its window, the program ends with 0; an elevated
    // copy tells its first copy, and a run without a window its caller.
    return options.ElevatedCopy || options.Silent ? code : 0;
}
