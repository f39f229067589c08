/*
 * Reads the RTF once from start to end and collects the visible characters. Run splits the input
 * at braces, backslashes and plain bytes; ControlWord and ControlSymbol parse what follows a
 * backslash, and Word acts on the named ones. Whatever could be shown passes through Text, which
 * decides whether it is kept. The settings of a group sit on a stack, so a closing brace brings
 * back those of the enclosing group, while the code page and the count of characters still to skip
 * belong to the whole document.
 */
#include "ui/rtf_text.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "core/codepage.h"
#include "core/utf8.h"

namespace mv::ui {

namespace {

// Destinations whose text is never shown.
constexpr std::string_view kHidden[] = {
    "fonttbl",   "colortbl",          "stylesheet", "info",     "pict",      "header",
    "footer",    "headerl",           "headerr",    "footerl",  "footerr",   "generator",
    "listtable", "listoverridetable", "rsidtbl",    "xmlnstbl", "themedata", "colorschememapping",
    "datastore", "latentstyles",      "fldinst",    "object",   "pgdsctbl",  "filetbl",
    "revtbl",    "mmathPr",           "nonshppict",
};

// Control words that stand for text.
struct Symbol {
    std::string_view word;
    std::string_view text;
};
constexpr Symbol kSymbols[] = {
    {"par", "\r\n"},      {"line", "\r\n"},        {"sect", "\r\n"},        {"tab", "\t"},
    {"emdash", "\u2014"}, {"endash", "\u2013"},    {"bullet", "\u2022"},    {"lquote", "\u2018"},
    {"rquote", "\u2019"}, {"ldblquote", "\u201C"}, {"rdblquote", "\u201D"}, {"emspace", " "},
    {"enspace", " "},     {"row", "\r\n"},         {"cell", "\t"},
};

bool IsHidden(std::string_view word) {
    for (std::string_view hidden : kHidden)
        if (word == hidden)
            return true;
    return false;
}

class Reader {
  public:
    explicit Reader(std::string_view rtf) : rtf_(rtf) {}

    std::string Run() {
        // A base entry outside the braces, so groups_.back() is valid even before the first '{'
        // and after a surplus '}'.
        groups_.push_back({});
        while (pos_ < rtf_.size()) {
            const char c = rtf_[pos_++];
            if (c == '{') {
                // A new group starts with its parent's settings, so what is nested in a hidden
                // destination stays hidden. "\*" is not inherited: it concerns the group it stands
                // in.
                groups_.push_back(groups_.back());
                groups_.back().starred = false;
            } else if (c == '}') {
                if (groups_.size() > 1)
                    groups_.pop_back();
            } else if (c == '\\') {
                ControlWord();
            } else if (c != '\r' && c != '\n') {
                Text(std::string(1, c));
            }
        }
        return out_;
    }

  private:
    struct Group {
        bool hidden = false;
        bool starred = false;  // "\*": an unknown destination is hidden
        int skipAfterUnicode = 1;
    };

    void Text(std::string_view text) {
        // skip_ counts calls, not bytes: a "\'hh" or a symbol uses up one, like a plain character.
        // It is counted down in hidden groups too.
        if (skip_ > 0) {
            --skip_;
            return;
        }
        if (!groups_.back().hidden)
            out_ += text;
    }

    void ControlWord() {
        if (pos_ >= rtf_.size())
            return;
        const char c = rtf_[pos_];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            ControlSymbol(c);
            return;
        }
        const std::size_t start = pos_;
        while (pos_ < rtf_.size() && std::isalpha(static_cast<unsigned char>(rtf_[pos_])))
            ++pos_;
        const std::string_view word = rtf_.substr(start, pos_ - start);
        bool hasParam = false;
        long param = 0;
        const std::size_t digits = pos_;
        // A lone '-' counts as a parameter of 0.
        if (pos_ < rtf_.size() &&
            (rtf_[pos_] == '-' || std::isdigit(static_cast<unsigned char>(rtf_[pos_])))) {
            ++pos_;
            while (pos_ < rtf_.size() && std::isdigit(static_cast<unsigned char>(rtf_[pos_])))
                ++pos_;
            param =
                std::strtol(std::string(rtf_.substr(digits, pos_ - digits)).c_str(), nullptr, 10);
            hasParam = true;
        }
        // One space ends the word and is not text; a second one is shown.
        if (pos_ < rtf_.size() && rtf_[pos_] == ' ')
            ++pos_;
        Word(word, hasParam, param);
    }

    void Word(std::string_view word, bool hasParam, long param) {
        Group& group = groups_.back();
        // The flag stays on the group, so the text up to its '}' is dropped: "{\*\abc x}" shows
        // nothing.
        if (IsHidden(word) || group.starred) {
            group.hidden = true;
            return;
        }
        if (word == "ansicpg" && hasParam) {
            codePage_ = static_cast<unsigned>(param);
        } else if (word == "uc" && hasParam) {
            group.skipAfterUnicode = static_cast<int>(param);
        } else if (word == "u" && hasParam) {
            std::string text;
            AppendUtf8(text, static_cast<char32_t>(param < 0 ? param + 65536 : param));
            Text(text);
            skip_ = group.skipAfterUnicode;
        } else {
            for (const Symbol& symbol : kSymbols)
                if (word == symbol.word)
                    Text(symbol.text);
        }
    }

    void ControlSymbol(char c) {
        switch (c) {
            case '*':
                groups_.back().starred = true;
                break;
            case '\'':
                // Needs both digits; with only one character left, that one is read as plain text.
                if (pos_ + 2 <= rtf_.size()) {
                    const std::string hex(rtf_.substr(pos_, 2));
                    pos_ += 2;
                    const char byte = static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
                    Text(CodePageToUtf8(codePage_, std::string(1, byte)));
                }
                break;
            case '~':
                Text("\u00A0");
                break;
            case '_':
                Text("\u2011");
                break;
            // Of a CR LF pair only the CR comes here; Run drops the LF, so the pair gives one
            // break.
            case '\r':
            case '\n':
                Text("\r\n");  // "\" before a line break is a paragraph break
                break;
            case '-':
                break;  // an optional hyphen is not shown
            default:
                Text(std::string(1, c));  // "\\", "\{", "\}"
        }
    }

    std::string_view rtf_;
    std::size_t pos_ = 0;
    std::vector<Group> groups_;
    std::string out_;
    unsigned codePage_ = 1252;
    int skip_ = 0;
};

}  // namespace

std::string RtfPlainText(std::string_view rtf) {
    if (!rtf.starts_with("{\\rtf"))
        return std::string(rtf);
    std::string plain = Reader(rtf).Run();
    // The document's last paragraph mark ends the text, as a rich-text view shows it.
    if (plain.ends_with("\r\n"))
        plain.resize(plain.size() - 2);
    return plain;
}

}  // namespace mv::ui
