// Page texts: the plain text of the shipped RTF pages, and the link rule of a double-click
// in a rich-text view.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/links.h"
#include "ui/rtf_text.h"
#include "window_fixture.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the line ends as they are in the file. A file that cannot be opened gives an
// empty string, which the callers notice by their checks on the text.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the converter over the real pages, not samples. The search for markup also means that a
// page whose visible text needs a backslash or a brace, such as a Windows path, would fail here.
TEST(RtfPlainText, EveryShippedPageReadsAsPlainText) {
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(MV_SOURCE_DIR) / "messages")) {
        if (entry.path().extension() != ".rtf")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++pages;
        const std::string plain = ui::RtfPlainText(ReadAll(entry.path()));
        EXPECT_FALSE(plain.empty());
        // No markup, no font table, no stray braces.
        for (const char* markup : {"\\", "{", "}", "Tahoma", "fonttbl"})
            EXPECT_EQ(plain.find(markup), std::string::npos) << markup << " in:\n" << plain;
    }
    // A fixed count keeps the loop from passing with pages missing; adding or removing an .rtf
    // page means changing it.
    EXPECT_EQ(pages, 18);
    const std::string diagnose =
        ui::RtfPlainText(ReadAll(fs::path(MV_SOURCE_DIR) / "messages" / "diagnose.rtf"));
    // rfind from position 0 can match only at the start, so this asks whether the text begins with
    // these two lines.
    EXPECT_EQ(diagnose.rfind("Welcome to Morvane\r\nIs your laptop giving you trouble?", 0), 0u)
        << diagnose;
    EXPECT_NE(diagnose.find("\r\n\r\n1. Click \"Analyze all\" below.\r\n"), std::string::npos);
}

// Text that does not start as RTF comes back unchanged, braces included. In RTF, \par and \line
// become CR LF, while raw line breaks in the source count for nothing. Just one closing \par is
// dropped: "two\par\par" keeps one line end.
TEST(RtfPlainText, ControlWordsSymbolsAndDestinations) {
    const struct {
        const char* rtf;
        // UTF-8: \'80 is the euro sign in code page 1252 and comes out as its three bytes.
        const char* plain;
    } cases[] = {
        {"plain text, not RTF {x}", "plain text, not RTF {x}"},
        {"{\\rtf1\\ansi{\\fonttbl{\\f0 Tahoma;}}{\\colortbl;\\red0\\green0\\blue0;}\\f0 Hi\\par}",
         "Hi"},
        {"{\\rtf1 a\\tab b\\line c}", "a\tb\r\nc"},
        {"{\\rtf1 \\{braces\\} and \\\\ backslash}", "{braces} and \\ backslash"},
        {"{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'80}", "caf\u00e9 \u20ac"},
        {"{\\rtf1 \\u8364?\\uc2\\u233 xx!}", "\u20ac\u00e9!"},
        {"{\\rtf1 a{\\*\\generator Riched20;}b{\\*\\unknown hidden}c}", "abc"},
        {"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"https://x.org\"}{\\fldrslt "
         "https://x.org}}}",
         "https://x.org"},
        {"{\\rtf1 line one\r\nline two\\par}", "line oneline two"},
        {"{\\rtf1 one\\par two\\par\\par}", "one\r\ntwo\r\n"},
        {"{\\rtf1 \\b bold\\b0  \\i it\\i0}", "bold it"},
        {"{\\rtf1 unclosed \\par", "unclosed "},
        {"{\\rtf1 ends in \\", "ends in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtf);
        EXPECT_EQ(ui::RtfPlainText(c.rtf), c.plain);
    }
}

// The word at the selection is widened to the blanks or line ends around it and then judged by
// length. Six characters are too few, eight are enough.
TEST(LinkRule, CandidatesAroundTheSelection) {
    const std::string text =
        "Visit https://exams.example.org/help today.\r\nOr mail servicedesk now\r\nshort "
        "words http://a.b";
    // Gives the first occurrence, so a case can aim only at a word that is in the text; any other
    // would turn into -1.
    const auto at = [&](const char* word) { return static_cast<int>(text.find(word)); };
    const struct {
        const char* name;
        // The end of the selection matters when it spans words: "mail servicedesk" is 16 long and
        // gives servicedesk. A start of 9999 is taken as the end of the text and gives its last
        // word.
        int start, length;
        const char* candidate;  // nullptr: ignored
        bool web;
    } cases[] = {
        {"inside an address", at("example"), 7, "https://exams.example.org/help", true},
        {"the address's start", at("https"), 5, "https://exams.example.org/help", true},
        {"a caret without selection", at("help"), 0, "https://exams.example.org/help", true},
        {"an ordinary long word", at("servicedesk"), 11, "servicedesk", false},
        {"a word of 6 letters", at("today."), 6, nullptr, false},
        {"a word of 5 letters", at("short"), 5, nullptr, false},
        {"several words selected", at("mail"), 16, "servicedesk", false},
        // A double-click in a rich-text view selects the word with the blank after it.
        {"a word with its trailing blank", at("servicedesk"), 12, "servicedesk", false},
        {"an address with its trailing blank", at("https"), 31, "https://exams.example.org/help",
         true},
        {"an address at the end", at("a.b"), 1, "http://a.b", true},
        {"the text's start", 0, 5, nullptr, false},
        {"a selection past the end", 9999, 3, "http://a.b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pick = app::PickLink(text, c.start, c.length);
        if (c.candidate == nullptr) {
            // The message is evaluated only when the check fails, and then pick holds a value.
            EXPECT_FALSE(pick) << pick->candidate;
            continue;
        }
        ASSERT_TRUE(pick);
        EXPECT_EQ(pick->candidate, c.candidate);
        // Each candidate occurs once in the text, so its first occurrence is the right place.
        EXPECT_EQ(pick->selStart, static_cast<int>(text.find(c.candidate)));
        EXPECT_EQ(pick->selLength, static_cast<int>(std::string(c.candidate).size()));
        EXPECT_EQ(pick->isWebAddress, c.web);
    }
    // Only lower-case schemes are web addresses.
    EXPECT_FALSE(app::PickLink("HTTPS://EXAMS.ORG", 0, 3)->isWebAddress);
    EXPECT_FALSE(app::PickLink("ftp://exams.org", 0, 3)->isWebAddress);
}

TEST(LinkRule, TheFirstOccurrenceIsSelected) {
    // Position 20 lies in the second "longword", which starts at 19. The selection nevertheless
    // jumps to 0, because the candidate is looked up from the start of the text.
    const auto pick = app::PickLink("longword and again longword", 20, 3);
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->selStart, 0);
    EXPECT_EQ(pick->selLength, 8);
}

TEST(RichEditDblClick, SelectsTheCandidateInTheView) {
    test::WindowHarness h;
    ASSERT_TRUE(h.Create());
    h.form.SetText("redDiagnose", "{\\rtf1 Read \\b https://exams.example.org\\b0  first\\par}");
    h.form.SetSelection("redDiagnose", 12, 5);
    h.DblClick("redDiagnose");
    EXPECT_EQ(h.Get("redDiagnose").selStart, 5);
    EXPECT_EQ(h.Get("redDiagnose").selLength, 25);
    h.form.SetSelection("redDiagnose", 31, 3);  // "first": too short, nothing changes
    h.DblClick("redDiagnose");
    EXPECT_EQ(h.Get("redDiagnose").selStart, 31);
    EXPECT_TRUE(h.dialogs.shown.empty());
    // The address, and only it, was handed to the shell.
    const auto& calls = h.laptop.machine->shell().calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].verb, "open");
    EXPECT_EQ(calls[0].target, "https://exams.example.org");
    EXPECT_EQ(calls[0].params, "");
}

TEST(RichEditDblClick, AFailureIsLoggedAndNothingIsShown) {
    test::WindowHarness h;
    ASSERT_TRUE(h.Create());
    h.window->LocalConfig.LogLevel = 7;
    // Called directly with a name no control has. The handler has to deal with the error itself:
    // it must neither escape to the test nor open a dialog, and the log line names the handler,
    // the kind of error and the control.
    h.window->RichEditDblClick("redNothing");
    EXPECT_TRUE(h.dialogs.shown.empty());
    EXPECT_TRUE(h.Logged(";ERROR;RichEditDblClick;UnknownControl; Control not found: redNothing"))
        << h.LogLines().back();
}

}  // namespace
}  // namespace mv
