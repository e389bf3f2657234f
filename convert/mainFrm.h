#pragma once
// The colour code tool's window: a button that opens the colour dialog and a
// read-only box that shows the chosen colour's code.
#include "vcl/Forms.h"

class TmainForm : public vcl::TForm {
public:
    explicit TmainForm(rtl::TComponent* owner);

    vcl::TButton* Button1 = nullptr;
    vcl::TColorDialog* cd1 = nullptr;
    vcl::TLabel* Label1 = nullptr;
    vcl::TEdit* eKolor = nullptr;
    vcl::TXPManifest* XPManifest1 = nullptr;
    vcl::TLabel* Label2 = nullptr;

    void Button1Click(rtl::TComponent* Sender);
};

extern TmainForm* mainForm;
