/*
 * Builds the main window as a tree of controls in a Form. Builder turns a kind, name, parent and
 * box into a control and adds it to the form; the Declare functions call it for one part of the
 * window each and then set the remaining properties on the control they get back. DeclareMainForm
 * runs them in order, so that a parent is in the form before its children. Controls refer to their
 * parents by name, so the names here, in the page tables and in the header's constants have to
 * agree.
 */
#include "ui/main_form.h"

#include <string>
#include <utility>

namespace mv::ui {

namespace {

// Position relative to the parent. As an aggregate it can be written as a braced list at the call,
// and {} gives zeros for things without a place, such as timers and menu entries.
struct Box {
    int left = 0, top = 0, width = 0, height = 0;
};

// The page area inside the page control, and the height of a page's bottom bar.
constexpr int kPageWidth = 684;
// Both sizes follow from the window: 692 less a 4-pixel border on either side is 684, and the page
// control's 464 less the same borders and 26 pixels for the tab strip is 430. Change them together
// with the form's size or the border in PageArea.
constexpr int kPageHeight = 430;
constexpr int kNavHeight = 60;
constexpr int kNavButtonWidth = 120;
// With a top of 10, a 40-pixel button leaves 10 pixels free below it in the 60-pixel bar.
constexpr int kNavButtonHeight = 40;
constexpr int kOptionsHeight = 60;

// Put falls back to kPageFont, so a control that needs the small window font or the button font
// must be given it explicitly.
const Font kFormFont{"Tahoma", 8, false};
const Font kPageFont{"Tahoma", 12, false};
const Font kButtonFont{"Tahoma", 12, true};

// The helpers return the reference that Form::Add gives, and callers finish the control through
// it. DeclareWindow still reads the form's name after adding more controls, so such a reference
// has to stay valid across later additions.
class Builder {
  public:
    explicit Builder(Form& form) : form_(form) {}

    Control& Put(Kind kind, std::string name, std::string parent, Box box,
                 Align align = Align::None, Font font = kPageFont) {
        Control control;
        control.kind = kind;
        control.name = std::move(name);
        control.parent = std::move(parent);
        control.left = box.left;
        control.top = box.top;
        control.width = box.width;
        control.height = box.height;
        control.align = align;
        control.font = std::move(font);
        return form_.Add(std::move(control));
    }

    Control& Button(std::string name, std::string parent, std::string caption, Box box,
                    bool visible = true) {
        Control& button =
            Put(Kind::Button, std::move(name), std::move(parent), box, Align::None, kButtonFont);
        button.caption = std::move(caption);
        button.visible = visible;
        return button;
    }

    // A page text: read-only rich text on the button face; its design-time text is its
    // own name, which stays when the page text file is missing.
    Control& RichText(const std::string& name, std::string parent, Box box, Align align) {
        // The name is passed on as a copy here, not moved, because it is needed again below as the
        // text.
        Control& view = Put(Kind::RichEdit, name, std::move(parent), box, align);
        view.readOnly = true;
        view.color = "clBtnFace";
        view.text = name;
        return view;
    }

    Control& Panel(std::string name, std::string parent, Box box, Align align) {
        return Put(Kind::Panel, std::move(name), std::move(parent), box, align);
    }

    Control& Menu(std::string name, std::string parent, std::string caption,
                  std::string shortcut = "") {
        // The empty box is deliberate: a menu entry's place comes from its parent menu, not from
        // pixels.
        Control& item =
            Put(Kind::MenuItem, std::move(name), std::move(parent), {}, Align::None, kFormFont);
        item.caption = std::move(caption);
        item.shortcut = std::move(shortcut);
        return item;
    }

    void Separator(std::string name, std::string parent) {
        Menu(std::move(name), std::move(parent), "-").separator = true;
    }

    Control& Timer(std::string name, int interval) {
        Control& timer =
            Put(Kind::Timer, std::move(name), std::string(kMainFormName), {}, Align::None);
        timer.interval = interval;
        // Starts switched off; declaring a timer does not make it run.
        timer.enabled = false;
        return timer;
    }

  private:
    Form& form_;
};

// The header takes 81 pixels at the top and the page control the other 464 of 545. The boxes
// already hold the values that the alignment gives at this window size.
void DeclareWindow(Builder& b) {
    Control& form = b.Put(Kind::Form, std::string(kMainFormName), "",
                          {0, 0, kMainFormWidth, kMainFormHeight}, Align::None, kFormFont);
    form.caption = "Morvane";
    form.color = "clBtnFace";

    Control& header = b.Put(Kind::Panel, "pnlButtons", form.name, {0, 0, kMainFormWidth, 81},
                            Align::Top, kFormFont);
    header.color = "clWhite";
    b.Put(Kind::Image, "imgLogo", "pnlButtons", {0, 0, 270, 81}, Align::Left).glyph = Glyph::Logo;
    Control& warning = b.Put(Kind::Image, "imgWarning", "pnlButtons", {290, 8, 32, 31});
    warning.glyph = Glyph::Warning;
    // This image and the next share the header and start hidden; they stand side by side, at 290
    // to 322 and 330 to 362, so both can show at once.
    warning.visible = false;
    Control& checked = b.Put(Kind::Image, "imgChecked", "pnlButtons", {330, 8, 32, 32});
    checked.glyph = Glyph::Checked;
    checked.visible = false;
    // Ends 10 pixels from the right edge: 692 - 130 - 10 puts its left at 552. The size of 20
    // replaces the 12 of the button font for this button alone.
    b.Button("btnExit", "pnlButtons", "&Exit", {kMainFormWidth - 130 - 10, 12, 130, 56}).font.size =
        20;

    Control& pages = b.Put(Kind::PageControl, std::string(kPageControl), form.name,
                           {0, 81, kMainFormWidth, kMainFormHeight - 81}, Align::Client);
    pages.color = "clBtnFace";
}

struct PageRow {
    // The name is what the navigation table and the Declare functions use as a parent, while the
    // caption is just the tab's text; the two may differ, as with tabExtra and "Tools".
    const char* name;
    const char* caption;
};

// The pages in their order.
constexpr PageRow kPages[] = {
    {"tabLog", "Log"},
    {"tabDiagnose", "Diagnose"},
    {"tabAnalyze", "Analyse"},
    {"tabResult", "Results"},
    {"tabSchoolyear", "Schoolyear"},
    {"tabVirusscanner", "Virusscanner"},
    {"tabVPN", "VPN"},
    {"tabMail", "Mail"},
    {"tabClose", "Close"},
    {"tabExtra", "Tools"},
    {"tabSpares", "Spares"},
    {"tabJSON", "JSON"},
};

// The bottom bar of a page: its Previous and Next buttons (empty: none).
struct NavRow {
    const char* page;
    const char* panel;
    // An empty name means that no button is created. A name with a false flag creates a hidden
    // button, which can be shown later.
    const char* previous;
    bool previousVisible;
    const char* next;
    bool nextVisible;
};

// tabLog and tabSpares have no row, so they get no bar and their contents use the full page
// height. The Mail and Close rows have no Next button, which leaves the right-hand place free for
// Send and Exit.
constexpr NavRow kNavBars[] = {
    {"tabDiagnose", "pnlNavDiagnose", "", false, "btnNextDiagnose", false},
    {"tabAnalyze", "pnlNavAnalyse", "", false, "btnNextAnalyse", false},
    {"tabResult", "pnlNavResults", "btnPrevResult", true, "btnNextResult", true},
    {"tabSchoolyear", "pnlNavSchoolyear", "btnPrevSchoolyear", true, "btnNextSchoolyear", true},
    {"tabVirusscanner", "pnlNavVirusscanner", "btnPrevVirusscanner", true, "btnNextVirusscanner",
     true},
    {"tabVPN", "pnlNavVPN", "btnPrevVPN", true, "btnNextVPN", true},
    {"tabMail", "pnlNavMail", "btnPrevMail", true, "", false},
    {"tabClose", "pnlNavClose", "btnPrevClose", true, "", false},
    {"tabExtra", "pnlNavExtra", "btnPrevExtra", false, "btnNextExtra", false},
    {"tabJSON", "pnlNavJSON", "btnPrevJSON", true, "btnNextJSON", true},
};

// 684 - 120 - 10 = 554, so the button ends 10 pixels before the page's right edge.
constexpr int kRightAligned = kPageWidth - kNavButtonWidth - 10;

void DeclarePages(Builder& b) {
    // All the pages come first, as the bars below name them as parents. The offset of 4 is the
    // border that PageArea uses.
    for (const PageRow& row : kPages) {
        Control& page = b.Put(Kind::Page, row.name, std::string(kPageControl),
                              {4, 4, kPageWidth, kPageHeight}, Align::None);
        page.caption = row.caption;
    }
    for (const NavRow& row : kNavBars) {
        // The bar starts at 430 - 60 = 370, which is also the height left for the contents above
        // it.
        b.Panel(row.panel, row.page, {0, kPageHeight - kNavHeight, kPageWidth, kNavHeight},
                Align::Bottom);
        // Tests the first character, so an empty string skips the button; the table must not hold
        // a null pointer here.
        if (*row.previous)
            b.Button(row.previous, row.panel, "&Previous",
                     {10, 10, kNavButtonWidth, kNavButtonHeight}, row.previousVisible);
        if (*row.next)
            b.Button(row.next, row.panel, "&Next",
                     {kRightAligned, 10, kNavButtonWidth, kNavButtonHeight}, row.nextVisible);
    }
}

// 430 - 60 = 370, for pages that have a bottom bar.
constexpr int kTextHeight = kPageHeight - kNavHeight;

void DeclareLogAndDiagnose(Builder& b) {
    // Uses the whole page height because the Log page has no bar. With wrapping off, a long log
    // line stays one line and is reached by scrolling.
    Control& log = b.Put(Kind::Memo, std::string(kLogMemo), "tabLog",
                         {0, 0, kPageWidth, kPageHeight}, Align::Client, kFormFont);
    log.readOnly = true;
    log.scrollBars = true;
    log.wordWrap = false;

    b.RichText("redDiagnose", "tabDiagnose", {0, 0, kPageWidth, kTextHeight}, Align::Client);
    // Centred: (684 - 200) / 2 = 242, so it ends at 442, clear of the Next button at 554.
    const Box analyze{(kPageWidth - 200) / 2, 10, 200, kNavButtonHeight};
    b.Button("btnAnalyzeAll", "pnlNavDiagnose", "Analyze &all", analyze);
    // The gauge covers the button while a run is going.
    Control& gauge =
        b.Put(Kind::Gauge, "Gauge", "pnlNavDiagnose",
              {analyze.left + 1, analyze.top + 1, analyze.width - 2, analyze.height - 2});
    // One pixel inside the button on every side, at (243, 11) and 198 by 38. Its box is derived
    // from the button's, so the two move together.
    gauge.visible = false;
}

// The intro's 90 pixels and the panel's 280 fill the 370 above the bar. Inside the panel, the
// drive and folder column runs from 10 to 230 and the file column from 240 to 674.
void DeclareAnalyse(Builder& b) {
    b.RichText("redAnalyze", "tabAnalyze", {0, 0, kPageWidth, 90}, Align::Top);
    b.Panel("pnlAnalyse", "tabAnalyze", {0, 90, kPageWidth, kTextHeight - 90}, Align::Client);
    b.Put(Kind::DriveBox, std::string(kDriveBox), "pnlAnalyse", {10, 8, 220, 24});
    b.Put(Kind::FolderList, std::string(kFolderList), "pnlAnalyse", {10, 38, 220, 232});
    Control& filter =
        b.Put(Kind::FilterBox, std::string(kFilterBox), "pnlAnalyse", {240, 8, 434, 24});
    // An entry is the shown text, a bar and the file pattern.
    filter.items = {"JSON files (*.json)|*.json", "All files (*.*)|*.*"};
    filter.itemIndex = 0;
    Control& files =
        b.Put(Kind::FileList, std::string(kFileList), "pnlAnalyse", {240, 38, 434, 232});
    // Repeats the pattern of the selected filter entry, so that the list and the box agree from
    // the start; change both together.
    files.mask = "*.json";
    // Has the same box as the file list and starts hidden. Showing both would lay one over the
    // other, so swap their visibility.
    Control& grid = b.Put(Kind::Grid, "grdFiles", "pnlAnalyse", {240, 38, 434, 232});
    grid.colCount = 2;
    grid.visible = false;
    b.Button("btnAnalyzeFile", "pnlNavAnalyse", "Analyze &file",
             {(kPageWidth - 200) / 2, 10, 200, kNavButtonHeight});
}

void DeclareResults(Builder& b) {
    b.Panel("pnlResult", "tabResult", {0, 0, kPageWidth, kTextHeight}, Align::Client);
    b.RichText("redResultIntro", "pnlResult", {0, 0, kPageWidth, 120}, Align::Top);
    b.Put(Kind::Splitter, "splResult", "pnlResult", {0, 120, kPageWidth, 4}, Align::Top);
    // Intro and splitter take 120 + 4 pixels, which leaves 246 for the grid. Top-aligned children
    // stack in the parent's order, so the splitter has to come after the intro to lie below it.
    Control& grid = b.Put(Kind::Grid, std::string(kResultGrid), "pnlResult",
                          {0, 124, kPageWidth, kTextHeight - 124}, Align::Client);
    grid.colCount = 2;
    grid.rowCount = 1;
    grid.color = "clBtnFace";
    // 20 + 644 = 664, which leaves 20 pixels of the page width outside the columns.
    grid.colWidths = {20, kPageWidth - 40};
}

// An option row: three buttons at the top of a page, the last right-aligned and the
// middle one 30 pixels left of it.
void OptionRow(Builder& b, const std::string& panel, const std::string& page,
               const char* const (&buttons)[3][2], bool firstVisible) {
    b.Panel(panel, page, {0, 0, kPageWidth, kOptionsHeight}, Align::Top);
    // Gives 534 for the last button and 364 for the middle one, which ends at 504, 30 pixels
    // before the last.
    const int last = kPageWidth - 140 - 10;
    const int middle = last - 140 - 30;
    const int lefts[] = {10, middle, last};
    // A row of the table is a name and a caption. The flag affects just the first button; the
    // other two are visible whatever it says.
    for (int i = 0; i < 3; ++i)
        b.Button(buttons[i][0], panel, buttons[i][1], {lefts[i], 10, 140, kNavButtonHeight},
                 i != 0 || firstVisible);
}

// Besides the Schoolyear, Virusscanner and VPN pages this also fills Close, Tools and JSON. Their
// bars already exist from DeclarePages.
void DeclareAdvicePages(Builder& b) {
    constexpr const char* schoolyear[3][2] = {{"btnSchoolyearTest", "&Test"},
                                              {"btnSchoolyearReinstall", "&Re-install"},
                                              {"btnSchoolyearUninstall", "&Uninstall"}};
    OptionRow(b, "pnlSchoolyearOptions", "tabSchoolyear", schoolyear, true);
    b.RichText("redSchoolyearIntro", "tabSchoolyear",
               {0, kOptionsHeight, kPageWidth, kTextHeight - kOptionsHeight}, Align::Client);
    b.RichText("redVirusscannerIntro", "tabVirusscanner", {0, 0, kPageWidth, kTextHeight},
               Align::Client);
    b.RichText("redVPNIntro", "tabVPN", {0, 0, kPageWidth, kTextHeight}, Align::Client);
    // The report code after a send, large enough to read across a desk; above the page
    // text, which it pushes down while it shows, and kept off the window's edges as far
    // as the page text is (the window draws rich text that far in from its sides).
    constexpr int kPageTextMargin = 8;
    // A hidden child takes no room in AlignChildren, so the page text gets all 370 pixels until
    // this panel shows and 290 after that.
    b.Panel("pnlReportCode", "tabClose", {0, 0, kPageWidth, 80}, Align::Top).visible = false;
    Control& code = b.Put(Kind::Label, "labReportCode", "pnlReportCode",
                          {kPageTextMargin, kPageTextMargin / 2, kPageWidth - 2 * kPageTextMargin,
                           80 - kPageTextMargin / 2},
                          Align::None, Font{"Tahoma", 18, true});
    // The label has a flag of its own, so showing the code takes both the panel and the label.
    code.visible = false;
    b.RichText("redCloseIntro", "tabClose", {0, 80, kPageWidth, kTextHeight - 80}, Align::Client);
    // Fills the place of a Next button, which the navigation table leaves empty for this page.
    b.Button("btnExitClose", "pnlNavClose", "&Exit",
             {kRightAligned, 10, kNavButtonWidth, kNavButtonHeight});

    constexpr const char* tools[3][2] = {{"btnExtraEduroam", "EDUroam"},
                                         {"btnExtraUpdate", "&Re-install"},
                                         {"btnExtraUninstall", "&Uninstall"}};
    // The false hides the first button, btnExtraEduroam; the others keep their places, so a gap
    // stays at the left.
    OptionRow(b, "pnlToolsOptions", "tabExtra", tools, false);
    b.RichText("redExtraIntro", "tabExtra",
               {0, kOptionsHeight, kPageWidth, kTextHeight - kOptionsHeight}, Align::Client);

    Control& json = b.Put(Kind::Memo, "memJSON", "tabJSON", {0, 0, kPageWidth, kTextHeight},
                          Align::Client, kFormFont);
    json.readOnly = true;
    json.scrollBars = true;
    json.wordWrap = false;
}

// The intro takes 120 pixels and the panel the remaining 250; the positions below are relative to
// that panel.
void DeclareMail(Builder& b) {
    b.RichText("redMailIntro", "tabMail", {0, 0, kPageWidth, 120}, Align::Top);
    b.Panel("pnlMail", "tabMail", {0, 120, kPageWidth, kTextHeight - 120}, Align::Client);
    b.Put(Kind::Label, "labSender", "pnlMail", {10, 8, 200, 20}).caption = "Your e-mail address";
    b.Put(Kind::Edit, "edMailSender", "pnlMail", {10, 30, kPageWidth - 10 - 5, 26});
    b.Put(Kind::CheckBox, "chkWiFi", "pnlMail", {10, 64, kPageWidth - 20, 22}).caption =
        "I experienced WiFi issues: please tick the checkbox and answer the questions";
    b.Put(Kind::Label, "labDescription", "pnlMail", {10, 92, 200, 20}).caption =
        "Issue description:";
    // Its height is 370 - 120 - 120 = 130, so it runs from 114 to 244 and leaves 6 pixels at the
    // bottom of the panel. A taller intro needs a smaller memo.
    Control& description = b.Put(Kind::Memo, "memDescription", "pnlMail",
                                 {10, 114, kPageWidth - 20, kTextHeight - 120 - 120});
    description.wordWrap = true;

    // Wide and tall enough for its bold text on one line, between the two buttons.
    Control& sending = b.Put(Kind::Label, "labSending", "pnlNavMail",
                             {(kPageWidth - 400) / 2, 16, 400, 24}, Align::None, kButtonFont);
    sending.caption = "Please wait while sending the mail.....";
    // Spans 142 to 542, 12 pixels away from both Previous, which ends at 130, and Send, which
    // starts at 554.
    sending.visible = false;
    Control& send = b.Button("btnSend", "pnlNavMail", "&Send",
                             {kRightAligned, 10, kNavButtonWidth, kNavButtonHeight});
    send.hint = "Please add a problem description before sending the mail";
    // Starts disabled, so the window logic has to enable it before a mail can be sent; the hint
    // tells the user what is missing.
    send.enabled = false;
}

// With no bottom bar both parts are 430 high: the option panel takes 193 pixels on the right and
// the text the other 491.
void DeclareSpares(Builder& b) {
    b.Panel("pnlSparesOptions", "tabSpares", {kPageWidth - 193, 0, 193, kPageHeight}, Align::Right);
    b.RichText("redSparesIntro", "tabSpares", {0, 0, kPageWidth - 193, kPageHeight}, Align::Client);
    b.Button("btnSparesConnect", "pnlSparesOptions", "&Connect", {26, 11, 160, 40});
    b.Button("btnSparesSchoolyear", "pnlSparesOptions", "School&year", {26, 57, 160, 40});
    // Shown at start-up when the server offers a managed browser.
    b.Button("btnSparesBrowser", "pnlSparesOptions", "&FireFox", {26, 103, 160, 40}, false);
    // The inner panel's left of 23 and its buttons' left of 3 add up to 26, which lines them up
    // with the buttons outside it. Hiding this panel takes the whole group away.
    b.Panel("pnlSparesUpdatesLocation", "pnlSparesOptions", {23, 147, 167, 130}, Align::None);
    b.Button("btnSparesUpdates", "pnlSparesUpdatesLocation", "&Updates", {3, 3, 160, 40});
    // Covers 49 to 89, while the label below starts at 71, so the two overlap. The button starts
    // hidden; showing it calls for hiding the label.
    b.Button("btnSparesLocation", "pnlSparesUpdatesLocation", "&Location", {3, 49, 160, 40}, false);
    b.Put(Kind::Label, "labSparesLocation", "pnlSparesUpdatesLocation", {5, 71, 80, 20}).caption =
        "Location:";
    b.Put(Kind::Edit, "edSparesLocation", "pnlSparesUpdatesLocation", {4, 97, 160, 26}).readOnly =
        true;
    b.Button("btnSparesReport", "pnlSparesOptions", "&Report", {26, 354, 160, 40});
}

void DeclareMenu(Builder& b) {
    b.Put(Kind::MainMenu, std::string(kMainMenu), std::string(kMainFormName), {}, Align::None,
          kFormFont);
    // A string_view does not turn into a std::string parameter by itself, so one string is made
    // here for all the top-level entries.
    const std::string menu(kMainMenu);
    b.Menu("mnuFile", menu, "&File");
    b.Menu("mnuMailEventsShort", "mnuFile",
           "Add Windows logfiles from the last 5 days concerning Schoolyear to the mail");
    b.Menu("mnuMailEventsLong", "mnuFile",
           "Add all Windows logfiles to the mail concerning Schoolyear");
    b.Menu("mnuSchoolyearLogs", "mnuFile",
           "Add Schoolyear logfiles from the last 5 days to the mail");
    b.Menu("mnuWifiLogs", "mnuFile", "Add extensive WiFi configuration report to the mail");
    b.Menu("mnuIntunelogfiles", "mnuFile", "Add Intune logfiles to the mail");
    b.Menu("mnuSaveReport", "mnuFile", "Save the report as a file...");
    // Separators are controls too and need names of their own, since the form finds controls by
    // name.
    b.Separator("mnuFileSeparator1", "mnuFile");
    b.Menu("mnuResetFailedStatus", "mnuFile", "Reset failed status");
    b.Separator("mnuFileSeparator2", "mnuFile");
    b.Menu("mnuClose", "mnuFile", "&Close", "Alt+F4");
    b.Menu("mnuDiagnose", menu, "&Diagnose");
    b.Menu("mnuResults", menu, "&Results");
    b.Menu("mnuSchoolyear", menu, "&Schoolyear");
    b.Menu("mnuSchoolyearTryout", "mnuSchoolyear", "Schoolyear online test");
    b.Menu("mnuVirusscanner", menu, "&Virusscanner");
    // The entry starts hidden although its page is declared like the others. P is its access key,
    // as V already belongs to Virusscanner.
    b.Menu("mnuVPN", menu, "V&PN").visible = false;
    b.Menu("mnuMail", menu, "&Mail");
    b.Menu("mnuExtra", menu, "&Extra");
    b.Menu("mnuExtraUninstall", "mnuExtra", "&Remove the Morvane (uninstall)");
    b.Menu("mnuSpares", menu, "Spares");
}

}  // namespace

// The order matters: the window gives the page control, the pages give the bars, and the later
// functions put controls into both. The form should be empty, because the names are fixed and a
// second call would add them again.
void DeclareMainForm(Form& form) {
    Builder b(form);
    DeclareWindow(b);
    DeclarePages(b);
    DeclareLogAndDiagnose(b);
    DeclareAnalyse(b);
    DeclareResults(b);
    DeclareAdvicePages(b);
    DeclareMail(b);
    DeclareSpares(b);
    DeclareMenu(b);
    b.Timer("TimerADStatus", 5000);
    b.Timer("TimerStatus", 5000);
    // The factors spell out five minutes in milliseconds; the two timers above have five seconds.
    b.Timer("TimerOutbox", 5 * 60 * 1000);
    // Comes last, when the page exists. Diagnose is the opening page even though Log is first in
    // the table.
    form.SetActivePage(kPageControl, "tabDiagnose");
}

}  // namespace mv::ui
