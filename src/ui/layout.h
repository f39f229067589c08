// How a window fills a container with its aligned children: the top-aligned ones stack
// from the top, the bottom-aligned ones from the bottom, then the left- and
// right-aligned ones take the sides of what is left, and the client-aligned one fills
// the rest. Hidden children take no room; children without alignment keep their place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/form.h"

namespace mv::ui {

struct Bounds {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Bounds&) const = default;
};

struct AlignedChild {
    std::string name;
    Bounds bounds;
};

// The bounds of the aligned children of `parent` in a client area of `width` by
// `height` (pixels at 96 DPI), in the parent's order.
std::vector<AlignedChild> AlignChildren(const Form& form, std::string_view parent, int width,
                                        int height);

// Where the pages of a page control go: its client area less a small border, and less
// the tab strip at the bottom when `tabRows` rows of tabs of `tabHeight` are shown.
Bounds PageArea(int width, int height, int tabRows, int tabHeight);

}  // namespace mv::ui
