#pragma once
// How the updater starts. Where the installation may be changed only with an
// administrator's rights, the program runs as two processes: the first, with
// the user's own rights, starts a copy of itself through the system's
// consent prompt and waits for it; the copy shows the window and installs;
// the first then starts Quorvel as the user, and only after an installation.
#include <string>
#include <vector>

namespace upd {

// What the program's exit code tells whoever started it.
enum TExitCode : int {
    exInstalled = 0,    // the update was installed
    exNothingToDo = 1,  // no update waiting
    exFailedUndone = 2, // failed; the installation is as it was before
    exFailedLeft = 3,   // failed, not wholly undone; the next start finishes the undo
    exRefused = 4,      // refused: no administrator's rights
};

struct TStartOptions {
    bool Elevate = false;      // /elevate: the elevated copy even where it is not needed
    bool ElevatedCopy = false; // /elevated: started by a first copy, which starts Quorvel
};
// The switches of this start ('/' or '-', any case); others are ignored.
TStartOptions ParseStartOptions(const std::vector<std::string>& Args);
// The options of this start: set once by the program's entry, before the
// window is made.
TStartOptions& StartOptions();

// Whether an update or the journal of an interrupted run waits below the
// install folder: both need the right to change the installation.
bool WorkWaiting(const std::string& InstallDir);
// Whether this start hands the work to an elevated copy of itself: work
// waits and this process may not change the installation (or /elevate).
bool UseElevatedCopy(const TStartOptions& Options, const std::string& InstallDir);
// The first copy's part: runs the elevated copy and waits for it; starts
// Quorvel, with this process's rights, only after an installation; says so
// when the user declined or the copy could not be started. Returns the
// elevated copy's exit code, or exRefused.
int RunElevatedCopy(const std::string& InstallDir);

// Starts Quorvel once an installation is complete. An elevated process
// that no first copy waits for hands the start to the desktop's shell, so
// that Quorvel runs as the user who owns the desktop.
void StartQuorvel(void* Window, const std::string& InstallDir);

} // namespace upd
