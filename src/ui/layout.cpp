/*
 * Computes pixel rectangles without touching the form: AlignChildren divides a container among its
 * aligned, visible children, and PageArea gives the room for pages inside a page control. Sizes
 * are cut to the space left, so a container that is too small yields zero sizes, not negative
 * ones.
 */
#include "ui/layout.h"

#include <algorithm>

namespace mv::ui {

std::vector<AlignedChild> AlignChildren(const Form& form, std::string_view parent, int width,
                                        int height) {
    // The area still free, shrunk by each aligned child in turn.
    int left = 0, top = 0, right = width, bottom = height;
    std::vector<AlignedChild> placed;
    const auto children = form.Children(parent);
    // Handles one alignment per call; children that share it are served in the parent's order, so
    // the first top-aligned child is the uppermost.
    const auto place = [&](Align align) {
        for (const std::string& name : children) {
            const Control& child = form.Get(name);
            if (child.align != align || !child.visible)
                continue;
            const int freeWidth = std::max(0, right - left);
            const int freeHeight = std::max(0, bottom - top);
            Bounds b;
            switch (align) {
                case Align::Top:
                    b = {left, top, freeWidth, std::min(child.height, freeHeight)};
                    top += b.height;
                    break;
                case Align::Bottom:
                    b = {left, bottom - std::min(child.height, freeHeight), freeWidth,
                         std::min(child.height, freeHeight)};
                    bottom -= b.height;
                    break;
                case Align::Left:
                    b = {left, top, std::min(child.width, freeWidth), freeHeight};
                    left += b.width;
                    break;
                case Align::Right:
                    b = {right - std::min(child.width, freeWidth), top,
                         std::min(child.width, freeWidth), freeHeight};
                    right -= b.width;
                    break;
                case Align::Client:
                    // Leaves the free area as it is, so two client-aligned children would get the
                    // same rectangle.
                    b = {left, top, freeWidth, freeHeight};
                    break;
                case Align::None:
                    break;
            }
            placed.push_back({name, b});
        }
    };
    // The order decides who owns the corners: in a 100 by 50 area, a top child 10 high gets the
    // full width of 100, and a left child then gets a height of 40.
    for (Align align : {Align::Top, Align::Bottom, Align::Left, Align::Right, Align::Client})
        place(align);
    // Back in the parent's order.
    std::vector<AlignedChild> ordered;
    for (const std::string& name : children)
        for (const AlignedChild& child : placed)
            if (child.name == name)
                ordered.push_back(child);
    return ordered;
}

Bounds PageArea(int width, int height, int tabRows, int tabHeight) {
    constexpr int kBorder = 4;
    // For example, 692 by 464 with one row of 26 gives 684 by 430 at (4, 4).
    const int strip = tabRows > 0 ? tabRows * tabHeight : 0;
    return {kBorder, kBorder, std::max(0, width - 2 * kBorder),
            std::max(0, height - 2 * kBorder - strip)};
}

}  // namespace mv::ui
