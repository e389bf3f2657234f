#pragma once
// The updater's main window: a log, one button, and the archive component
// that unpacks the waiting update. The window shows the update run (its
// lines, pauses and message handling) and answers its outcome; the run
// itself is updater/UpdateRun.
#include "archive/ZLIBArchive2.h"
#include "updater/UpdateRun.h"
#include "vcl/Controls.h"
#include "vcl/Forms.h"

#include <memory>
#include <string>

class TmainForm : public vcl::TForm, private upd::TRunSink {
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

    const std::string& InstallDir() const { return run->InstallDir(); }
    const std::string& UpdateDir() const { return run->UpdateDir(); }
    const std::string& SystemDir() const { return run->SystemDir(); }
    // What became of the update, as the program's exit code tells it.
    int ExitCode() const { return run->ExitCode(); }
    // The exit code of the last window destroyed.
    static int LastExitCode;
    // Whether the update waits for the button.
    bool Ready() const { return runState == TRunState::Waiting && Button1->Enabled(); }

private:
    enum class TRunState { Waiting, Running, Failed, Done };

    // What the run reports.
    void Line(const std::string& Text) override;
    void Pause(unsigned Milliseconds) override;
    void HandleMessages() override;
    void Installing() override;
    void* Window() override;

    TRunState runState = TRunState::Waiting;
    std::unique_ptr<upd::TUpdateRun> run;
};

extern TmainForm* mainForm;

// The window's layout.
extern const vcl::TFormDesc mainFormLayout;
