// Quorvel's key below HKEY_LOCAL_MACHINE read in the 32-bit view, and the install folder from it.
#include "updater/InstallDir.h"

#include "rtl/Registry.h"

std::string ReadQuorvelValue(const std::string& Name) {
    rtl::TRegistry reg;
    reg.SetRootKey(rtl::TRootKey::LocalMachine);
    // Read only, so that a user without administrator rights reads it too,
    // and in the 32-bit view, where the shipped program's installer wrote it
    // on a 64-bit Windows, whichever width this build has. A key that cannot
    // be opened simply holds no value.
    reg.SetView32(true);
    reg.OpenKeyReadOnly("Software\\Quorvel\\");
    return reg.ValueExists(Name) ? reg.ReadString(Name) : std::string();
}

std::string GetInstallDir() {
    std::string result = ReadQuorvelValue("Path");
    if (!result.empty() && result.back() != '\\') result += '\\';
    return result;
}
