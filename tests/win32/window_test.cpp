// Morvane's Windows window: its native controls follow the form, the user's input
// reaches the window logic, the page texts read as the program reads them, result rows
// grow to fit, timers are Windows timers; and Morvane.exe started as a user starts it.
// These need a display (scripts/run-window-tests.sh starts one); without one they skip.
#include <windows.h>
// After windows.h, which they need for their types.
#include <commctrl.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "base/win/handles.h"
#include "base/win/strings.h"
#include "build_settings.h"
#include "platform/platform.h"
#include "platform/win32/win32_machine.h"
#include "recording_dialogs.h"
#include "ui/dialogs.h"
#include "ui/folder_entries.h"
#include "ui/main_form.h"
#include "ui/rtf_text.h"
#include "ui/text_positions.h"
#include "ui/win32/control_text.h"
#include "ui/win32/form_window.h"
#include "ui/win32/progress_window.h"
#include "ui/win32/window_driver.h"

namespace {

namespace fs = std::filesystem;
using mv::base::win::Utf8ToWide;
using mv::base::win::WideToUtf8;
using mv::ui::Form;
using mv::ui::win32::FormWindow;
using mv::ui::win32::RichText;
using mv::ui::win32::TextOf;

bool HasDisplay() {
    wchar_t display[64] = {};
    return GetEnvironmentVariableW(L"DISPLAY", display, 64) > 0;
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The declared main window with its logic wired, shown on the display.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HasDisplay())
            GTEST_SKIP() << "no display";
        mv::ui::SetDialogs(&dialogs);
        mv::ui::DeclareMainForm(form);
        logic = std::make_unique<mv::app::TfrmMain>(form);
        mv::ui::WindowHooks hooks;
        hooks.dialogKey = [this](int key, bool shift) { return logic->CMDialogKey(key, shift); };
        hooks.close = [this] { logic->btnExitClick(); };
        hooks.closed = [this] { return logic->CloseRequested; };
        window = std::make_unique<FormWindow>(form, hooks);
        ShowWindow(window->hwnd(), SW_SHOW);
        Pump();
    }
    void TearDown() override {
        window.reset();
        logic.reset();
        mv::ui::SetDialogs(nullptr);
    }
    HWND H(const char* name) const { return window->Handle(name); }
    bool Visible(const char* name) const {
        return (GetWindowLongW(H(name), GWL_STYLE) & WS_VISIBLE) != 0;
    }

    mv::platform::win32::Win32Machine machine;
    mv::test::RecordingDialogs dialogs;
    Form form;
    std::unique_ptr<mv::app::TfrmMain> logic;
    std::unique_ptr<FormWindow> window;
};

TEST_F(WindowTest, EveryControlIsANativeWindowOfItsKindInItsContainer) {
    const struct {
        const char* name;
        const wchar_t* className;
    } cases[] = {
        {"btnAnalyzeAll", WC_BUTTONW},   {"chkWiFi", WC_BUTTONW},
        {"labSender", WC_STATICW},       {"edMailSender", WC_EDITW},
        {"memDescription", WC_EDITW},    {"memLog", WC_EDITW},
        {"grdResults", WC_LISTBOXW},     {"FileListBox", WC_LISTBOXW},
        {"DriveComboBox", WC_COMBOBOXW}, {"FilterComboBox", WC_COMBOBOXW},
        {"Gauge", L"MorvaneGauge"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(H(c.name), nullptr);
        wchar_t className[64] = {};
        GetClassNameW(H(c.name), className, 64);
        EXPECT_EQ(_wcsicmp(className, c.className), 0) << WideToUtf8(className);
        EXPECT_EQ(GetParent(H(c.name)), H(form.Get(c.name).parent.c_str()));
    }
    // The window's client area is the form's, at the display's DPI.
    RECT client = {};
    GetClientRect(window->hwnd(), &client);
    EXPECT_EQ(client.right, window->Scale(mv::ui::kMainFormWidth));
    EXPECT_EQ(client.bottom, window->Scale(mv::ui::kMainFormHeight));
    // Tabs are hidden until the logic shows them; no timer, menu or page has a control.
    EXPECT_EQ(H("TimerStatus"), nullptr);
    EXPECT_EQ(H("mnuFile"), nullptr);
}

TEST_F(WindowTest, ControlsFollowTheFormsChanges) {
    form.SetVisible("btnNextDiagnose", true);
    form.SetEnabled("btnSend", true);
    form.SetCaption("btnSparesBrowser", "&Browser");
    form.SetText("edMailSender", "jan@example.org");
    form.SetChecked("chkWiFi", true);
    form.SetGlyph("btnSparesConnect", mv::ui::Glyph::Checked);
    form.SetActivePage("PageControl", "tabMail");
    form.SetVisible("mnuVPN", true);
    form.SetEnabled("mnuWifiLogs", false);
    Pump();
    EXPECT_TRUE(Visible("btnNextDiagnose"));
    EXPECT_TRUE(IsWindowEnabled(H("btnSend")));
    EXPECT_EQ(TextOf(H("btnSparesBrowser")), "&Browser");
    EXPECT_EQ(TextOf(H("edMailSender")), "jan@example.org");
    EXPECT_EQ(SendMessageW(H("chkWiFi"), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(window->GlyphOf(H("btnSparesConnect")), mv::ui::Glyph::Checked);
    EXPECT_TRUE(Visible("tabMail"));
    EXPECT_FALSE(Visible("tabDiagnose"));
    EXPECT_NE(GetMenuState(window->MenuBar(), window->MenuId("mnuVPN"), MF_BYCOMMAND), 0xFFFFFFFFu);
    EXPECT_NE(
        GetMenuState(window->MenuBar(), window->MenuId("mnuWifiLogs"), MF_BYCOMMAND) & MF_GRAYED,
        0u);
    form.SetVisible("mnuVPN", false);
    EXPECT_EQ(GetMenuState(window->MenuBar(), window->MenuId("mnuVPN"), MF_BYCOMMAND), 0xFFFFFFFFu);
}

TEST_F(WindowTest, ALargerWindowKeepsTheLayoutRules) {
    RECT frame = {};
    GetWindowRect(window->hwnd(), &frame);
    SetWindowPos(window->hwnd(), nullptr, 0, 0, frame.right - frame.left + window->Scale(200),
                 frame.bottom - frame.top + window->Scale(100), SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    const auto& header = form.Get("pnlButtons");
    EXPECT_EQ(header.width, mv::ui::kMainFormWidth + 200);
    // The Exit button right-aligned, the result grid's text column as wide as it can be.
    EXPECT_EQ(form.Get("btnExit").left, header.width - 130 - 10);
    const auto& grid = form.Get("grdResults");
    ASSERT_EQ(grid.colWidths.size(), 2u);
    EXPECT_EQ(grid.colWidths[1], grid.width - 40);
    RECT exit = {};
    GetWindowRect(H("btnExit"), &exit);
    MapWindowPoints(nullptr, H("pnlButtons"), reinterpret_cast<POINT*>(&exit), 2);
    EXPECT_EQ(exit.left, window->Scale(header.width - 130 - 10));
}

TEST_F(WindowTest, PageTextsReadAsTheProgramReadsThem) {
    // The link rule and the transcripts count in the program's plain text of a page;
    // the view must show exactly that text.
    const fs::path folder = fs::current_path() / "messages";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".rtf")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string rtf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        form.SetText("redDiagnose", rtf);
        EXPECT_EQ(mv::ui::ViewTextUtf8(RichText(H("redDiagnose"))), mv::ui::RtfPlainText(rtf));
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

TEST_F(WindowTest, UserInputReachesTheWindowLogic) {
    mv::ui::win32::WindowDriver driver(*window, dialogs, std::cout, std::cerr);
    form.SetActivePage("PageControl", "tabMail");
    Pump();
    driver.Type("edMailSender", "jan@example.org");
    EXPECT_EQ(form.Get("edMailSender").text, "jan@example.org");
    driver.Tick("chkWiFi");
    EXPECT_TRUE(form.Get("chkWiFi").checked);
    // Tab in the e-mail field skips the check box.
    EXPECT_EQ(driver.Key("edMailSender", VK_TAB, false), "memDescription");
    EXPECT_EQ(driver.Key("edMailSender", VK_TAB, true), "memDescription");
    EXPECT_EQ(driver.Key("chkWiFi", VK_TAB, false), "memDescription");
    // A double-click in a page text selects the word under the pointer, and the link
    // rule extends it to the blanks around it.
    form.SetText("redMailIntro", "Please write to servicedesk@example.org today.");
    Pump();
    const std::string plain = driver.PlainText("redMailIntro");
    const auto at = static_cast<int>(plain.find("example"));
    driver.DblClickText("redMailIntro", at, 7);
    EXPECT_EQ(form.Get("redMailIntro").selStart, static_cast<int>(plain.find("servicedesk")));
    EXPECT_EQ(form.Get("redMailIntro").selLength,
              static_cast<int>(std::string("servicedesk@example.org").size()));
    CHARRANGE shown = {};
    SendMessageW(H("redMailIntro"), EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&shown));
    EXPECT_EQ(shown.cpMax - shown.cpMin, 23);
    // A menu entry and a button click route the pages.
    driver.Click("mnuExtra");
    EXPECT_EQ(driver.ActivePage(), "tabExtra");
}

TEST_F(WindowTest, ResultRowsGrowToFitTheirTextAndNeverShrink) {
    const std::string longText(
        "Schoolyear is not working properly. Please use the (re)install button on the next "
        "page. Schoolyear is not working properly. Please use the (re)install button on the "
        "next page.");
    form.SetRows("grdResults", {longText, "short"}, {"schoolyear", ""});
    form.SetRowCount("grdResults", 2);
    form.SetActivePage("PageControl", "tabResult");
    RedrawWindow(window->hwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    Pump();
    RedrawWindow(window->hwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    const auto& grid = form.Get("grdResults");
    ASSERT_EQ(grid.rowHeights.size(), 2u);
    const int grown = grid.rowHeights[0];
    EXPECT_GT(grown, grid.defaultRowHeight);
    EXPECT_EQ(grid.rowHeights[1], grid.defaultRowHeight);
    EXPECT_EQ(SendMessageW(H("grdResults"), LB_GETITEMHEIGHT, 0, 0), window->Scale(grown));
    // The arrow and the text are drawn into the row: both columns hold dark pixels.
    HDC dc = GetDC(H("grdResults"));
    RECT row = {};
    SendMessageW(H("grdResults"), LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
    int dark = 0;
    for (int x = row.left; x < row.left + window->Scale(20); ++x)
        for (int y = row.top; y < row.bottom; ++y)
            dark += GetRValue(GetPixel(dc, x, y)) < 96 ? 1 : 0;
    ReleaseDC(H("grdResults"), dc);
    EXPECT_GT(dark, 4);
    // A wider window wraps less; the row keeps its height.
    RECT frame = {};
    GetWindowRect(window->hwnd(), &frame);
    SetWindowPos(window->hwnd(), nullptr, 0, 0, frame.right - frame.left + window->Scale(400),
                 frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
    RedrawWindow(window->hwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    EXPECT_EQ(form.Get("grdResults").rowHeights[0], grown);
    // The rows' texts and keys stay readable by a screen reader: the list keeps them.
    wchar_t text[512] = {};
    SendMessageW(H("grdResults"), LB_GETTEXT, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_EQ(WideToUtf8(text), "short");
}

TEST_F(WindowTest, TimersAreWindowsTimers) {
    int ticks = 0;
    form.On("TimerStatus", mv::ui::Event::Timer, [&] { ++ticks; });
    form.SetInterval("TimerStatus", 20);
    form.SetTimer("TimerStatus", true);
    EXPECT_TRUE(window->TimerRunning("TimerStatus"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ticks < 2 && std::chrono::steady_clock::now() < until) {
        MSG msg;
        if (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
    }
    EXPECT_GE(ticks, 2);
    form.SetTimer("TimerStatus", false);
    EXPECT_FALSE(window->TimerRunning("TimerStatus"));
    const int stopped = ticks;
    Sleep(100);
    Pump();
    EXPECT_EQ(ticks, stopped);
}

TEST_F(WindowTest, TheProgressWindowShowsItsGaugeOrItsWaitText) {
    mv::ui::win32::ProgressWindow download(window->hwnd());
    download.SetCaption("Downloading.....");
    download.SetGauge(42);
    download.Show();
    HWND shown = FindWindowW(mv::ui::win32::kProgressClass, L"Downloading.....");
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(IsWindowVisible(shown));
    HWND gauge = FindWindowExW(shown, nullptr, L"MorvaneGauge", nullptr);
    ASSERT_NE(gauge, nullptr);
    EXPECT_TRUE(IsWindowVisible(gauge));
    EXPECT_EQ(TextOf(gauge), "42%");
    download.Hide();
    EXPECT_FALSE(IsWindowVisible(shown));

    mv::ui::win32::ProgressWindow wait(window->hwnd());
    wait.SetCaption("Please wait.....");
    wait.SetLabel("Collecting data [1 of 2]");
    wait.Show();
    HWND waiting = FindWindowW(mv::ui::win32::kProgressClass, L"Please wait.....");
    ASSERT_NE(waiting, nullptr);
    HWND label = FindWindowExW(waiting, nullptr, WC_STATICW, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(IsWindowVisible(label));
    EXPECT_FALSE(IsWindowVisible(FindWindowExW(waiting, nullptr, L"MorvaneGauge", nullptr)));
    // The text fits the window, centred.
    RECT client = {}, text = {};
    GetClientRect(waiting, &client);
    GetWindowRect(label, &text);
    MapWindowPoints(nullptr, waiting, reinterpret_cast<POINT*>(&text), 2);
    EXPECT_GE(text.left, 0);
    EXPECT_LE(text.right, client.right);
    EXPECT_LE(std::abs(text.left - (client.right - text.right)), 1);
}

// ---- captions

// Why the caption of a label, check box or button does not fit its control, measured
// with the control's own font as the control draws it; empty when it fits.
std::string CaptionOverflow(HWND control, mv::ui::Kind kind, int dpi) {
    using mv::ui::Kind;
    const std::wstring text = Utf8ToWide(TextOf(control));
    if (text.empty())
        return {};
    const auto px = [dpi](int logical) { return MulDiv(logical, dpi, 96); };
    RECT client = {};
    GetClientRect(control, &client);
    int width = client.right;
    int height = client.bottom;
    // A static wraps at word breaks and clips what falls below it; buttons and check
    // boxes keep their caption on one line.
    UINT format = DT_CALCRECT | DT_SINGLELINE;
    if (kind == Kind::Label) {
        format = DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS;
    } else if (kind == Kind::CheckBox) {
        width -= px(13) + px(4);  // the box and the gap before the text
    } else {
        // The edges and the focus frame; a mark takes its place beside the text.
        width -= 2 * px(4);
        height -= 2 * px(2);
        if (SendMessageW(control, BM_GETIMAGE, IMAGE_ICON, 0) != 0)
            width -= px(24) + px(4);
    }
    HDC dc = GetDC(control);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
    RECT needed = {0, 0, std::max(width, 1), 0};
    DrawTextW(dc, text.c_str(), -1, &needed, format);
    if (previous != nullptr)
        SelectObject(dc, previous);
    ReleaseDC(control, dc);
    if (needed.right <= width && needed.bottom <= height)
        return {};
    return "\"" + WideToUtf8(text) + "\" needs " + std::to_string(needed.right) + "x" +
           std::to_string(needed.bottom) + " pixels for its text, the control gives " +
           std::to_string(width) + "x" + std::to_string(height);
}

// With MORVANE_SNAPSHOTS set (scripts/run-window-tests.sh sets it), a picture of the
// window for the gallery of docs/screens: <folder>\<dpi>\<name>.bmp.
void SnapshotForGallery(FormWindow& window, const std::string& name, int dpi) {
    wchar_t folder[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"MORVANE_SNAPSHOTS", folder, MAX_PATH) == 0)
        return;
    const fs::path out = fs::path(folder) / std::to_wstring(dpi);
    fs::create_directories(out);
    mv::test::RecordingDialogs dialogs;
    std::ostringstream transcript;
    mv::ui::win32::WindowDriver driver(window, dialogs, transcript, transcript);
    driver.Snapshot(WideToUtf8((out / (name + ".bmp")).wstring()));
}

// Every caption fits its control, measured with the control's own font: every label, check
// box and button, on every page of every mode (the spares buttons with their marks), at
// 96 and 144 DPI.
TEST_F(WindowTest, EveryCaptionFitsItsControlInEveryModeAtBothDpis) {
    using mv::ui::Kind;
    // The server names a spare laptop and the extra browser, so spares mode shows its
    // browser button with the server's label.
    const std::string config =
        "[Spares]\r\nSparesLabel=SPARE#\r\n[Browser]\r\nAutoUpdate=1\r\nName=Mozilla Firefox\r\n"
        "Label=Exam browser\r\nVersion=128.0\r\nDownload=https://downloads.example.org/"
        "firefox.msi\r\n";
    const struct {
        const char* mode;
        const char* switchText;
    } modes[] = {
        {"normal", ""}, {"spares", "/spare"}, {"analyze", "/analyze"}, {"debug", "/debug"}};
    std::vector<std::string> overflows;
    for (const auto& m : modes) {
        window.reset();
        logic.reset();
        Form modeForm;
        mv::ui::DeclareMainForm(modeForm);
        mv::app::TfrmMain modeLogic(modeForm);
        modeLogic.CommandLine = {"Morvane.exe"};
        if (*m.switchText != '\0')
            modeLogic.CommandLine.emplace_back(m.switchText);
        modeLogic.RemoteConfigFetcher = [&config](const std::string&, std::int32_t,
                                                  std::string& body) {
            body = config;
            return true;
        };
        modeLogic.FormCreate();
        mv::ui::WindowHooks hooks;
        hooks.closed = [] { return false; };
        FormWindow modeWindow(modeForm, hooks);
        ShowWindow(modeWindow.hwnd(), SW_SHOW);
        if (modeLogic.LocalConfig.IsSparesUpdater) {
            for (const std::string& name : modeForm.Names())
                if (name.starts_with("btnSpares"))
                    modeForm.SetGlyph(name, mv::ui::Glyph::Warning);
        }
        Pump();
        for (const int dpi : {96, 144}) {
            if (modeWindow.dpi() != dpi) {
                RECT frame = {};
                GetWindowRect(modeWindow.hwnd(), &frame);
                frame.right = frame.left + MulDiv(frame.right - frame.left, dpi, modeWindow.dpi());
                frame.bottom = frame.top + MulDiv(frame.bottom - frame.top, dpi, modeWindow.dpi());
                SendMessageW(modeWindow.hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                             reinterpret_cast<LPARAM>(&frame));
                Pump();
            }
            ASSERT_EQ(modeWindow.dpi(), dpi);
            for (const std::string& page : modeForm.Children(mv::ui::kPageControl)) {
                modeLogic.ShowPage(page);
                // The Mail page while it sends shows its wait label.
                if (page == "tabMail")
                    modeForm.SetVisible("labSending", true);
                Pump();
                if (page == "tabMail" && std::string(m.mode) == "normal")
                    SnapshotForGallery(modeWindow, "normal-mail-sending", dpi);
                for (const std::string& name : modeForm.Names()) {
                    const Kind kind = modeForm.Get(name).kind;
                    if (kind != Kind::Label && kind != Kind::CheckBox && kind != Kind::Button)
                        continue;
                    HWND control = modeWindow.Handle(name);
                    if (control == nullptr)
                        continue;
                    const std::string overflow = CaptionOverflow(control, kind, dpi);
                    const std::string line = std::string(m.mode) + ", " + std::to_string(dpi) +
                                             " DPI: " + name + " " + overflow;
                    if (!overflow.empty() &&
                        std::find(overflows.begin(), overflows.end(), line) == overflows.end())
                        overflows.push_back(line);
                }
                modeForm.SetVisible("labSending", false);
            }
        }
    }
    std::string report;
    for (const std::string& line : overflows)
        report += line + "\n";
    EXPECT_TRUE(overflows.empty()) << report;
}

// A monitor of another DPI while the window is open: fonts, marks and places follow it.
TEST_F(WindowTest, ADpiChangeWhileOpenRescalesFontsMarksAndPlaces) {
    form.SetGlyph("btnSparesConnect", mv::ui::Glyph::Checked);
    Pump();
    const int dpi = window->dpi() * 3 / 2;
    RECT frame = {};
    GetWindowRect(window->hwnd(), &frame);
    RECT suggested = {frame.left, frame.top, frame.left + (frame.right - frame.left) * 3 / 2,
                      frame.top + (frame.bottom - frame.top) * 3 / 2};
    SendMessageW(window->hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    Pump();
    ASSERT_EQ(window->dpi(), dpi);

    LOGFONTW font = {};
    const auto shown = reinterpret_cast<HFONT>(SendMessageW(H("btnAnalyzeAll"), WM_GETFONT, 0, 0));
    ASSERT_NE(shown, nullptr);
    GetObjectW(shown, sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -MulDiv(form.Get("btnAnalyzeAll").font.size, dpi, 72));

    EXPECT_EQ(window->GlyphOf(H("btnSparesConnect")), mv::ui::Glyph::Checked);
    const auto mark =
        reinterpret_cast<HICON>(SendMessageW(H("btnSparesConnect"), BM_GETIMAGE, IMAGE_ICON, 0));
    ICONINFO info = {};
    ASSERT_TRUE(GetIconInfo(mark, &info));
    BITMAP bits = {};
    GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bits, &bits);
    EXPECT_EQ(bits.bmWidth, window->Scale(24));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);

    RECT button = {};
    GetWindowRect(H("btnAnalyzeAll"), &button);
    EXPECT_EQ(button.bottom - button.top, window->Scale(form.Get("btnAnalyzeAll").height));
}

// The user closes the window while a handler runs and pumps messages (a long job): the
// window stays until the handler has returned, then closes.
TEST_F(WindowTest, ACloseWhileAHandlerRunsWaitsForTheHandler) {
    bool aliveInHandler = false;
    form.On("btnAnalyzeAll", mv::ui::Event::Click, [&] {
        PostMessageW(window->hwnd(), WM_CLOSE, 0, 0);
        Pump();
        aliveInHandler = IsWindow(window->hwnd()) && !window->Destroyed();
    });
    const HWND main = window->hwnd();
    window->Fire("btnAnalyzeAll", mv::ui::Event::Click);
    EXPECT_TRUE(aliveInHandler);
    EXPECT_TRUE(window->Destroyed());
    EXPECT_FALSE(IsWindow(main));
    EXPECT_TRUE(logic->CloseRequested);
}

// Enter on a result row opens it as a double-click does; on the folder list it opens
// the chosen folder.
TEST_F(WindowTest, EnterOnTheGridAndTheFolderListOpensAsADoubleClick) {
    form.SetRows("grdResults", {"first", "second"}, {"schoolyear", "wifi"});
    form.SetRowCount("grdResults", 2);
    form.SetActivePage("PageControl", "tabResult");
    Pump();
    int opened = -1;
    form.On("grdResults", mv::ui::Event::DblClick, [&] { opened = form.Get("grdResults").row; });
    SendMessageW(H("grdResults"), LB_SETCURSEL, 1, 0);
    SetFocus(H("grdResults"));
    SendMessageW(H("grdResults"), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(opened, 1);
    // The dialog manager hands Enter to the list instead of pressing a default button.
    MSG enter = {H("grdResults"), WM_KEYDOWN, VK_RETURN, 0, 0, {}};
    EXPECT_EQ(
        SendMessageW(H("grdResults"), WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&enter)) &
            DLGC_WANTMESSAGE,
        DLGC_WANTMESSAGE);

    form.SetActivePage("PageControl", "tabAnalyze");
    form.SetFolder("DirectoryListBox", "C:\\windows");
    form.SetItems("DirectoryListBox", {"system32"});
    Pump();
    std::string changedTo;
    form.On("DirectoryListBox", mv::ui::Event::Change,
            [&] { changedTo = form.Get("DirectoryListBox").folder; });
    // The first entry is the drive's root, above the open folder.
    const auto entries = mv::ui::FolderEntries("C:\\windows", {"system32"});
    ASSERT_EQ(SendMessageW(H("DirectoryListBox"), LB_GETCOUNT, 0, 0),
              static_cast<LRESULT>(entries.size()));
    SendMessageW(H("DirectoryListBox"), LB_SETCURSEL, 0, 0);
    SetFocus(H("DirectoryListBox"));
    SendMessageW(H("DirectoryListBox"), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(changedTo, entries[0].path);
}

// ---- the program

// The folder of this test program, where Morvane.exe is built beside it.
fs::path TestProgramFolder() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path();
}

// Morvane.exe started as a user starts it, with `arguments` after its quoted path. The
// process is ended, if it still runs, and its handle closed when this goes.
class StartedMorvane {
  public:
    explicit StartedMorvane(const std::wstring& arguments = {}) {
        const fs::path program = TestProgramFolder() / "Morvane.exe";
        std::wstring command = L"\"" + program.wstring() + L"\"" + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process)) {
            failure_ = mv::base::win::SystemMessage(GetLastError());
            return;
        }
        CloseHandle(process.hThread);
        process_ = mv::base::win::ScopedHandle(process.hProcess);
        id_ = process.dwProcessId;
    }
    ~StartedMorvane() {
        if (process_.IsValid() && WaitForSingleObject(process_.Get(), 0) != WAIT_OBJECT_0)
            TerminateProcess(process_.Get(), 1);
    }
    StartedMorvane(const StartedMorvane&) = delete;
    StartedMorvane& operator=(const StartedMorvane&) = delete;

    bool Started() const { return process_.IsValid(); }
    const std::string& Failure() const { return failure_; }  // why it did not start
    HANDLE Process() const { return process_.Get(); }
    DWORD Id() const { return id_; }
    // Its exit code once it ended within `milliseconds`, or nothing.
    std::optional<DWORD> ExitCode(DWORD milliseconds) const {
        if (WaitForSingleObject(process_.Get(), milliseconds) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 1;
        GetExitCodeProcess(process_.Get(), &code);
        return code;
    }

  private:
    mv::base::win::ScopedHandle process_;
    DWORD id_ = 0;
    std::string failure_;
};

TEST(MorvaneStart, AVisibleWindowWithItsCaptionStaysUntilClosed) {
    if (!HasDisplay())
        GTEST_SKIP() << "no display";
    ASSERT_TRUE(fs::exists(TestProgramFolder() / "Morvane.exe"));
    const auto started = std::chrono::steady_clock::now();
    const StartedMorvane morvane;
    ASSERT_TRUE(morvane.Started()) << morvane.Failure();
    HWND found = nullptr;
    while (found == nullptr &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
        for (HWND w = FindWindowW(L"MorvaneMainWindow", nullptr); w != nullptr;
             w = FindWindowExW(nullptr, w, L"MorvaneMainWindow", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == morvane.Id() && IsWindowVisible(w))
                found = w;
        }
        if (found == nullptr)
            Sleep(50);
    }
    ASSERT_NE(found, nullptr) << "no window within a minute";
    const auto visibleAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    std::cout << "window visible after " << visibleAfter.count() << " ms\n";

    const std::string version(mv::settings::kVersion);
    EXPECT_EQ(TextOf(found), "Morvane " + version.substr(0, version.rfind('.')));
    // It stays: nothing closes it by itself.
    EXPECT_FALSE(morvane.ExitCode(2000).has_value());
    EXPECT_TRUE(IsWindowVisible(found));

    PostMessageW(found, WM_CLOSE, 0, 0);
    EXPECT_EQ(morvane.ExitCode(30000), std::optional<DWORD>(0));
}

// Without a window: a script plays the headless window and its transcript goes to a
// file, as a fleet's scripted checks use it.
TEST(MorvaneScript, AScriptRunsWithoutAWindowIntoItsTranscriptFile) {
    const fs::path folder = TestProgramFolder();
    ASSERT_TRUE(fs::exists(folder / "Morvane.exe"));
    const fs::path script = folder / "morvane-script-test.txt";
    const fs::path transcript = folder / "morvane-script-test.out";
    std::ofstream(script) << "click mnuExtra\npage\n";
    fs::remove(transcript);
    const StartedMorvane morvane(L" --script \"" + script.wstring() + L"\" --transcript \"" +
                                 transcript.wstring() + L"\"");
    ASSERT_TRUE(morvane.Started()) << morvane.Failure();
    EXPECT_EQ(morvane.ExitCode(60000), std::optional<DWORD>(0));
    std::string text;
    {
        std::ifstream in(transcript, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string version(mv::settings::kVersion);
    EXPECT_EQ(text, "Morvane " + version.substr(0, version.rfind('.')) +
                        "\npage tabDiagnose\npage tabExtra\npage tabExtra\nclosed\n");
    fs::remove(script);
    fs::remove(transcript);
}

}  // namespace
