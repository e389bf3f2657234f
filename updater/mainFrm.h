#pragma once
// The updater's main window: a log, one button, and the archive component
// that unpacks the waiting update. The button runs the whole update.
#include "archive/ZLIBArchive2.h"
#include "updater/InstallLock.h"
#include "updater/RunLog.h"
#include "updater/Transaction.h"
#include "vcl/Controls.h"
#include "vcl/Forms.h"

#include <string>
#include <vector>

class TmainForm : public vcl::TForm {
public:
    explicit TmainForm(rtl::TComponent* Owner);
    // Ends the run's record with its outcome.
    ~TmainForm() override;

    // Published: bound by name from the layout.
    vcl::TButton* Button1 = nullptr;
    vcl::TMemo* lista = nullptr;
    zlb::TZLBArc2* zlb = nullptr;

    void FormCreate(rtl::TComponent* Sender);
    void Button1Click(rtl::TComponent* Sender);
    void FormCloseQuery(rtl::TComponent* Sender, bool& CanClose);

    const std::string& InstallDir() const { return installDir; }
    const std::string& UpdateDir() const { return updateDir; }
    const std::string& SystemDir() const { return systemDir; }
    // What became of the update, as the program's exit code tells it.
    int ExitCode() const { return upd::ExitCodeOf(outcome); }
    // The exit code of the last window destroyed.
    static int LastExitCode;
    // Whether the update waits for the button (for a run without a window).
    bool Ready() const { return runState == TRunState::Waiting && Button1->Enabled(); }

private:
    enum class TRunState { Waiting, Running, Failed, Done };

    void Log(const std::string& Line);
    // The run's own pauses between steps; a run without a window makes none.
    static void Pause(unsigned Milliseconds);
    // Takes the installation's lock, waiting as long as this kind of run
    // waits; false, with the reason logged, when another run keeps it.
    bool HoldInstallation();
    // Notes an error that leaves a handler in the run's record, with the
    // file that the failed step concerns.
    void LogFailure(const std::exception& E);
    void Install();
    void RecoverInterruptedRun();
    void CheckFreeSpace();
    void ExtractUpdate();
    void RemoveExtracted();
    void InstallFiles(upd::TUpdateTransaction& Run, const std::vector<upd::TPlannedFile>& Plan);
    void RecordVersion(upd::TUpdateTransaction& Run);
    std::string BackupDir() const { return systemDir + "UpdateBackup\\"; }

    std::string installDir;
    std::string updateDir;
    std::string systemDir;
    TRunState runState = TRunState::Waiting;
    upd::TOutcome outcome = upd::TOutcome::RefusedEarly;
    // The file the step under way concerns, as the run log names it: below
    // the update folder (Update.dat) or the install folder (Data\a.txt).
    std::string concerns;
    upd::TRunLog runLog;
    upd::TInstallLock installLock;
};

extern TmainForm* mainForm;

// The window's layout.
extern const vcl::TFormDesc mainFormLayout;

// Writes Value as "this" of the section "version" of Folder + Config\Version.ini
// in the general number format with the user's decimal separator.
void WriteVersion(const std::string& Folder, double Value);
// Writes Value unchanged as "ThisText" of the same section.
void WriteVersionText(const std::string& Folder, const std::string& Value);
