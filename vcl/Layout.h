#pragma once
// A window's layout as data: one table per form names every component with
// its kind, place and settings, and the handlers of its events by name. The
// form class binds its members and handlers to these names; each backend
// builds its window from the same table.
#include <string>
#include <vector>

#include "vcl/Graphics.h"

namespace vcl {

enum class TControlKind {
    Button,      // push button
    Memo,        // multi-line edit box
    Edit,        // single-line edit box
    Label,       // static text, takes no focus
    ColorDialog, // non-visual
    XPManifest,  // non-visual marker
    Component,   // any other non-visual component (bound by the form class)
};

enum class TPosition {
    Designed,     // at the table's left/top
    ScreenCenter, // centred on the screen when shown
};

struct TFontDesc {
    const char* name = nullptr; // nullptr: the parent's font
    int height = 0;             // negative: character height in pixels
};

struct TControlDesc {
    TControlKind kind = TControlKind::Component;
    const char* name = "";
    int left = 0, top = 0, width = 0, height = 0;
    const char* text = ""; // caption of buttons and labels, text of edit boxes
    TFontDesc font{};
    TColor color = clDefault;
    bool readOnly = false;
    bool enabled = true;
    int tabOrder = -1;       // -1: not a tab stop
    bool wordWrap = true;    // memo only
    bool scrollBars = false; // memo only: vertical scroll bar
    bool autoSize = true;    // label only: sized to its one-line caption when shown
    const char* onClick = nullptr;
    // Label only: the control it names. It stands just before that control
    // among the window's children, where a screen reader looks for a name.
    const char* focusControl = nullptr;
};

struct TFormDesc {
    const char* name = "";
    const char* caption = "";
    int clientWidth = 0, clientHeight = 0;
    TPosition position = TPosition::Designed;
    int left = 0, top = 0;
    // Fixed-size dialog frame, the only border the programs use.
    bool systemMenu = true; // false: no system menu and no close box
    TColor color = clBtnFace;
    TFontDesc font{"Tahoma", -11};
    const char* onCreate = nullptr;
    const char* onCloseQuery = nullptr;
    std::vector<TControlDesc> controls;

    const TControlDesc* Find(const std::string& name) const {
        for (const auto& c : controls)
            if (name == c.name) return &c;
        return nullptr;
    }
};

} // namespace vcl
