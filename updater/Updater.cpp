// Updater: installs the update waiting below Quorvel's install folder.
#include "archive/ZLIBArchiveGlobals2.h"
#include "updater/mainFrm.h"
#include "vcl/Forms.h"

#include <exception>

int main() {
    try {
        // Built once before any checksum, read-only afterwards.
        zlb::CRC32Table();
        vcl::Application().Initialize();
        vcl::Application().SetTitle("Quorvel 4 updater");
        mainForm = vcl::Application().CreateForm<TmainForm>();
        vcl::Application().Run();
    } catch (const std::exception& e) {
        vcl::Application().ShowException(e);
    }
    // The program always ends with exit code 0.
    return 0;
}
