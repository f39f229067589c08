// The main window, TfrmMain, as data: every page, control, caption, position, size,
// font, menu entry and timer. A backend draws it; the window logic (app/main_window)
// changes it through the form.
#pragma once

#include <string_view>

#include "ui/form.h"

namespace mv::ui {

// Client area of the window.
inline constexpr int kMainFormWidth = 692;
inline constexpr int kMainFormHeight = 545;
// The name of the form itself, its page control and its main menu.
inline constexpr std::string_view kMainFormName = "frmMain";
inline constexpr std::string_view kPageControl = "PageControl";
inline constexpr std::string_view kMainMenu = "MainMenu";

// Declares the whole main window into an empty form.
void DeclareMainForm(Form& form);

}  // namespace mv::ui
