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
// The controls a script reads or plays through by their role: the result grid, the log,
// and the Analyse page's drive box, folder list, filter box and file list.
inline constexpr std::string_view kResultGrid = "grdResults";
inline constexpr std::string_view kLogMemo = "memLog";
inline constexpr std::string_view kDriveBox = "DriveComboBox";
inline constexpr std::string_view kFolderList = "DirectoryListBox";
inline constexpr std::string_view kFilterBox = "FilterComboBox";
inline constexpr std::string_view kFileList = "FileListBox";

// Declares the whole main window into an empty form.
void DeclareMainForm(Form& form);

}  // namespace mv::ui
