#pragma once
// The update run, apart from whoever shows it: the installation's lock, the
// recovery of an interrupted run, the extraction, the checks, the moves, the
// version record, the clean-up, the start of Quorvel and the outcome. It
// reports every line, pause and message-handling point to its driver (the
// window shows them; a run without a window makes no pause and handles no
// messages) and writes the run log itself.
#include "archive/ZLIBArchive2.h"
#include "updateformat/InstallLayout.h"
#include "updater/InstallLock.h"
#include "updater/RunLog.h"
#include "updater/Transaction.h"

#include <string>
#include <vector>

namespace upd {

// The text the window's log starts with; a run without a window records the
// same lines.
inline constexpr const char* kWelcomeText = "Upewnij się że Quorvel jest wyłączony, a \n"
                                            "następnie kliknij aktualizuj!\n"
                                            "---------------------------";
// Why a run ends without a change, as the log and a box say it: another run
// keeps the installation; another run installed or removed the update since
// the window opened.
inline constexpr const char* kAnotherRun =
    "Trwa już inna aktualizacja programu Quorvel. Spróbuj ponownie, gdy się zakończy.";
inline constexpr const char* kUpdateGone =
    "Aktualizacja nie czeka już na instalację: w międzyczasie zainstalowało ją lub usunęło "
    "inne uruchomienie programu. Niczego nie zmieniono.";
// The registry value that names the install folder, as failure lines name it.
inline constexpr const char* kInstallDirValue = "HKEY_LOCAL_MACHINE\\Software\\Quorvel\\Path";

// Whether an update waits in the update folder: its archive and its control
// file are there.
bool UpdateWaiting(const std::string& UpdateDir);
// Whether an update or the journal of an interrupted run waits below the
// install folder: both need the right to change the installation.
bool WorkWaiting(const std::string& InstallDir);

// Why the shell did not start Quorvel's program Exe (Code: the system's
// error), as the run log says it.
std::string QuorvelNotStarted(const std::string& Exe, unsigned long Code);

// Whoever drives a run.
class TRunSink {
public:
    virtual ~TRunSink() = default;
    // A line of the run, as the window's log shows it (the run log gets it
    // from the run).
    virtual void Line(const std::string& Text) = 0;
    // The run's own pause between two steps.
    virtual void Pause(unsigned Milliseconds) = 0;
    // A point where the window handles the messages waiting.
    virtual void HandleMessages() = 0;
    // A wait inside a step (a brief hold retried, another run waited for):
    // the window goes on answering meanwhile.
    void Wait(unsigned Milliseconds);
    // The installation is about to begin (the window's button goes grey).
    virtual void Installing() {}
    // The window that owns what the shell may show; none without one.
    virtual void* Window() { return nullptr; }
};

struct TRunOptions {
    // No window: the long wait for another run, and no install folder is a
    // failure of its own.
    bool Silent = false;
    // Start Quorvel after an installation (not where a first copy does).
    bool StartProgram = true;
};

class TUpdateRun {
public:
    TUpdateRun(TRunSink& Sink, zlb::TZLBArc2& Archive, TRunOptions Options);
    // Ends the run's record with its outcome.
    ~TUpdateRun();
    TUpdateRun(const TUpdateRun&) = delete;
    TUpdateRun& operator=(const TUpdateRun&) = delete;

    enum class TStart {
        Waiting,       // an update waits (a run without a window holds the lock now)
        NothingToDo,   // no update waiting
        Busy,          // another run keeps the installation
        NoInstallation // a run without a window found no install folder
    };
    // Reads the install folder, starts the run log with the driver's first
    // lines, finishes or undoes an interrupted run and tells whether an
    // update waits. A failure is logged and raised.
    TStart Start(const std::vector<std::string>& FirstLines);

    enum class TResult { Installed, Gone };
    // Installs the waiting update (Gone: another run installed or removed it
    // meanwhile, nothing changed). A failure is logged and raised, after
    // every change was undone, or with what could not be.
    TResult Install();

    // A failure at the start that leaves nothing to be tried: the lock could
    // not be taken, or an interrupted run could not be put right.
    bool Stopped() const { return stopped; }
    // The last failure was files in use: the same update may be tried again.
    bool MayRetry() const { return mayRetry; }
    TOutcome Outcome() const { return outcome; }
    int ExitCode() const { return ExitCodeOf(outcome); }

    const std::string& InstallDir() const { return installDir; }
    const std::string& SystemDir() const { return systemDir; }
    const std::string& UpdateDir() const { return updateDir; }

private:
    void Log(const std::string& Line);
    // A failure in the run log, with the file its step named (TStepFailed).
    void LogFailure(const std::exception& E);
    // Each step below names the file it concerns in its failures.
    TStart FindWork(const std::vector<std::string>& FirstLines);
    bool HoldInstallation();
    bool TakeLock();
    void RecoverInterruptedRun();
    void Recover();
    void NoInstallFolder(const std::string& Why);
    void InstallUpdate();
    void CheckFreeSpace();
    void ExtractUpdate();
    void RemoveExtracted();
    void InstallFiles(TUpdateTransaction& Run, const std::vector<TPlannedFile>& Plan);
    void RecordVersion(TUpdateTransaction& Run);
    void StartQuorvel();
    std::string BackupDir() const { return installDir + kBackupDir; }

    TRunSink& sink;
    zlb::TZLBArc2& zlb;
    TRunOptions options;
    std::string installDir, systemDir, updateDir;
    TOutcome outcome = TOutcome::RefusedEarly;
    bool stopped = false;
    bool mayRetry = false;
    TRunLog runLog;
    TInstallLock installLock;
};

} // namespace upd
