/*
 * Reads text back from native controls in two steps: ask for the length, then fetch into a buffer
 * one unit longer for the terminating null. The buffer is then cut to what was really copied, so
 * the null never ends up in the result. Window and entry texts come back as UTF-8, a rich-text
 * view's stays UTF-16.
 */
#include "ui/win32/control_text.h"

#include <richedit.h>

#include <algorithm>

#include "base/win/strings.h"

namespace mv::ui::win32 {

std::string TextOf(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return base::win::WideToUtf8(text);
}

namespace {

std::string ItemText(HWND list, int index, UINT lengthMessage, UINT textMessage) {
    const auto length = SendMessageW(list, lengthMessage, static_cast<WPARAM>(index), 0);
    if (length < 0)  // LB_ERR, CB_ERR: no such entry
        return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const auto got = SendMessageW(list, textMessage, static_cast<WPARAM>(index),
                                  reinterpret_cast<LPARAM>(text.data()));
    // The count excludes the null. A failed fetch gives a negative count, which the clamp turns
    // into an empty text.
    text.resize(static_cast<std::size_t>(std::clamp<LRESULT>(got, 0, length)));
    return base::win::WideToUtf8(text);
}

}  // namespace

std::string ListItemText(HWND list, int index) {
    return ItemText(list, index, LB_GETTEXTLEN, LB_GETTEXT);
}

std::string ComboItemText(HWND combo, int index) {
    return ItemText(combo, index, CB_GETLBTEXTLEN, CB_GETLBTEXT);
}

std::u16string RichText(HWND view) {
    // Without GTL_USECRLF a paragraph break counts as one unit, matching the lone "\r" that
    // GT_DEFAULT fetches below; the two flags must change together.
    GETTEXTLENGTHEX length = {GTL_DEFAULT | GTL_NUMCHARS, 1200};
    const auto count = SendMessageW(view, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
    std::wstring text(static_cast<std::size_t>(std::max<LRESULT>(count, 0)) + 1, L'\0');
    GETTEXTEX get = {};
    // The size is in bytes and includes the room for the null.
    get.cb = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    get.flags = GT_DEFAULT;
    get.codepage = 1200;
    const auto got = SendMessageW(view, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&get),
                                  reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(got, 0)));
    return {text.begin(), text.end()};
}

}  // namespace mv::ui::win32
