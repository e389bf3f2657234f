#pragma once
// The system window that shows a form, for calls that want an owner window;
// nullptr where there is none (the headless window layer).
namespace vcl {
class TForm;
}

void* FormWindowHandle(const vcl::TForm& Form);
