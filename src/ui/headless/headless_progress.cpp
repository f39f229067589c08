/*
 * Prints a line when the window goes from hidden to shown and another on the way back; repeated
 * calls print nothing.
 */
#include "ui/headless/headless_progress.h"

namespace mv::ui::headless {

void PrintingProgress::Show() {
    if (shown_)
        return;
    shown_ = true;
    out_ << caption_;
    if (!label_.empty())
        out_ << ' ' << label_;
    out_ << '\n';
}

void PrintingProgress::Hide() {
    if (!shown_)
        return;
    shown_ = false;
    out_ << caption_ << ' ' << gauge_ << "%\n";
}

}  // namespace mv::ui::headless
