/*
 * Reads the small part of WQL the simulated WMI needs and matches LIKE patterns. ParseWql runs a
 * recursive-descent parser over a lexer that delivers one token at a time; the parser holds a
 * single token of lookahead and fills a WqlQuery with the properties, the class and the
 * conditions. Whatever does not fit the grammar ends in the same WmiError, so a caller gets a
 * whole query or none. WqlLike is separate and is applied to row values once a query has been
 * parsed.
 */
#include "platform/sim/sim_wql.h"

#include <cctype>
#include <charconv>
#include <utility>

#include "core/text.h"
#include "platform/errors.h"

namespace mv::sim {

namespace {

[[noreturn]] void Invalid() {
    throw WmiError("Invalid query");
}

struct Token {
    enum class Kind { Name, Text, Number, Symbol, End } kind = Kind::End;
    std::string text;  // the name, the unescaped literal, the number or the symbol
};

bool IsNameStart(char c) {
    // The cast is needed because isalpha is undefined for negative values, which bytes of UTF-8
    // text can be where char is signed.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

class Lexer {
  public:
    explicit Lexer(std::string_view text) : text_(text) {}

    Token Next() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        if (pos_ == text_.size())
            return {};
        const char c = text_[pos_];
        if (IsNameStart(c))
            return Take(Token::Kind::Name, IsNameChar);
        // A minus counts only when a digit follows directly; "- 5" is rejected, as there is no
        // minus symbol.
        if (IsDigit(c) || (c == '-' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]))) {
            ++pos_;
            Token t = Take(Token::Kind::Number, [](char d) { return IsDigit(d) || d == '.'; });
            // Take began behind the first character so that a minus could pass; it is put back
            // here.
            t.text.insert(0, 1, c);
            return t;
        }
        if (c == '\'' || c == '"')
            return Quoted(c);
        // Two-character symbols stand before their one-character beginnings; otherwise "<=" would
        // be read as "<" followed by "=".
        for (std::string_view symbol : {"<>", "!=", "<=", ">=", "=", "<", ">", ",", "*"}) {
            if (text_.substr(pos_, symbol.size()) == symbol) {
                pos_ += symbol.size();
                return {Token::Kind::Symbol, std::string(symbol)};
            }
        }
        Invalid();
    }

  private:
    template <typename Pred>
    Token Take(Token::Kind kind, Pred pred) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && pred(text_[pos_]))
            ++pos_;
        return {kind, std::string(text_.substr(start, pos_ - start))};
    }

    Token Quoted(char quote) {
        std::string out;
        for (++pos_; pos_ < text_.size(); ++pos_) {
            char c = text_[pos_];
            if (c == quote) {
                ++pos_;
                return {Token::Kind::Text, out};
            }
            // A backslash takes the next character as it is, whatever it is: 'a\'b' gives a'b, and
            // a path needs its backslashes doubled. A literal that ends right after a backslash is
            // invalid.
            if (c == '\\') {
                if (++pos_ == text_.size())
                    break;
                c = text_[pos_];
            }
            out += c;
        }
        Invalid();  // the literal never ends
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

class Parser {
  public:
    // Loads the first token, so a bad first character already throws here.
    explicit Parser(std::string_view text) : lexer_(text) { Advance(); }

    WqlQuery Query() {
        WqlQuery query;
        Keyword("select");
        // "*" leaves the property list empty, which SimRow reads as all properties selected.
        if (!Accept("*")) {
            do {
                query.properties.push_back(Name());
            } while (Accept(","));
        }
        Keyword("from");
        query.className = Name();
        if (AcceptKeyword("where")) {
            do {
                query.conditions.push_back(Condition());
            } while (AcceptKeyword("and"));
        }
        // Anything left over makes the query invalid, such as an OR or ORDER BY after the
        // conditions.
        if (token_.kind != Token::Kind::End)
            Invalid();
        return query;
    }

  private:
    void Advance() { token_ = lexer_.Next(); }

    // `word` must be given in lower case, as only the token is lowered. A quoted 'and' is a Text
    // token and so no keyword.
    bool IsKeyword(std::string_view word) const {
        return token_.kind == Token::Kind::Name && Lower(token_.text) == word;
    }
    bool AcceptKeyword(std::string_view word) {
        if (!IsKeyword(word))
            return false;
        Advance();
        return true;
    }
    void Keyword(std::string_view word) {
        if (!AcceptKeyword(word))
            Invalid();
    }
    bool Accept(std::string_view symbol) {
        if (token_.kind != Token::Kind::Symbol || token_.text != symbol)
            return false;
        Advance();
        return true;
    }
    std::string Name() {
        if (token_.kind != Token::Kind::Name)
            Invalid();
        // The next token is read before the current one is given up, so the name returned is the
        // old one. Keywords are not reserved here: a property may be called "from".
        return std::exchange(token_, lexer_.Next()).text;
    }

    WqlCondition Condition() {
        WqlCondition cond;
        cond.property = Name();
        if (AcceptKeyword("is")) {
            cond.op = AcceptKeyword("not") ? WqlOp::NotNull : WqlOp::IsNull;
            Keyword("null");
            return cond;
        }
        if (AcceptKeyword("like")) {
            cond.op = WqlOp::Like;
            cond.value = Literal();
            if (cond.value.kind != WqlLiteral::Kind::Text)
                Invalid();
            return cond;
        }
        static const std::pair<std::string_view, WqlOp> kOps[] = {
            {"=", WqlOp::Equal},        {"<>", WqlOp::NotEqual}, {"!=", WqlOp::NotEqual},
            {"<", WqlOp::Less},         {">", WqlOp::Greater},   {"<=", WqlOp::LessEqual},
            {">=", WqlOp::GreaterEqual}};
        bool found = false;
        for (const auto& [symbol, op] : kOps) {
            // Accept moves on to the next token, so without the `found` test the loop would go on
            // matching, and "a = < 1" would pass as a less-than.
            if (!found && Accept(symbol)) {
                cond.op = op;
                found = true;
            }
        }
        if (!found)
            Invalid();
        cond.value = Literal();
        return cond;
    }

    WqlLiteral Literal() {
        WqlLiteral literal;
        if (token_.kind == Token::Kind::Text) {
            literal.kind = WqlLiteral::Kind::Text;
            literal.text = token_.text;
        } else if (token_.kind == Token::Kind::Number) {
            literal.kind = WqlLiteral::Kind::Number;
            const char* end = token_.text.data() + token_.text.size();
            const auto [next, ec] = std::from_chars(token_.text.data(), end, literal.number);
            // The lexer lets any run of digits and dots through; "1.2.3" is caught here because
            // the conversion stops before the end.
            if (ec != std::errc() || next != end)
                Invalid();
        } else if (IsKeyword("true") || IsKeyword("false")) {
            literal.kind = WqlLiteral::Kind::Bool;
            literal.flag = IsKeyword("true");
        } else {
            Invalid();
        }
        Advance();
        return literal;
    }

    Lexer lexer_;
    Token token_;
};

// Length of the UTF-8 character that starts with this byte, so "_" takes a whole one.
std::size_t CharLength(unsigned char lead) {
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

}  // namespace

WqlQuery ParseWql(std::string_view wql) {
    return Parser(wql).Query();
}

// On a mismatch the last "%" takes one more byte and matching resumes behind it. For "abcbd" and
// "a%bd", the first b fits but c is not d, so the "%" grows until it covers "bc" and "bd" fits the
// rest. Earlier "%" signs need no second try.
bool WqlLike(std::string_view text, std::string_view pattern) {
    const std::string t = Lower(text);
    const std::string p = Lower(pattern);
    // Greedy match with one back-tracking point: the last "%" seen.
    std::size_t ti = 0, pi = 0;
    std::size_t starP = std::string::npos, starT = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '_') {
            ti += CharLength(static_cast<unsigned char>(t[ti]));
            ++pi;
        } else if (pi < p.size() && p[pi] == '%') {
            // The "%" first stands for nothing; starT remembers where its text begins, for the
            // retry below.
            starP = pi++;
            starT = ti;
        } else if (pi < p.size() && p[pi] == t[ti]) {
            ++ti;
            ++pi;
        } else if (starP != std::string::npos) {
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '%')
        ++pi;
    // A character cut off at the end of the text can carry "_" past the end; the test of ti makes
    // that a mismatch.
    return pi == p.size() && ti == t.size();
}

}  // namespace mv::sim
