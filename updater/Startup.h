#pragma once
// How the updater starts. Where the installation may be changed only with an
// administrator's rights, the program runs as two processes: the first, with
// the user's own rights, starts a copy of itself through the system's
// consent prompt and waits for it; the copy shows the window and installs;
// the first then starts Quorvel as the user, and only after an installation.
#include "updater/RunLog.h"

#include <string>
#include <vector>

namespace upd {

struct TStartOptions {
    bool Elevate = false;      // /elevate: the elevated copy even where it is not needed
    bool ElevatedCopy = false; // /elevated: started by a first copy, which starts Quorvel
    bool Silent = false;       // /silent: no window, no box; the exit code tells
    bool Start = false;        // /start: with /silent, start Quorvel after an installation
    bool Help = false;         // /?
    // /log="FILE": the run's log lines also go to FILE, made a full path
    // from the current folder.
    std::string LogFile = {};
    std::vector<std::string> Unknown = {};
    // The first wrong use, as the box and the log say it; empty: none.
    std::string Mistake = {};
};
// The switches of this start ('/' or '-', any case), as the system split
// the command line (CommandLineToArgvW: /log="C:\a b\x.log" arrives as
// /log=C:\a b\x.log).
TStartOptions ParseStartOptions(const std::vector<std::string>& Args);
// The short help on the switches and exit codes (/?), its codes made from
// the table of outcomes.
std::string HelpText();
// What ends a start before any work, and its exit code: /? (0), a wrong
// switch or an administrator's log (/log) that cannot be written (5: the
// reason in a box, and with /silent or in an elevated copy in the
// installation's log, where the first copy reads it); otherwise -1, and the
// administrator's log takes every line of the run from now on.
int EndBeforeWork(const TStartOptions& Options, const std::string& InstallDir);
// The options of this start: set once by the program's entry, before the
// window is made.
TStartOptions& StartOptions();

// Whether this start hands the work to an elevated copy of itself: work
// waits and this process may not change the installation (or /elevate).
bool UseElevatedCopy(const TStartOptions& Options, const std::string& InstallDir);
// The first copy's part: runs the elevated copy and waits for it; starts
// Quorvel, with this process's rights, only after an installation (with
// /silent, only with /start); says so when the user declined or the copy
// could not be started (in a box, and in the run log where it may write).
// Returns the elevated copy's exit code, or exRefused.
int RunElevatedCopy(const std::string& InstallDir);

// A run without a window (/silent): no window, no box, no message loop and
// no pause; the start-up recovery and check, then the update. Returns the
// exit code.
int RunSilently();

} // namespace upd
