#include "updater/InstallDir.h"

#include "rtl/Registry.h"

std::string GetInstallDir() {
    std::string result;
    rtl::TRegistry reg;
    reg.SetRootKey(rtl::TRootKey::LocalMachine);
    // A key that cannot be opened (no rights) simply holds no value.
    reg.OpenKey("Software\\Quorvel\\", true);
    if (reg.ValueExists("Path")) result = reg.ReadString("Path");
    if (!result.empty() && result.back() != '\\') result += '\\';
    reg.CloseKey();
    return result;
}
