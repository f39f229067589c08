// The form model: lookups, property changes and their notices, and the dispatch that
// turns a failure into an error dialog.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sim_laptop.h"
#include "ui/form.h"
#include "ui/main_form.h"

namespace mv {
namespace {

using ui::Property;

// The observer is attached after DeclareMainForm has run, so `seen` starts empty and holds just
// what a test's own calls report, one "name property" string per notice.
class FormTest : public ::testing::Test {
  protected:
    FormTest() {
        ui::DeclareMainForm(form);
        form.Observe([this](const ui::Control& control, Property property) {
            seen.push_back(control.name + " " + ui::PropertyName(property));
        });
    }
    // Collects the dialogs that Dispatch shows. Declared before the form, so it is built first and
    // destroyed last.
    test::SimLaptop laptop;
    ui::Form form;
    std::vector<std::string> seen;
};

// Twelve calls give seven notices: a repeat with equal values is silent, and so is a caption equal
// to the declared one.
TEST_F(FormTest, SettersNotifyOncePerRealChange) {
    form.SetVisible("Gauge", true);
    form.SetVisible("Gauge", true);
    form.SetCaption("btnSend", "&Send");  // unchanged
    form.SetText("edMailSender", "a@b.nl");
    form.SetBounds("btnExit", 1, 2, 3, 4);
    form.SetBounds("btnExit", 1, 2, 3, 4);
    form.SetGauge("Gauge", 3, 18);
    form.SetActivePage("PageControl", "tabMail");
    form.SetActivePage("PageControl", "tabMail");
    form.SetGlyph("btnSparesConnect", ui::Glyph::Checked);
    // The call names no control; its notice comes under frmMain.
    form.SetScreenCursor(ui::Cursor::HourGlass);
    form.SetScreenCursor(ui::Cursor::HourGlass);
    EXPECT_EQ(seen, (std::vector<std::string>{"Gauge visible", "edMailSender text",
                                              "btnExit bounds", "Gauge gauge", "PageControl page",
                                              "btnSparesConnect glyph", "frmMain cursor"}));
    EXPECT_EQ(form.Get("PageControl").activePage, "tabMail");
}

TEST_F(FormTest, UnknownNamesThrowUnknownControl) {
    EXPECT_THROW(form.Get("btnNothing"), ui::UnknownControl);
    EXPECT_THROW(form.SetVisible("btnNothing", false), ui::UnknownControl);
    EXPECT_THROW(form.On("btnNothing", ui::Event::Click, [] {}), ui::UnknownControl);
    // btnSend exists but is not a page of PageControl, so it counts as unknown here.
    EXPECT_THROW(form.SetActivePage("PageControl", "btnSend"), ui::UnknownControl);
    ui::Control twice;
    twice.name = "btnSend";
    // A second control with a taken name is refused with the same exception type.
    EXPECT_THROW(form.Add(twice), ui::UnknownControl);
    // Find answers null where Get throws.
    EXPECT_EQ(form.Find("btnNothing"), nullptr);
    EXPECT_FALSE(form.Fire("btnSend", ui::Event::Click));  // a control without a handler
    EXPECT_TRUE(seen.empty());
}

TEST_F(FormTest, DispatchShowsAnEscapingFailureAndGoesOn) {
    int after = 0;
    form.On("btnSend", ui::Event::Click, [] { throw std::runtime_error("Disk full"); });
    form.On("btnExit", ui::Event::Click, [&] { ++after; });
    // The exception stops at Fire, which answers false as it does for a control without a handler;
    // only the dialog tells the two apart.
    EXPECT_FALSE(form.Fire("btnSend", ui::Event::Click));
    EXPECT_TRUE(form.Fire("btnExit", ui::Event::Click));
    // An int carries no message, so the dialog falls back on a fixed sentence.
    EXPECT_FALSE(ui::Form::Dispatch([] { throw 42; }));
    EXPECT_EQ(after, 1);
    // ASSERT, since the lines below index both entries.
    ASSERT_EQ(laptop.dialogs.shown.size(), 2u);
    EXPECT_EQ(laptop.dialogs.shown[0].text, "Disk full");
    EXPECT_EQ(laptop.dialogs.shown[0].type, ui::DlgType::Error);
    EXPECT_EQ(laptop.dialogs.shown[0].buttons, ui::DlgButtons::OK);
    EXPECT_EQ(laptop.dialogs.shown[1].text, "An unknown failure occurred.");
}

}  // namespace
}  // namespace mv
