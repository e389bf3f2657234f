#pragma once
// Starting a program through the shell, and pausing the thread. Both can be
// replaced by a hook so that tests neither start programs nor wait.
#include <functional>
#include <string>

namespace rtl {

// Opens File with the shell's "open" verb in a normal window, no parameters
// and no working folder; Window owns any message the shell shows. True when
// the shell accepted the request.
bool ShellOpen(void* Window, const std::string& File);
// Opens File through the desktop's shell, which runs it with the rights of
// the user who owns the desktop, also from an elevated process. False when
// that route is not available (no desktop shell) or the shell refused.
bool ShellOpenAsDesktopUser(const std::string& File);
// Blocks the thread for Milliseconds; no messages are handled meanwhile.
void Sleep(unsigned Milliseconds);

using TShellOpenHook = std::function<bool(void* Window, const std::string& File)>;
using TSleepHook = std::function<void(unsigned Milliseconds)>;
// Routes the calls to Hook instead (an empty hook restores the system's
// service); returns the hook that was set before.
TShellOpenHook SetShellOpenHook(TShellOpenHook Hook);
TSleepHook SetSleepHook(TSleepHook Hook);
// For ShellOpenAsDesktopUser; the hook gets no window.
TShellOpenHook SetDesktopShellOpenHook(TShellOpenHook Hook);

// The system's services themselves (one backend per platform).
bool SystemShellOpen(void* Window, const std::string& File);
void SystemSleep(unsigned Milliseconds);
bool SystemShellOpenAsDesktopUser(const std::string& File);

} // namespace rtl
