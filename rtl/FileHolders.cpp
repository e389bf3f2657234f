// Who holds a file open: a test's hook when one is set, else the system's answer.
#include "rtl/FileHolders.h"

#include <utility>

namespace rtl {

namespace {
TFileHoldersHook& HoldersHook() {
    static TFileHoldersHook hook;
    return hook;
}
} // namespace

std::vector<TFileHolder> FileHolders(const std::string& Path) {
    if (HoldersHook()) return HoldersHook()(Path);
    return SystemFileHolders(Path);
}

TFileHoldersHook SetFileHoldersHook(TFileHoldersHook Hook) {
    return std::exchange(HoldersHook(), std::move(Hook));
}

} // namespace rtl
