/*
 * Turns a button or menu name into a key and looks that key up in constant tables to decide which
 * page comes next; the rest is pixel arithmetic for resizing. ButtonKey and MenuKey cut the name,
 * then NextRoute, PreviousRoute or MenuPage searches its table with the result. Nothing here
 * touches the form or keeps state, so equal inputs give equal answers. A key without a matching
 * row yields nullopt.
 */
#include "app/navigation.h"

#include <cmath>

namespace mv::app {

namespace {

enum class When { Always, Spares, Analyze, Virtual };

struct RouteRow {
    std::string_view key;
    When when;
    Route route;
};

// Rows of one key are tried in order; the first whose condition holds wins.
constexpr RouteRow kNext[] = {
    {"Diagnose", When::Always, {"tabResult", ""}},
    {"Result", When::Spares, {"tabSpares", ""}},
    {"Result", When::Analyze, {"tabJSON", "btnNextJSON"}},
    {"Result", When::Virtual, {"tabVirusscanner", ""}},
    {"Result", When::Always, {"tabSchoolyear", ""}},
    {"Schoolyear", When::Always, {"tabVirusscanner", ""}},
    {"Virusscanner", When::Always, {"tabMail", ""}},
    {"VPN", When::Always, {"tabMail", ""}},
};

constexpr RouteRow kPrevious[] = {
    {"Result", When::Analyze, {"tabAnalyze", ""}},
    {"Result", When::Always, {"tabDiagnose", ""}},
    {"Schoolyear", When::Always, {"tabResult", ""}},
    {"Virusscanner", When::Virtual, {"tabResult", ""}},
    {"Virusscanner", When::Always, {"tabSchoolyear", ""}},
    {"VPN", When::Always, {"tabVirusscanner", ""}},
    {"Mail", When::Always, {"tabVirusscanner", ""}},
    {"JSON", When::Always, {"tabResult", ""}},
    {"Close", When::Always, {"tabMail", ""}},
};

struct MenuRow {
    std::string_view key;
    std::string_view page;
};

constexpr MenuRow kMenu[] = {
    {"Diagnose", "tabDiagnose"},
    {"Results", "tabResult"},
    {"Schoolyear", "tabSchoolyear"},
    {"Virusscanner", "tabVirusscanner"},
    {"VPN", "tabVPN"},
    {"Spares", "tabSpares"},
    {"Mail", "tabMail"},
    {"Extra", "tabExtra"},
};

bool Holds(When when, const RouteState& state) {
    switch (when) {
        case When::Spares:
            return state.spares;
        case When::Analyze:
            return state.analyze;
        case When::Virtual:
            return state.isVirtual;
        case When::Always:
            break;
    }
    // Always lands here, so its rows match whatever the flags are.
    return true;
}

template <std::size_t N>
std::optional<Route> Find(const RouteRow (&rows)[N], std::string_view key,
                          const RouteState& state) {
    for (const RouteRow& row : rows)
        if (row.key == key && Holds(row.when, state))
            return row.route;
    return std::nullopt;
}

// Only the length is tested, not the prefix itself. With prefix 7, "btnNextResult" gives "Result",
// while a name of exactly 7 characters gives an empty key. The result views the caller's
// characters and is valid only as long as they are.
std::string_view Without(std::string_view name, std::size_t prefix) {
    return name.size() > prefix ? name.substr(prefix) : std::string_view{};
}

}  // namespace

std::string_view ButtonKey(std::string_view buttonName) {
    return Without(buttonName, 7);
}

std::string_view MenuKey(std::string_view menuName) {
    return Without(menuName, 3);
}

std::optional<Route> NextRoute(std::string_view key, const RouteState& state) {
    return Find(kNext, key, state);
}

std::optional<Route> PreviousRoute(std::string_view key, const RouteState& state) {
    return Find(kPrevious, key, state);
}

std::optional<std::string_view> MenuPage(std::string_view key) {
    for (const MenuRow& row : kMenu)
        if (row.key == key)
            return row.page;
    return std::nullopt;
}

bool TabJumpsToDescription(int key, std::string_view activeControl) {
    return key == kTabKey && activeControl == "edMailSender";
}

int RightAligned(int panelWidth, int controlWidth) {
    return panelWidth - controlWidth - 10;
}

int CentredDown(int panelWidth, int controlWidth) {
    const int room = panelWidth - controlWidth;
    // Integer division truncates towards zero, so a negative room is rounded by hand to keep
    // rounding down: room 5 gives 2, room -5 gives -3 instead of -2.
    return room >= 0 ? room / 2 : -((-room + 1) / 2);
}

int CentredNearest(int panelWidth, int controlWidth) {
    // nearbyint rounds halves to even under the default rounding mode.
    return static_cast<int>(std::nearbyint((panelWidth - controlWidth) / 2.0));
}

int LeftOfWithGap(int rightLeft, int ownWidth) {
    return rightLeft - ownWidth - 30;
}

ResultColumns ResultGridColumns(int gridWidth) {
    // The two widths add up to 20 pixels less than the grid: a width of 300 gives 20 and 260.
    // Below 40 the second width turns negative.
    return {20, gridWidth - 40};
}

}  // namespace mv::app
