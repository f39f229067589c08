// The main window's page routing, keyboard rule and layout rules as plain functions of
// their inputs, so they can be read as tables and tested without a window.
#pragma once

#include <optional>
#include <string_view>

namespace mv::app {

// What the routing depends on: the mode flags fixed at start-up and whether the
// diagnosed laptop is a virtual machine.
struct RouteState {
    bool spares = false;
    bool analyze = false;
    bool isVirtual = false;
};

// Where a routing step goes, and a control it hides on arrival (empty: none).
struct Route {
    std::string_view page;
    std::string_view hide;
    bool operator==(const Route&) const = default;
};

// The page menus, hidden from start-up and while a diagnose run goes, shown when a run
// ends.
inline constexpr std::string_view kRunMenus[] = {"mnuDiagnose", "mnuResults", "mnuSchoolyear",
                                                 "mnuVirusscanner", "mnuMail"};

// The key of a Next or Previous button (its name without "btnNext"/"btnPrev") or of a
// menu entry (its name without "mnu"); empty when the name is too short.
std::string_view ButtonKey(std::string_view buttonName);
std::string_view MenuKey(std::string_view menuName);

// The page a Next / Previous button of the page `key` leads to; nullopt: no change.
std::optional<Route> NextRoute(std::string_view key, const RouteState& state);
std::optional<Route> PreviousRoute(std::string_view key, const RouteState& state);
// The page a menu entry shows; nullopt for an entry that shows no page.
std::optional<std::string_view> MenuPage(std::string_view key);

// The Tab key (with or without Shift) in the e-mail field jumps to the description,
// skipping the check box between them. True when the key is handled that way.
inline constexpr int kTabKey = 9;
bool TabJumpsToDescription(int key, std::string_view activeControl);

// Layout on resize: a control right-aligned in its panel, one centred (rounded down, or
// to the nearest integer with ties to even), and the result grid's column widths.
int RightAligned(int panelWidth, int controlWidth);
int CentredDown(int panelWidth, int controlWidth);
int CentredNearest(int panelWidth, int controlWidth);
// The option row's middle button: 30 pixels left of the right-hand button.
int LeftOfWithGap(int rightLeft, int ownWidth);
struct ResultColumns {
    int first = 20;
    int second = 0;
};
ResultColumns ResultGridColumns(int gridWidth);

}  // namespace mv::app
