// What the Windows window computes without Windows: how aligned controls fill their
// containers, the folder list's entries, and positions in a rich-text view's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/folder_entries.h"
#include "ui/form.h"
#include "ui/layout.h"
#include "ui/main_form.h"
#include "ui/text_positions.h"

namespace mv {
namespace {

using ui::Align;
using ui::Bounds;

ui::Control Child(std::string name, Align align, int width, int height, bool visible = true) {
    ui::Control c;
    c.name = std::move(name);
    c.kind = ui::Kind::Panel;
    c.parent = "box";
    c.align = align;
    c.width = width;
    c.height = height;
    c.visible = visible;
    return c;
}

TEST(AlignChildren, TopBottomSidesAndClientShareTheArea) {
    ui::Form form;
    ui::Control box;
    box.name = "box";
    box.kind = ui::Kind::Form;
    form.Add(box);
    // Declared in an order unlike the order they take room in.
    form.Add(Child("client", Align::Client, 10, 10));
    form.Add(Child("bottom", Align::Bottom, 50, 60));
    form.Add(Child("top1", Align::Top, 50, 80));
    form.Add(Child("hidden", Align::Top, 50, 500, false));
    form.Add(Child("right", Align::Right, 193, 10));
    form.Add(Child("top2", Align::Top, 50, 20));
    form.Add(Child("fixed", Align::None, 7, 7));

    const auto placed = ui::AlignChildren(form, "box", 700, 500);
    std::vector<std::pair<std::string, Bounds>> got;
    for (const auto& child : placed)
        got.emplace_back(child.name, child.bounds);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, Bounds>>{
                       {"client", {0, 100, 507, 340}},
                       {"bottom", {0, 440, 700, 60}},
                       {"top1", {0, 0, 700, 80}},
                       {"right", {507, 100, 193, 340}},
                       {"top2", {0, 80, 700, 20}},
                   }));

    // A container smaller than its fixed children: nothing gets a negative size.
    for (const auto& child : ui::AlignChildren(form, "box", 100, 50)) {
        SCOPED_TRACE(child.name);
        EXPECT_GE(child.bounds.width, 0);
        EXPECT_GE(child.bounds.height, 0);
    }
}

TEST(AlignChildren, TheMainWindowsPagesKeepTheirBottomBarsAndColumns) {
    ui::Form form;
    ui::DeclareMainForm(form);
    // The Spares page: its button column on the right, the text filling the rest.
    const auto spares = ui::AlignChildren(form, "tabSpares", 684, 456);
    ASSERT_EQ(spares.size(), 2u);
    EXPECT_EQ(spares[0].bounds, (Bounds{491, 0, 193, 456}));
    EXPECT_EQ(spares[1].bounds, (Bounds{0, 0, 491, 456}));
    // The Mail page: the introduction on top, the bottom bar, the fields between.
    for (const auto& child : ui::AlignChildren(form, "tabMail", 684, 456)) {
        if (child.name == "pnlNavMail") {
            EXPECT_EQ(child.bounds, (Bounds{0, 396, 684, 60}));
        } else if (child.name == "pnlMail") {
            EXPECT_EQ(child.bounds, (Bounds{0, 120, 684, 276}));
        }
    }
}

TEST(PageArea, TheTabStripTakesItsRowsAtTheBottom) {
    EXPECT_EQ(ui::PageArea(692, 464, 0, 26), (Bounds{4, 4, 684, 456}));
    EXPECT_EQ(ui::PageArea(692, 464, 2, 26), (Bounds{4, 4, 684, 404}));
    EXPECT_EQ(ui::PageArea(4, 4, 1, 26), (Bounds{4, 4, 0, 0}));
}

TEST(FolderEntries, DriveThenEachFolderThenTheSubfolders) {
    using E = ui::FolderEntry;
    EXPECT_EQ(ui::FolderEntries("C:\\Users\\jan\\", {"Desktop", "log"}),
              (std::vector<E>{{"C:\\", 0, "C:\\", true},
                              {"Users", 1, "C:\\Users", true},
                              {"jan", 2, "C:\\Users\\jan", true},
                              {"Desktop", 3, "C:\\Users\\jan\\Desktop", false},
                              {"log", 3, "C:\\Users\\jan\\log", false}}));
    EXPECT_EQ(ui::FolderEntries("D:\\", {"Reports"}),
              (std::vector<E>{{"D:\\", 0, "D:\\", true}, {"Reports", 1, "D:\\Reports", false}}));
    EXPECT_EQ(ui::FolderEntries("D:", {}), (std::vector<E>{{"D:\\", 0, "D:\\", true}}));
    EXPECT_TRUE(ui::FolderEntries("", {"x"}).empty());
    EXPECT_TRUE(ui::FolderEntries("relative\\path", {}).empty());
}

TEST(TextPositions, ParagraphBreaksAndWideCharactersMapBothWays) {
    // "Zoë\r" + a smiley (two UTF-16 units) + " ok": the view's CR is CR LF for the
    // program, ë takes two bytes and the smiley four.
    const std::u16string view = u"Zo\u00eb\r\U0001F600 ok";
    EXPECT_EQ(ui::ViewTextUtf8(view), "Zo\xc3\xab\r\n\xf0\x9f\x98\x80 ok");
    const struct {
        int position;
        int offset;
    } cases[] = {{0, 0}, {2, 2}, {3, 4}, {4, 6}, {6, 10}, {7, 11}, {9, 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(ui::Utf8Offset(view, c.position), c.offset);
        EXPECT_EQ(ui::ViewPosition(view, c.offset), c.position);
    }
    // Inside a character or a break: that character's position.
    EXPECT_EQ(ui::ViewPosition(view, 3), 2);
    EXPECT_EQ(ui::ViewPosition(view, 5), 3);
    EXPECT_EQ(ui::ViewPosition(view, 8), 4);
    // Past the end: the end.
    EXPECT_EQ(ui::ViewPosition(view, 99), 9);
    EXPECT_EQ(ui::Utf8Offset(view, 99), 13);
}

TEST(FormAppend, AppendedTextIsToldAsAppendedAndKeptWhole) {
    ui::Form form;
    ui::DeclareMainForm(form);
    std::vector<ui::Property> seen;
    form.Observe([&](const ui::Control&, ui::Property p) { seen.push_back(p); });
    form.AppendText("memLog", "one\r\n");
    form.AppendText("memLog", "");
    form.AppendText("memLog", "two\r\n");
    EXPECT_EQ(form.Get("memLog").text, "one\r\ntwo\r\n");
    EXPECT_EQ(seen, (std::vector<ui::Property>{ui::Property::Appended, ui::Property::Appended}));
}

}  // namespace
}  // namespace mv
