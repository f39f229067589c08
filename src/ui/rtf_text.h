// The plain text of a rich-text (RTF) document, as a rich-text view shows it: what
// printing a view and the link rule's selection work on.
#pragma once

#include <string>
#include <string_view>

namespace mv::ui {

// The visible text of `rtf` in UTF-8, paragraphs divided by "\r\n" (the last paragraph
// has no mark, as a rich-text view shows the document). Font, colour and
// style tables, pictures and other hidden destinations are left out; "\'hh" is read in
// the document's ANSI code page (default 1252) and "\uN" as a Unicode character. A text
// that is not RTF (no "{\rtf" at its start) is returned unchanged.
std::string RtfPlainText(std::string_view rtf);

}  // namespace mv::ui
