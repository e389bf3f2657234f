// The window layer's portable part on the headless backend: binding a form to
// its layout, handler dispatch with the error display, close requests, the
// colour dialog's state.
#include <gtest/gtest.h>

#include <stdexcept>

#include "rtl/Exception.h"
#include "vcl/Forms.h"
#include "vcl/Headless.h"

namespace {

using namespace vcl;

// Both test forms and the wrong-kind form lay themselves out from this one table, so a change here
// shifts the numbers checked below. Four entries give three controls: the colour dialog is bound
// like the others but is not counted in Controls().
const TFormDesc kLayout{
    .name = "testForm",
    .caption = "Próba",
    .clientWidth = 200,
    .clientHeight = 100,
    .position = TPosition::ScreenCenter,
    .systemMenu = false,
    .onCreate = "FormCreate",
    .onCloseQuery = "FormCloseQuery",
    .controls =
        {
            {.kind = TControlKind::Button,
             .name = "Button1",
             .left = 10,
             .top = 70,
             .width = 75,
             .height = 17,
             .text = "Zrób",
             .tabOrder = 0,
             .onClick = "Button1Click"},
            {.kind = TControlKind::Memo,
             .name = "log",
             .left = 8,
             .top = 8,
             .width = 180,
             .height = 50,
             .text = "pierwsza \ndruga",
             .font = {"Tahoma", -9},
             .color = clBtnFace,
             .readOnly = true,
             .tabOrder = 1},
            {.kind = TControlKind::Label, .name = "Extra", .text = "x", .enabled = false},
            {.kind = TControlKind::ColorDialog, .name = "cd"},
        },
};

class TTestForm : public TForm {
public:
    // The strings must match the layout's control names and its onCreate, onClick and onCloseQuery
    // values, because names are all that ties the table to these members.
    explicit TTestForm(rtl::TComponent* owner) : TForm(owner, kLayout) {
        Bind("Button1", Button1);
        Bind("log", log);
        Bind("cd", cd);
        BindHandler("FormCreate", &TTestForm::FormCreate);
        BindHandler("Button1Click", &TTestForm::Button1Click);
        BindHandler("FormCloseQuery", &TTestForm::FormCloseQuery);
    }
    TButton* Button1 = nullptr;
    TMemo* log = nullptr;
    TColorDialog* cd = nullptr;

    // Static because FormCreate runs inside CreateForm, before a test holds a pointer to the form.
    // The values outlive a form, so SetUp resets them.
    static inline bool failCreate = false;
    static inline int creates = 0;
    bool allowClose = false;
    bool failCloseQuery = false;
    int clicks = 0;

    // The count goes up before the throw, so a failed creation is counted too.
    void FormCreate(rtl::TComponent* sender) {
        ++creates;
        EXPECT_EQ(sender, this);
        // Every member exists when creation runs.
        EXPECT_NE(Button1, nullptr);
        EXPECT_NE(log, nullptr);
        if (failCreate) throw rtl::Exception("Invalid data type for 'Path'");
    }
    // Both effects come before the throw, so a test can tell that the handler ran although each
    // click ends in an error.
    void Button1Click(rtl::TComponent*) {
        ++clicks;
        log->Lines().Add("klik");
        throw rtl::Exception("Błąd zapisu: ż");
    }
    // The throw leaves canClose unwritten, so allowClose has no say while failCloseQuery is set.
    // The error is a plain standard exception, unlike those of the other handlers.
    void FormCloseQuery(rtl::TComponent*, bool& canClose) {
        if (failCloseQuery) throw std::runtime_error("boom");
        canClose = allowClose;
    }
};

class VclForms : public ::testing::Test {
protected:
    void SetUp() override {
        headless::Reset();
        TTestForm::failCreate = false;
        TTestForm::creates = 0;
        // Error boxes take their caption from this title, which the creation test checks.
        Application().SetTitle("Tytuł");
    }
    void TearDown() override { headless::Reset(); }
};

// A period is added when the last byte is greater than '.', which is 46. An empty message stays
// empty. The final byte of "ł" in UTF-8 is 0x82: 130 unsigned gets the period, while as a signed
// char it would be -126 and get none.
TEST(VclExceptionText, PeriodRule) {
    struct Case {
        std::string message, shown;
    } cases[] = {
        {"", ""},
        {"Done.", "Done."},
        {"Stream read error", "Stream read error."},
        {"Uwaga!", "Uwaga!"},  // '!' is below '.'
        {"(a)", "(a)"},        // ')' is below '.'
        {"a-", "a-"},          // '-' is below '.'
        {"C:\\x/", "C:\\x/."}, // '/' is above '.'
        {"1", "1."},
        {"Zakończono: ł", "Zakończono: ł."}, // a byte above 127 compares unsigned
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TApplication::ExceptionText(rtl::Exception(c.message)), c.shown) << c.message;
        EXPECT_EQ(TApplication::ExceptionText(std::runtime_error(c.message)), c.shown) << c.message;
    }
}

TEST_F(VclForms, CreationBindsLayoutAndRunsCreateOnce) {
    auto* f = Application().CreateForm<TTestForm>();
    EXPECT_EQ(Application().MainForm(), f);
    EXPECT_EQ(TTestForm::creates, 1);
    EXPECT_EQ(f->Caption(), "Próba");
    EXPECT_EQ(f->Button1->Caption(), "Zrób");
    EXPECT_EQ(f->Button1->Left(), 10);
    EXPECT_EQ(f->Button1->TabOrder(), 0);
    EXPECT_EQ(f->log->Font().height, -9);
    EXPECT_TRUE(f->log->ReadOnly());
    // The text "pierwsza \ndruga" splits at the line feed into two lines, with the space before it
    // kept. GetText joins them with CR LF and puts no break after the last.
    ASSERT_EQ(f->log->Lines().Count(), 2);
    EXPECT_EQ(f->log->Lines()[0], "pierwsza ");
    EXPECT_EQ(f->log->GetText(), "pierwsza \r\ndruga");
    // The unbound label is still part of the window, in table order.
    ASSERT_EQ(f->Controls().size(), 3u);
    auto* extra = f->FindControl("Extra");
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->Kind(), TControlKind::Label);
    EXPECT_FALSE(extra->Enabled());
    EXPECT_FALSE(f->Visible());
    // The run frees the form, so f and the pointers taken from it must not be used after this
    // call.
    Application().Run();
    EXPECT_TRUE(Application().Terminated());
    EXPECT_EQ(Application().MainForm(), nullptr); // freed at the end of the run
}

// The exception from FormCreate does not leave CreateForm: it becomes one message box, and the
// caller still gets the form.
TEST_F(VclForms, ErrorInCreationIsShownAndCreationCompletes) {
    TTestForm::failCreate = true;
    auto* f = Application().CreateForm<TTestForm>();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    const auto& box = headless::MessageBoxes()[0];
    EXPECT_EQ(box.text, "Invalid data type for 'Path'"); // a quote is below "."
    EXPECT_EQ(box.caption, "Tytuł");
    EXPECT_EQ(box.flags, 0x10u);
    EXPECT_FALSE(Application().Terminated());
}

TEST_F(VclForms, ClickRunsHandlerShowsErrorAndGoesOn) {
    auto* f = Application().CreateForm<TTestForm>();
    f->Button1->Click();
    f->Button1->Click();
    EXPECT_EQ(f->clicks, 2);
    // The layout's two lines plus one "klik" for each of the two clicks.
    EXPECT_EQ(f->log->Lines().Count(), 4);
    ASSERT_EQ(headless::MessageBoxes().size(), 2u);
    EXPECT_EQ(headless::MessageBoxes()[1].text, "Błąd zapisu: ż.");
    f->Button1->SetEnabled(false);
    f->Button1->Click(); // a disabled button cannot be pressed
    EXPECT_EQ(f->clicks, 2);
}

TEST_F(VclForms, CloseRequestsAskTheHandler) {
    auto* f = Application().CreateForm<TTestForm>();
    f->Show();
    EXPECT_FALSE(headless::RequestClose(*f));
    EXPECT_FALSE(headless::QueryEndSession(*f));
    EXPECT_TRUE(f->Visible());
    EXPECT_EQ(headless::TerminateRequests(), 0);

    // allowClose is set as well, so the refusal can only come from the exception.
    f->failCloseQuery = true; // an error is shown and counts as a refusal
    f->allowClose = true;
    EXPECT_FALSE(headless::RequestClose(*f));
    // A single box also shows that the two plain refusals above displayed nothing.
    ASSERT_EQ(headless::MessageBoxes().size(), 1u);
    EXPECT_EQ(headless::MessageBoxes()[0].text, "boom.");

    f->failCloseQuery = false;
    // Agreeing to the end of the session does not itself ask the program to terminate: the count
    // of 1 below covers this call and the close after it.
    EXPECT_TRUE(headless::QueryEndSession(*f));
    EXPECT_TRUE(headless::RequestClose(*f));
    EXPECT_FALSE(f->Visible());
    EXPECT_EQ(headless::TerminateRequests(), 1); // closing the main form ends the program
}

// A queued answer serves one box. With the queue empty, a box with only OK returns idOK and one
// with OK and Cancel returns idCancel.
TEST_F(VclForms, MessageBoxAnswersComeFromTheScript) {
    headless::QueueMessageBoxAnswer(idCancel);
    EXPECT_EQ(Application().MessageBox("a", "b", mbOKCancel), idCancel);
    EXPECT_EQ(Application().MessageBox("c", "d", mbOK | mbIconStop), idOK);
    EXPECT_EQ(Application().MessageBox("e", "f", mbOKCancel), idCancel);
    ASSERT_EQ(headless::MessageBoxes().size(), 3u);
    EXPECT_EQ(headless::MessageBoxes()[1].caption, "d");
    EXPECT_EQ(headless::MessageBoxes()[1].flags, 0x10u);
}

TEST_F(VclForms, ColorDialogKeepsStateOnlyOnOk) {
    auto* f = Application().CreateForm<TTestForm>();
    TColorDialog& cd = *f->cd;
    EXPECT_EQ(cd.Color(), 0);
    TColorDialog::CustomColorArray custom;
    custom.fill(clWhite);
    EXPECT_EQ(cd.CustomColors(), custom);

    custom[0] = MakeColor(1, 2, 3);
    headless::QueueColorDialog(MakeColor(10, 20, 30), custom);
    EXPECT_TRUE(cd.Execute());
    // Red is the low byte, then green, then blue: 10 + 5120 + 1966080 = 1971210.
    EXPECT_EQ(cd.Color(), 10 + 256 * 20 + 65536 * 30);
    EXPECT_EQ(cd.CustomColors()[0], MakeColor(1, 2, 3));

    auto changed = custom;
    changed[1] = MakeColor(9, 9, 9);
    // No colour stands for Cancel. The altered custom colours come with it, to show that they are
    // dropped too.
    headless::QueueColorDialog(std::nullopt, changed);
    EXPECT_FALSE(cd.Execute());
    EXPECT_EQ(cd.Color(), MakeColor(10, 20, 30));
    EXPECT_EQ(cd.CustomColors(), custom);

    ASSERT_EQ(headless::ColorDialogs().size(), 2u);
    // The second dialog opened with what the first one's OK had stored.
    EXPECT_EQ(headless::ColorDialogs()[1].initial, MakeColor(10, 20, 30));
    EXPECT_EQ(headless::ColorDialogs()[1].customColors, custom);
}

// The layout's Button1 is a button, so binding it to an edit pointer throws out of the
// constructor.
struct TWrongKindForm : TForm {
    explicit TWrongKindForm(rtl::TComponent* owner) : TForm(owner, kLayout) {
        TEdit* e = nullptr;
        Bind("Button1", e);
    }
};

// Binds none of the handlers the layout names. Construction still succeeds, and the error comes
// only when Loaded runs.
struct TMissingHandlerForm : TForm {
    explicit TMissingHandlerForm(rtl::TComponent* owner) : TForm(owner, kLayout) {}
};

// The forms are built directly rather than through CreateForm, so Loaded is called by hand and the
// exceptions reach the test.
TEST_F(VclForms, LayoutMismatchesAreProgrammingErrors) {
    EXPECT_THROW(TWrongKindForm(nullptr), std::logic_error);
    TMissingHandlerForm f(nullptr);
    EXPECT_THROW(f.Loaded(), std::logic_error);
}

} // namespace
