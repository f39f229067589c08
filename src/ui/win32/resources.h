// Names of the images in the program's resources (res/morvane.rc).
#pragma once

namespace mv::ui::win32 {

inline constexpr wchar_t kAppIcon[] = L"MAINICON";
inline constexpr wchar_t kLogoBitmap[] = L"LOGO";
inline constexpr wchar_t kWarningIcon[] = L"MARK_WARNING";
inline constexpr wchar_t kCheckedIcon[] = L"MARK_CHECKED";
// The result grid's arrow, a 16 by 16 bitmap.
inline constexpr wchar_t kRightArrowBitmap[] = L"RightArrow";

}  // namespace mv::ui::win32
