// Shell starts and pauses: a test's hook when one is set, else the system's.
#include "rtl/Shell.h"

#include <utility>

namespace rtl {

namespace {
// Being local to the function, the hook is built on first use, so it can be set at any point of
// startup. It starts empty, which tests false and means the system's service.
TShellOpenHook& ShellHook() {
    static TShellOpenHook hook;
    return hook;
}
TSleepHook& SleepHook() {
    static TSleepHook hook;
    return hook;
}
TShellOpenHook& DesktopHook() {
    static TShellOpenHook hook;
    return hook;
}
} // namespace

bool ShellOpenAsDesktopUser(const std::string& File) {
    // The hook type is shared with ShellOpen, so the window argument is filled with null here.
    if (DesktopHook()) return DesktopHook()(nullptr, File);
    return SystemShellOpenAsDesktopUser(File);
}

TShellOpenHook SetDesktopShellOpenHook(TShellOpenHook Hook) {
    // The old hook is moved out to the caller, who can pass it back to restore it.
    return std::exchange(DesktopHook(), std::move(Hook));
}

bool ShellOpen(void* Window, const std::string& File) {
    if (ShellHook()) return ShellHook()(Window, File);
    return SystemShellOpen(Window, File);
}

void Sleep(unsigned Milliseconds) {
    if (SleepHook()) return SleepHook()(Milliseconds);
    SystemSleep(Milliseconds);
}

TShellOpenHook SetShellOpenHook(TShellOpenHook Hook) {
    return std::exchange(ShellHook(), std::move(Hook));
}

TSleepHook SetSleepHook(TSleepHook Hook) {
    return std::exchange(SleepHook(), std::move(Hook));
}

} // namespace rtl
