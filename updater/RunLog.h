#pragma once
// The record of every run on disk, System\Updater.log below the install
// folder, for whoever has to find out later what happened: a header per
// run, every line the window's log shows and every failure, each with its
// time, and the outcome as the run's last line. UTF-8, one line a record:
// the time, the process id and the text, separated by tabs. Each line is one
// append, so that two copies running at once never mix inside a line, and
// the id tells their lines apart. Past 1 MiB the file becomes Updater.log.1
// (one older file is kept). A process that may not write there writes to
// the user's own %LOCALAPPDATA%\Quorvel\Updater.log instead. A log that
// cannot be written changes nothing else.
#include <string>

namespace upd {

// The log's name below the install folder, and the older one's.
extern const char* const kRunLogName;
extern const char* const kOldRunLogName;

// What the program's exit code tells whoever started it.
enum TExitCode : int {
    exInstalled = 0,    // the update was installed
    exNothingToDo = 1,  // no update waiting
    exFailedUndone = 2, // failed; the installation is as it was before
    exFailedLeft = 3,   // failed, not wholly undone; the next start finishes the undo
    exRefused = 4,      // refused: no administrator's rights, or no valid signature
    exWrongUse = 5,     // an unknown switch
    exBusy = 6,         // another update of the installation was running all along
};

// How a run ended, as its last log line and the program's exit code say.
enum class TOutcome {
    Installed,    // 0
    NothingToDo,  // 1
    Undone,       // 2: failed; every change was undone
    RefusedEarly, // 2: refused before any change
    Left,         // 3: failed; the next start finishes the undo
    Refused,      // 4: no administrator's rights, or no valid signature
    Interrupted,  // 3: the elevated copy ended in the middle; the next start finishes or undoes
    Busy,         // 6: another update was running; nothing changed
};
int ExitCodeOf(TOutcome Outcome);

class TRunLog {
public:
    // Starts a run's record below InstallDir (nothing when it is empty), or
    // in the user's own log where that cannot be written: rotates the file
    // when it is too long and writes the header.
    void Open(const std::string& InstallDir);
    bool IsOpen() const { return !fileName.empty(); }
    void Line(const std::string& Text);
    // A failure with the system's error code and text (0: none known).
    void Failure(const std::string& Text, unsigned long Code);
    void Outcome(TOutcome Result);

    // Where the lines of a process started from now on begin in the log File.
    static size_t EndOf(const std::string& File);
    // The exit code that process Id gave as its outcome in the log File
    // after From (what EndOf said before it started; process ids are used
    // again), or -1 when it wrote none there.
    static int OutcomeOf(const std::string& File, unsigned long Id, size_t From);

private:
    bool Start(const std::string& Name, const std::string& Header);
    bool Append(const std::string& Text);
    std::string fileName;
};

} // namespace upd
