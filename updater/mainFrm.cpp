// The updater's window: its layout table and the handlers that start the run, install, and keep
// the window open while an update is half done.
#include "updater/mainFrm.h"

#include "rtl/Shell.h"
#include "updater/Startup.h"

TmainForm* mainForm = nullptr;

const vcl::TFormDesc mainFormLayout{
    .name = "mainForm",
    .caption = "Aktualizacja...",
    .clientWidth = 233,
    .clientHeight = 214,
    .position = vcl::TPosition::ScreenCenter,
    .systemMenu = false,
    .color = vcl::clBtnFace,
    .font = {"Tahoma", -11},
    .onCreate = "FormCreate",
    .onCloseQuery = "FormCloseQuery",
    .controls =
        {
            {.kind = vcl::TControlKind::Button,
             .name = "Button1",
             .left = 152,
             .top = 192,
             .width = 75,
             .height = 17,
             .text = "Aktualizuj!",
             .tabOrder = 0,
             .onClick = "Button1Click"},
            {.kind = vcl::TControlKind::Memo,
             .name = "lista",
             .left = 8,
             .top = 8,
             .width = 217,
             .height = 177,
             .text = upd::kWelcomeText,
             .font = {"Tahoma", -9},
             .color = vcl::clBtnFace,
             .readOnly = true,
             .tabOrder = 1,
             .wordWrap = true,
             .scrollBars = false},
            {.kind = vcl::TControlKind::Component, .name = "zlb"},
        },
};

TmainForm::TmainForm(rtl::TComponent* Owner) : vcl::TForm(Owner, mainFormLayout) {
    Bind("Button1", Button1);
    Bind("lista", lista);
    Bind("zlb", zlb);
    BindHandler("FormCreate", &TmainForm::FormCreate);
    BindHandler("Button1Click", &TmainForm::Button1Click);
    BindHandler("FormCloseQuery", &TmainForm::FormCloseQuery);
    const auto& options = upd::StartOptions();
    // Where a first copy waits for this one, that copy starts Quorvel, as the user.
    run = std::make_unique<upd::TUpdateRun>(
        static_cast<upd::TRunSink&>(*this), *zlb,
        upd::TRunOptions{.Silent = false, .StartProgram = !options.ElevatedCopy});
}

int TmainForm::LastExitCode = upd::exFailedUndone;

TmainForm::~TmainForm() {
    LastExitCode = ExitCode();
    run.reset();
    if (mainForm == this) mainForm = nullptr;
}

void TmainForm::Line(const std::string& Text) {
    lista->Lines().Add(Text);
}

void TmainForm::Pause(unsigned Milliseconds) {
    rtl::Sleep(Milliseconds);
}

void TmainForm::HandleMessages() {
    vcl::Application().ProcessMessages();
}

void TmainForm::Installing() {
    Button1->SetEnabled(false);
}

void* TmainForm::Window() {
    return Handle();
}

void TmainForm::FormCreate(rtl::TComponent*) {
    upd::TUpdateRun::TStart start;
    try {
        start = run->Start(lista->Lines().Items());
    } catch (...) {
        // The button would meet the same refusal.
        if (run->Stopped()) {
            Button1->SetEnabled(false);
            runState = TRunState::Failed;
        }
        throw;
    }
    switch (start) {
    case upd::TUpdateRun::TStart::Waiting:
        return;
    case upd::TUpdateRun::TStart::Busy:
        vcl::Application().MessageBox(upd::kAnotherRun, "STOP", vcl::mbOK | vcl::mbIconStop);
        break;
    case upd::TUpdateRun::TStart::NothingToDo:
    case upd::TUpdateRun::TStart::NoInstallation:
        vcl::Application().MessageBox("Brak plików aktulizacyjnych!", "STOP",
                                      vcl::mbOK | vcl::mbIconStop);
        break;
    }
    vcl::Application().Terminate();
}

void TmainForm::FormCloseQuery(rtl::TComponent*, bool& CanClose) {
    // Closing in the middle of an update would leave it half done; after a
    // failed run there is nothing left to protect.
    CanClose = runState == TRunState::Failed;
}

void TmainForm::Button1Click(rtl::TComponent*) {
    runState = TRunState::Running;
    upd::TUpdateRun::TResult result;
    try {
        result = run->Install();
    } catch (...) {
        // Files in use: once the user has closed their program, the button
        // tries again.
        if (run->MayRetry()) Button1->SetEnabled(true);
        if (run->Stopped()) Button1->SetEnabled(false);
        runState = TRunState::Failed;
        throw;
    }
    runState = TRunState::Done;
    if (result == upd::TUpdateRun::TResult::Gone) {
        Button1->SetEnabled(false);
        vcl::Application().MessageBox(upd::kUpdateGone, "STOP", vcl::mbOK | vcl::mbIconStop);
    }
    vcl::Application().Terminate();
}
