// The colour code tool's window on the headless window layer: its layout and
// Button1Click with the colour dialog answered by script.
#include <gtest/gtest.h>

#include "convert/mainFrm.h"
#include "vcl/Headless.h"

namespace {

using namespace vcl;
using Custom = TColorDialog::CustomColorArray;

Custom Blank() {
    Custom c;
    c.fill(clWhite);
    return c;
}

class ConvertForm : public ::testing::Test {
protected:
    void SetUp() override {
        headless::Reset();
        Application().SetTitle("Convert");
        form = Application().CreateForm<TmainForm>();
    }
    void TearDown() override { headless::Reset(); }
    // One press of the button with the dialog answered as given.
    void Press(std::optional<TColor> answer, std::optional<Custom> custom = std::nullopt) {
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

TEST_F(ConvertForm, CancelAtFirstUseLeavesBoxEmptyAndDialogOpenedOnBlack) {
    Press(std::nullopt);
    EXPECT_EQ(form->eKolor->Text(), "");
    ASSERT_EQ(headless::ColorDialogs().size(), 1u);
    EXPECT_EQ(headless::ColorDialogs()[0].initial, clBlack);
    EXPECT_EQ(headless::ColorDialogs()[0].customColors, Blank());
    EXPECT_TRUE(headless::MessageBoxes().empty());
}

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
    const TColor expected[] = {clBlack, 65280, 65280, 197121, 197121};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(opened[i].initial, expected[i]) << i;
}

TEST_F(ConvertForm, CustomColoursKeptAfterOkLostAfterCancel) {
    Custom afterOk = Blank();
    afterOk[0] = MakeColor(9, 8, 7);
    Press(MakeColor(9, 8, 7), afterOk);

    Custom cancelled = afterOk;
    cancelled[1] = MakeColor(1, 1, 1);
    Press(std::nullopt, cancelled);

    Press(std::nullopt);
    const auto& opened = headless::ColorDialogs();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[1].customColors, afterOk); // offered again at the next opening
    EXPECT_EQ(opened[2].customColors, afterOk); // the cancelled slot is gone
    EXPECT_EQ(form->cd1->CustomColors(), afterOk);
    EXPECT_EQ(form->eKolor->Text(), "460809");
}

} // namespace
