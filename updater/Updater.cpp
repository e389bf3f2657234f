// Updater: installs the update waiting below Quorvel's install folder.
#include "archive/ZLIBArchiveGlobals2.h"
#include "rtl/Exception.h"
#include "rtl/Process.h"
#include "updater/InstallDir.h"
#include "updater/Startup.h"
#include "updater/mainFrm.h"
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
        vcl::Application().Initialize();
        vcl::Application().SetTitle("Quorvel 4 updater");
        options = upd::ParseStartOptions(rtl::ProgramArguments());
        std::string installDir;
        bool known = true;
        try {
            installDir = GetInstallDir();
        } catch (const rtl::Exception&) {
            known = false; // the window shows the error, as always
        }
        if (known && upd::UseElevatedCopy(options, installDir)) {
            upd::RunElevatedCopy(installDir);
            return 0;
        }
        mainForm = vcl::Application().CreateForm<TmainForm>();
        vcl::Application().Run();
        code = mainForm->ExitCode();
    } catch (const std::exception& e) {
        vcl::Application().ShowException(e);
    }
    // Only an elevated copy tells what happened: its first copy starts
    // Quorvel after an installation. Started by hand, the program ends with 0.
    return options.ElevatedCopy ? code : 0;
}
