#pragma once
// The record of every run on disk, System\Updater.log below the install
// folder, for whoever has to find out later what happened: a header per
// run, every line the window's log shows and every failure, each with its
// time, and the outcome as the run's last line. UTF-8, one line a record:
// the time, the process id and the text, separated by tabs. Each line is one
// append, so that two copies running at once never mix inside a line, and
// the id tells their lines apart. The file is kept open from Open to the
// end of the run (one open, not one a line), shared with every other
// reader, appender and rename. Past 1 MiB the file becomes Updater.log.1
// (one older file is kept). A process that may not write there writes to
// the user's own %LOCALAPPDATA%\Quorvel\Updater.log instead. With /log="FILE"
// every line also goes to FILE, the administrator's own log. A log that
// cannot be written changes nothing else.
//
// A power loss keeps only what reached the disk: the outcome line (and the
// first failure line) of a run are forced there, one flush each, not one a
// line. What the cache held may come back as a run of NUL bytes or a line
// cut short; the next start cuts the file back to its whole records before
// it appends, and whoever reads a log back skips such a tail.
#include "rtl/FileSys.h"
#include "updateformat/InstallLayout.h"

#include <functional>
#include <string>

namespace upd {

// What the program's exit code tells whoever started it.
enum TExitCode : int {
    exInstalled = 0,    // the update was installed
    exNothingToDo = 1,  // no update waiting
    exFailedUndone = 2, // failed; the installation is as it was before
    exFailedLeft = 3,   // failed, not wholly undone; the next start finishes the undo
    exRefused = 4,      // refused: no administrator's rights, or no valid signature
    exWrongUse = 5,     // an unknown switch, or a log file that cannot be written
    // Another update of the installation was running all along: try again
    // later. Windows' ERROR_INSTALL_ALREADY_RUNNING, which deployment tools
    // retry by themselves.
    exBusy = 1618,
    // A run without a window found no install folder in the registry: a
    // failure, never "nothing to do". Windows' ERROR_UNKNOWN_PRODUCT, which
    // deployment tools show as "only valid for products that are currently
    // installed".
    exNoInstallation = 1605,
};

// How a run ended, as its last log line and the program's exit code say.
enum class TOutcome {
    Installed,      // 0
    NothingToDo,    // 1
    Undone,         // 2: failed; every change was undone
    RefusedEarly,   // 2: refused before any change
    Left,           // 3: failed; the next start finishes the undo
    Refused,        // 4: no administrator's rights, or no valid signature
    Interrupted,    // 3: the elevated copy ended in the middle; the next start finishes or undoes
    Busy,           // 1618: another update was running; nothing changed
    WrongUse,       // 5: a wrong switch or a log file that cannot be written; nothing changed
    NoInstallation, // 1605: no install folder in the registry; nothing changed
};

// Every way a run ends, in one table: the exit code, the outcome line of
// the run log, and what the short help (/?) says of the code. Rows that
// share a code follow each other, and only the first says what it means.
struct TOutcomeRow {
    TOutcome Outcome;
    TExitCode Code;
    const char* LogText;  // "Wynik: LogText (kod Code)"
    const char* HelpText; // the help's words for Code; empty after the first row of a code
};
extern const TOutcomeRow kOutcomes[10];
const TOutcomeRow& OutcomeRow(TOutcome Outcome);
inline int ExitCodeOf(TOutcome Outcome) {
    return OutcomeRow(Outcome).Code;
}

class TRunLog {
public:
    // Starts a run's record below InstallDir (nothing there when it is
    // empty), or in the user's own log where that cannot be written: cuts a
    // damaged tail, rotates the file when it is too long and writes the
    // header. The administrator's log, where there is one, gets the header
    // too, with the install folder.
    void Open(const std::string& InstallDir);
    // Starts the record of a run that found no installation: in the
    // administrator's log, or else in the user's own.
    void OpenWithoutInstallation();
    bool IsOpen() const { return !fileName.empty() || !copyName.empty(); }
    void Line(const std::string& Text);
    // A failure: the file it concerns (as the user knows it: below the
    // install or update folder), what failed, and the system's error code
    // and text (0: none known). The first failure of a run is forced to
    // the disk.
    void Failure(const std::string& File, const std::string& Text, unsigned long Code);
    // The run's last line, forced to the disk.
    void Outcome(TOutcome Result);

    // Where the lines of a process started from now on begin in the log File
    // (before a damaged tail, which that process cuts away).
    static size_t EndOf(const std::string& File);

    // An elevated copy hands its outcome to the first copy, which waits for
    // it, as data: with HandOutcomes on, every outcome of a run below an
    // install folder is also appended, as a record "<process id> <exit
    // code>", to the folder's kHandedOutcomeName, and forced to the disk.
    // Past 64 KiB the file becomes kOldHandedOutcomeName.
    static void HandOutcomes(bool On);
    // Where the records of a process started from now on begin in the
    // handed outcomes below InstallDir.
    static size_t HandedEnd(const std::string& InstallDir);
    // The exit code that process Id handed over below InstallDir after From
    // (what HandedEnd said before it started; process ids are used again),
    // or -1 when it handed none. Only whole records count.
    static int HandedOutcome(const std::string& InstallDir, unsigned long Id, size_t From);

    // The administrator's own log (/log="FILE", a full path): makes its
    // folder, cuts a damaged tail and checks that it can be appended to. A
    // file that is there already must be a run log (or empty): an
    // elevated run appends to nothing else that a user named. Returns why
    // the file cannot be written (Code: the system's error, 0 when none),
    // or an empty text, and then every log opened later in this process
    // also writes to File. An empty File ends that.
    static std::string WriteAlsoTo(const std::string& File, unsigned long& Code);

    // Where the whole records of a log's Bytes end: the first byte of the
    // first run of NUL bytes or line cut short, or the size. A record is
    // whole when it ends with its line break (LF, with or without CR) and
    // holds no NUL byte; after a run of NUL bytes only a line that starts
    // as a record does (its local time) is one, not the rest of a line
    // whose start was lost.
    static size_t WholeEnd(const std::string& Bytes);
    // The log's Bytes cut back to their whole records: false when nothing
    // is damaged; otherwise From = WholeEnd and Tail = the whole records
    // after it, which replace everything from there on.
    static bool Repair(const std::string& Bytes, size_t& From, std::string& Tail);

private:
    bool Start(const std::string& Name, const std::string& Header);
    void OpenAt(const std::string& InstallDir, bool OwnWithoutInstallation);
    void StartOwn(const std::string& Header);
    bool Append(const std::string& Text);
    void HandOver(int Code) const;
    void Flush();
    std::string fileName;
    std::string copyName;
    std::string installDir;        // where the outcome is handed over; empty: nowhere
    rtl::TAppendHandle file, copy; // open while their names are set
    bool failureFlushed = false;
};

// Routes the run log's flushes to Hook instead, for tests (an empty hook
// restores the flush).
void SetRunLogFlushHook(std::function<void(const std::string& File)> Hook);

} // namespace upd
