#pragma once
// The headless backend: no windows. It keeps what a window would show and
// answers dialogs from a script, so that handlers run in native unit tests.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "vcl/Forms.h"

namespace vcl::headless {

struct MessageBoxRecord {
    std::string text, caption;
    unsigned flags = 0;
};

struct ColorDialogRecord {
    TColor initial = 0;                            // the colour it opened on
    TColorDialog::CustomColorArray customColors{}; // the custom colours it offered
};

// Frees every form, clears the title, logs, queues and counters.
void Reset();

// The answer to the next message box. With none queued a box answers idOK
// when it has only an OK button, else idCancel.
void QueueMessageBoxAnswer(int id);
const std::vector<MessageBoxRecord>& MessageBoxes();

// The outcome of the next colour dialog: a colour is an OK with that colour,
// nullopt a cancel. customColors is what the user left in the 16 slots
// (unchanged when not given). With nothing queued the dialog is cancelled.
void QueueColorDialog(std::optional<TColor> result,
                      std::optional<TColorDialog::CustomColorArray> customColors = std::nullopt);
const std::vector<ColorDialogRecord>& ColorDialogs();

int TerminateRequests();
int ProcessMessagesCalls();

// A close request from outside (close box, Alt+F4, WM_CLOSE): true when the
// form closed.
bool RequestClose(TForm& form);
// The system's query before logging off: the answer given (true = may end).
bool QueryEndSession(TForm& form);

} // namespace vcl::headless
