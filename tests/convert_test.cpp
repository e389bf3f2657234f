// The colour code tool's window on the headless window layer: its layout and
// Button1Click with the colour dialog answered by script.
#include <gtest/gtest.h>

#include "convert/mainFrm.h"
#include "vcl/Headless.h"
#include "vcl/Scaling.h"

namespace {

using namespace vcl;
using Custom = TColorDialog::CustomColorArray;

// The custom colours before any were chosen: every slot white. Tests compare it with the dialog's
// whole array, so a single changed slot fails them.
Custom Blank() {
    Custom c;
    c.fill(clWhite);
    return c;
}

// Gives each test a newly created form, so colours confirmed in one test can't become the starting
// colour of another. The scripted answers and the records of dialogs and message boxes belong to
// the headless layer rather than the form, hence the reset at both ends.
class ConvertForm : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the form is created: the tests count dialog openings exactly and
        // index them from 0.
        headless::Reset();
        Application().SetTitle("Convert");
        form = Application().CreateForm<TmainForm>();
    }
    void TearDown() override { headless::Reset(); }
    // One press of the button with the dialog answered as given.
    void Press(std::optional<TColor> answer, std::optional<Custom> custom = std::nullopt) {
        // The answer is queued before the click because the dialog opens and is answered while
        // Click runs. An empty answer stands for Cancel; custom, when given, is what the user left
        // in the custom slots.
        headless::QueueColorDialog(answer, custom);
        form->Button1->Click();
    }
    TmainForm* form = nullptr;
};

TEST_F(ConvertForm, WindowAsDesigned) {
    EXPECT_EQ(form->Caption(), "Convert");
    EXPECT_EQ(form->ClientWidth(), 417);
    EXPECT_EQ(form->ClientHeight(), 107);
    EXPECT_EQ(form->Desc().position, TPosition::Designed);
    EXPECT_EQ(form->Desc().left, 192);
    EXPECT_EQ(form->Desc().top, 114);
    EXPECT_EQ(form->Button1->Caption(), "Wybierz kolor");
    EXPECT_EQ(form->Button1->TabOrder(), 0);
    EXPECT_EQ(form->eKolor->TabOrder(), 1);
    EXPECT_TRUE(form->eKolor->ReadOnly());
    EXPECT_EQ(form->eKolor->Text(), "");
    EXPECT_EQ(form->Label1->Caption(), "Kolor zapisany jako typ integer:");
    EXPECT_FALSE(form->Label2->Enabled());
    EXPECT_FALSE(form->Label2->Caption().empty());
    EXPECT_NE(form->XPManifest1, nullptr);
    EXPECT_EQ(form->cd1->Color(), clBlack);
    EXPECT_EQ(form->cd1->CustomColors(), Blank());
    EXPECT_TRUE(headless::MessageBoxes().empty());
}

// The window as a display of each scale shows it: every number of the
// layout through MulDiv(n, dpi, 96), 96 giving the layout itself.
TEST_F(ConvertForm, LayoutScalesWithTheDisplay) {
    struct Rect {
        int left, top, width, height;
        bool operator==(const Rect&) const = default;
    };
    // Expected values are written out rather than computed, so the rounding itself is tested.
    // Halves go away from zero: at 120 dpi the top 114 gives 142.5 and becomes 143, and at 144 dpi
    // the font height -11 gives -16.5 and becomes -17.
    struct Row {
        int dpi;
        Rect form; // the place and the client size
        int fontHeight;
        Rect label1, label2, button, edit;
    };
    // clang-format off
    const Row rows[] = {
        { 96, {192, 114,  417, 107}, -11, { 8,  48, 152, 13}, { 8,  88, 117, 13}, {24, 16, 361, 25}, { 8,  64,  401, 21}},
        {120, {240, 143,  521, 134}, -14, {10,  60, 190, 16}, {10, 110, 146, 16}, {30, 20, 451, 31}, {10,  80,  501, 26}},
        {144, {288, 171,  626, 161}, -17, {12,  72, 228, 20}, {12, 132, 176, 20}, {36, 24, 542, 38}, {12,  96,  602, 32}},
        {168, {336, 200,  730, 187}, -19, {14,  84, 266, 23}, {14, 154, 205, 23}, {42, 28, 632, 44}, {14, 112,  702, 37}},
        {192, {384, 228,  834, 214}, -22, {16,  96, 304, 26}, {16, 176, 234, 26}, {48, 32, 722, 50}, {16, 128,  802, 42}},
        {240, {480, 285, 1043, 268}, -28, {20, 120, 380, 33}, {20, 220, 293, 33}, {60, 40, 903, 63}, {20, 160, 1003, 53}},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dpi);
        // Each row scales the form's own 96 dpi description, not the previous row's result, so
        // rounding doesn't build up from one scale to the next.
        const TFormDesc s = ScaleLayout(form->Desc(), r.dpi);
        auto rect = [&](const char* name) {
            const TControlDesc& c = *s.Find(name);
            EXPECT_EQ(c.font.height, 0) << name << " has the form's font";
            return Rect{c.left, c.top, c.width, c.height};
        };
        EXPECT_EQ((Rect{s.left, s.top, s.clientWidth, s.clientHeight}), r.form);
        EXPECT_EQ(s.font.height, r.fontHeight);
        EXPECT_STREQ(s.font.name, "Tahoma");
        EXPECT_EQ(rect("Label1"), r.label1);
        EXPECT_EQ(rect("Label2"), r.label2);
        EXPECT_EQ(rect("Button1"), r.button);
        EXPECT_EQ(rect("eKolor"), r.edit);
    }
}

TEST_F(ConvertForm, CancelAtFirstUseLeavesBoxEmptyAndDialogOpenedOnBlack) {
    Press(std::nullopt);
    EXPECT_EQ(form->eKolor->Text(), "");
    ASSERT_EQ(headless::ColorDialogs().size(), 1u);
    EXPECT_EQ(headless::ColorDialogs()[0].initial, clBlack);
    EXPECT_EQ(headless::ColorDialogs()[0].customColors, Blank());
    EXPECT_TRUE(headless::MessageBoxes().empty());
}

// The code is red + green * 256 + blue * 65536, in decimal: 10, 20, 30 gives 10 + 5120 + 1966080 =
// 1971210. The first case confirms the black the dialog already opened on, so the box must go from
// empty to "0" even though the colour didn't change.
TEST_F(ConvertForm, ConfirmedColourShowsItsCode) {
    struct Case {
        int r, g, b;
        const char* code;
    } cases[] = {
        {0, 0, 0, "0"},       {255, 255, 255, "16777215"}, {255, 0, 0, "255"},
        {0, 255, 0, "65280"}, {0, 0, 255, "16711680"},     {10, 20, 30, "1971210"},
    };
    for (const auto& c : cases) {
        Press(MakeColor(c.r, c.g, c.b));
        EXPECT_EQ(form->eKolor->Text(), c.code) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(form->cd1->Color(), MakeColor(c.r, c.g, c.b));
    }
}

TEST_F(ConvertForm, DialogOpensOnLastConfirmedColourAndCancelKeepsIt) {
    Press(MakeColor(0, 255, 0));
    Press(std::nullopt);
    Press(MakeColor(1, 2, 3));
    Press(MakeColor(1, 2, 3)); // the same colour again rewrites the same text
    Press(std::nullopt);
    EXPECT_EQ(form->eKolor->Text(), "197121");
    EXPECT_EQ(form->cd1->Color(), MakeColor(1, 2, 3));
    const auto& opened = headless::ColorDialogs();
    ASSERT_EQ(opened.size(), 5u);
    // Each entry is the colour confirmed before that press, not the one it returns: the third
    // opening still has 65280 because the second was cancelled.
    const TColor expected[] = {clBlack, 65280, 65280, 197121, 197121};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(opened[i].initial, expected[i]) << i;
}

TEST_F(ConvertForm, CustomColoursKeptAfterOkLostAfterCancel) {
    Custom afterOk = Blank();
    afterOk[0] = MakeColor(9, 8, 7);
    Press(MakeColor(9, 8, 7), afterOk);

    // Differs from the confirmed set only in slot 1, so the later comparisons show whether a
    // cancelled edit leaked through.
    Custom cancelled = afterOk;
    cancelled[1] = MakeColor(1, 1, 1);
    Press(std::nullopt, cancelled);

    // A third opening is needed because a record holds the colours the dialog was opened with;
    // what the cancelled press left behind shows only here.
    Press(std::nullopt);
    const auto& opened = headless::ColorDialogs();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[1].customColors, afterOk); // offered again at the next opening
    EXPECT_EQ(opened[2].customColors, afterOk); // the cancelled slot is gone
    EXPECT_EQ(form->cd1->CustomColors(), afterOk);
    EXPECT_EQ(form->eKolor->Text(), "460809");
}

} // namespace
