// The headless backend: no windows; message boxes and colour dialogs are
// logged and answered from a script.
#include <deque>

#include "vcl/Backend.h"
#include "vcl/Forms.h"
#include "vcl/Headless.h"

namespace vcl {
namespace {

// Stands in for the window system by recording requests and replaying queued answers. One shared
// State holds everything: tests queue outcomes first, the dialog functions log each request and
// take the oldest answer, and the accessors expose the logs and counters. Close and session-end
// requests go straight to the form.
struct ColorAnswer {
    std::optional<TColor> result;
    std::optional<TColorDialog::CustomColorArray> custom;
};

struct State {
    std::deque<int> boxAnswers;
    std::vector<headless::MessageBoxRecord> boxes;
    std::deque<ColorAnswer> colorAnswers;
    std::vector<headless::ColorDialogRecord> colorDialogs;
    int terminateRequests = 0;
    int processMessagesCalls = 0;
    // Once set, stays set until Reset.
    bool terminated = false;
};

State& S() {
    static State s;
    return s;
}

} // namespace

namespace detail {

void BackendInitialize() {}
void BackendFinalize() {}
void SetApplicationTitle(const std::string&) {}
// Attaches no peer, so the form's Handle() stays nullptr.
void BuildForm(TForm&) {}
// Nothing arrives without windows: the loop ends at once.
void RunMessageLoop() {
    // Leaves terminateRequests alone, so that counter shows only PostTerminate calls.
    S().terminated = true;
}
void ProcessMessages() {
    ++S().processMessagesCalls;
}

void PostTerminate() {
    ++S().terminateRequests;
    S().terminated = true;
}

bool Terminated() {
    return S().terminated;
}

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    S().boxes.push_back({text, caption, flags});
    // The low four bits select the buttons; icon bits are masked off, so 0x10 gives 0.
    if (S().boxAnswers.empty()) return (flags & 0x0F) == mbOK ? idOK : idCancel;
    int id = S().boxAnswers.front();
    S().boxAnswers.pop_front();
    return id;
}

bool ExecuteColorDialog(TColor& color, TColorDialog::CustomColorArray& custom) {
    // Logged before the answer is applied, so the record keeps the colours the dialog opened with.
    S().colorDialogs.push_back({color, custom});
    if (S().colorAnswers.empty()) return false;
    ColorAnswer a = S().colorAnswers.front();
    S().colorAnswers.pop_front();
    // A cancel uses up its queue entry and leaves both arguments untouched, even if custom colours
    // were queued with it.
    if (!a.result) return false;
    color = *a.result;
    if (a.custom) custom = *a.custom;
    return true;
}

} // namespace detail

namespace headless {

void Reset() {
    Application().DestroyForms();
    Application().SetTitle("");
    Application().SetSilent(false);
    // Comes last, so that whatever is recorded while the forms are destroyed is cleared too.
    S() = State{};
}

void QueueMessageBoxAnswer(int id) {
    S().boxAnswers.push_back(id);
}
const std::vector<MessageBoxRecord>& MessageBoxes() {
    return S().boxes;
}

void QueueColorDialog(std::optional<TColor> result,
                      std::optional<TColorDialog::CustomColorArray> customColors) {
    S().colorAnswers.push_back({result, customColors});
}
const std::vector<ColorDialogRecord>& ColorDialogs() {
    return S().colorDialogs;
}

int TerminateRequests() {
    return S().terminateRequests;
}
int ProcessMessagesCalls() {
    return S().processMessagesCalls;
}

bool RequestClose(TForm& form) {
    return form.Close();
}

bool QueryEndSession(TForm& form) {
    // Only asks: unlike RequestClose, a yes does not hide the form.
    return form.CloseQuery();
}

} // namespace headless
} // namespace vcl
