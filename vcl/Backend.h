#pragma once
// What the portable part of the window layer asks of a backend. Each backend
// (headless/, win32/) defines these once; CMake picks the backend.
#include <string>

#include "vcl/Dialogs.h"

namespace vcl {
class TForm;
}

namespace vcl::detail {

void BackendInitialize();
void BackendFinalize();
// The application title, which the taskbar shows for the program.
void SetApplicationTitle(const std::string& title);
// Creates the window of a form and its controls and attaches their peers.
void BuildForm(TForm& form);
// Handles messages until a termination request reaches the loop.
void RunMessageLoop();
void ProcessMessages();
void PostTerminate();
bool Terminated();
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags);
// On OK stores the chosen colour and the custom colours and returns true.
bool ExecuteColorDialog(TColor& color, TColorDialog::CustomColorArray& custom);

} // namespace vcl::detail
