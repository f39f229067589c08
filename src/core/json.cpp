/*
 * Turns JSON text into a tree of Value objects and such a tree back into text. Parser moves one
 * position through a view of the input by recursive descent, and its first error throws, so a
 * half-built tree is not returned. Writer walks a tree the same way and appends to one string.
 * Both use decodeUtf8, so malformed UTF-8 in a string is refused in either direction. The typed
 * Value accessors test the stored type before they touch the variant, and Parser and Writer reach
 * the contents of containers through them.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/utf8.h"

namespace mv::json {

namespace {

// Bounds the parser's recursion, which uses stack for each open array or object. Depth 256 is
// accepted, 257 fails.
constexpr std::size_t kMaxDepth = 256;

const char* typeName(Type t) {
    switch (t) {
        case Type::Null:
            return "null";
        case Type::Bool:
            return "bool";
        case Type::Int:
            return "integer";
        case Type::Float:
            return "float";
        case Type::String:
            return "string";
        case Type::Array:
            return "array";
        case Type::Object:
            return "object";
    }
    return "unknown";
}

[[noreturn]] void throwTypeError(Type expected, Type actual) {
    throw TypeError(std::string("JSON value is ") + typeName(actual) + ", expected " +
                    typeName(expected));
}

// Decodes the UTF-8 sequence starting at s[i]. Returns its length in bytes and stores the code
// point, or returns 0 for a malformed, truncated, overlong or surrogate sequence.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
    // i must lie inside s. The lead byte gives the length, the first payload bits and min, the
    // smallest code point that needs this length. When 0 is returned, cp may hold a partial value.
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    char32_t min = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() - i < len)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        // Six bits per continuation byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // C0 80 decodes to 0, below its min of 0x80, so the overlong form ends here; a lead byte of F5
    // gives more than 0x10FFFF.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The reading methods start with pos_ on the first character of their construct and leave it just
// behind the last. Skipping whitespace is the job of document(), array() and object(). text_ is a
// view, so the input must outlive the parser.
class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {
        if (text_.starts_with("\xEF\xBB\xBF"))
            text_.remove_prefix(3);
    }

    // Blank input fails inside value(). The second skip lets a trailing line break pass, while "1
    // 2" fails at the 2.
    Value document() {
        skipWhitespace();
        Value v = value(0);
        skipWhitespace();
        if (!atEnd())
            fail("unexpected data after the document");
        return v;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;

    bool atEnd() const { return pos_ >= text_.size(); }
    // '\0' stands for the end of input, but a NUL byte in the text looks the same, so peekIs tests
    // the position as well.
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    bool peekIs(char c) const { return !atEnd() && text_[pos_] == c; }

    [[noreturn]] void fail(std::string_view reason) const { failAt(pos_, reason); }

    [[noreturn]] void failAt(std::size_t at, std::string_view reason) const {
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        throw ParseError(line, column,
                         at >= text_.size() ? "unexpected end of input" : std::string(reason));
    }

    void skipWhitespace() {
        while (!atEnd()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++pos_;
        }
    }

    // depth is the number of arrays and objects already open around this value, so a container is
    // entered with one more. The end of input reaches the default branch as '\0'.
    Value value(std::size_t depth) {
        switch (peek()) {
            case '{':
                return object(depth + 1);
            case '[':
                return array(depth + 1);
            case '"':
                return Value(string());
            case 't':
                return literal("true", Value(true));
            case 'f':
                return literal("false", Value(false));
            case 'n':
                return literal("null", Value());
            default:
                if (peekIs('-') || isDigit(peek()))
                    return number();
                fail("expected a value");
        }
    }

    // Stops at the first character that differs. What follows the word is left to the caller: in
    // "truex" it meets the x where it wants a separator or the end.
    Value literal(std::string_view word, Value v) {
        for (const char c : word) {
            if (!peekIs(c))
                fail("expected '" + std::string(word) + "'");
            ++pos_;
        }
        return v;
    }

    Value array(std::size_t depth) {
        if (depth > kMaxDepth)
            fail("nesting deeper than 256 levels");
        ++pos_;
        Value result = Value::array();
        skipWhitespace();
        // The empty array is settled before the loop, because inside it a value must follow each
        // comma: "[1,]" fails at the bracket.
        if (peekIs(']')) {
            ++pos_;
            return result;
        }
        for (;;) {
            skipWhitespace();
            result.items().push_back(value(depth));
            skipWhitespace();
            if (peekIs(']')) {
                ++pos_;
                return result;
            }
            if (!peekIs(','))
                fail("expected ',' or ']'");
            ++pos_;
        }
    }

    // Takes the same steps as array(), with a key and a colon before each value. Members are
    // appended without a look at earlier keys, which is how repeated keys and their order survive.
    Value object(std::size_t depth) {
        if (depth > kMaxDepth)
            fail("nesting deeper than 256 levels");
        ++pos_;
        Value result = Value::object();
        skipWhitespace();
        if (peekIs('}')) {
            ++pos_;
            return result;
        }
        for (;;) {
            skipWhitespace();
            if (!peekIs('"'))
                fail("expected a string key");
            std::string key = string();
            skipWhitespace();
            if (!peekIs(':'))
                fail("expected ':'");
            ++pos_;
            skipWhitespace();
            result.members().emplace_back(std::move(key), value(depth));
            skipWhitespace();
            if (peekIs('}')) {
                ++pos_;
                return result;
            }
            if (!peekIs(','))
                fail("expected ',' or '}'");
            ++pos_;
        }
    }

    // Reads string values and object keys alike. Unescaped characters are decoded just to validate
    // them; their original bytes are what is copied.
    std::string string() {
        ++pos_;
        std::string out;
        for (;;) {
            if (atEnd())
                fail("unexpected end of input");
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c == '\\') {
                escape(out);
            } else if (c < 0x20) {
                fail("control character in string");
            } else {
                char32_t cp = 0;
                const std::size_t len = decodeUtf8(text_, pos_, cp);
                if (len == 0)
                    fail("invalid UTF-8 in string");
                out.append(text_.substr(pos_, len));
                pos_ += len;
            }
        }
    }

    void escape(std::string& out) {
        // Errors about the sequence as a whole point at its backslash, not into its middle.
        const std::size_t start = pos_;
        ++pos_;
        if (atEnd())
            fail("unexpected end of input");
        // The two strings run in parallel: a letter's index in kShort is the index of its
        // character in kDecoded, so both must change together.
        static constexpr std::string_view kShort = "\"\\/bfnrt";
        static constexpr std::string_view kDecoded = "\"\\/\b\f\n\r\t";
        const char c = text_[pos_++];
        if (const auto k = kShort.find(c); k != std::string_view::npos) {
            out += kDecoded[k];
            return;
        }
        if (c != 'u')
            failAt(start, "invalid escape sequence");
        // A character above U+FFFF arrives as two escapes, a high surrogate and then a low one.
        // Either of them alone is no character and has no valid UTF-8 form.
        char32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            failAt(start, "unpaired surrogate in \\u escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (atEnd())
                fail("unexpected end of input");
            if (text_.substr(pos_, 2) != "\\u")
                failAt(start, "unpaired surrogate in \\u escape");
            pos_ += 2;
            const char32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF)
                failAt(start, "unpaired surrogate in \\u escape");
            // For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, cp);
    }

    // Takes exactly four digits, so the result is at most 0xFFFF. At the end of input peek() gives
    // '\0', which hexValue rejects.
    char32_t hex4() {
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexValue(peek());
            if (d < 0)
                fail("expected a hex digit in \\u escape");
            v = v * 16 + static_cast<char32_t>(d);
            ++pos_;
        }
        return v;
    }

    void digits() {
        while (isDigit(peek()))
            ++pos_;
    }

    // The JSON grammar is checked by hand first, since std::from_chars also accepts forms that
    // JSON forbids, such as "01" or "1.". A fraction or an exponent makes a float even when the
    // value is whole: 1e2 becomes the float 100.0.
    Value number() {
        const std::size_t start = pos_;
        bool isFloat = false;
        if (peekIs('-'))
            ++pos_;
        if (peekIs('0')) {
            ++pos_;
            if (isDigit(peek()))
                failAt(start, "leading zeros are not allowed");
        } else {
            if (!isDigit(peek()))
                fail("expected a digit");
            digits();
        }
        if (peekIs('.')) {
            isFloat = true;
            ++pos_;
            if (!isDigit(peek()))
                fail("expected a digit after '.'");
            digits();
        }
        if (peekIs('e') || peekIs('E')) {
            isFloat = true;
            ++pos_;
            if (peekIs('+') || peekIs('-'))
                ++pos_;
            if (!isDigit(peek()))
                fail("expected a digit in the exponent");
            digits();
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        // 9223372036854775807 is the largest integer kept as one; 9223372036854775808 goes on to
        // the conversion to double.
        if (!isFloat) {
            std::int64_t i = 0;
            if (std::from_chars(first, last, i).ec == std::errc())
                return Value(i);
            // Too large for int64: fall through and keep it as a float.
        }
        double d = 0;
        if (std::from_chars(first, last, d).ec != std::errc()) {
            failAt(start, "number out of range");
        }
        return Value(d);
    }
};

// Holds a reference to the options, which must outlive it. An exception leaves out_ incomplete, so
// take() belongs after a value() call that returned.
class Writer {
  public:
    explicit Writer(const SerializeOptions& options) : options_(options) {}

    std::string take() { return std::move(out_); }

    void value(const Value& v, std::size_t depth) {
        switch (v.type()) {
            case Type::Null:
                out_ += "null";
                break;
            case Type::Bool:
                out_ += v.asBool() ? "true" : "false";
                break;
            case Type::Int:
                integer(v.asInt());
                break;
            case Type::Float:
                floating(v.asFloat());
                break;
            case Type::String:
                string(v.asString());
                break;
            case Type::Array:
                array(v.items(), depth);
                break;
            case Type::Object:
                object(v.members(), depth);
                break;
        }
    }

  private:
    const SerializeOptions& options_;
    std::string out_;

    // Does nothing in compact mode, so array() and object() need not test the option. At depth 2
    // it writes a line break and four spaces.
    void newline(std::size_t depth) {
        if (!options_.pretty)
            return;
        out_ += '\n';
        out_.append(depth * 2, ' ');
    }

    void integer(std::int64_t n) {
        // The longest int64, -9223372036854775808, takes 20 characters, so to_chars cannot run out
        // of room.
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, n);
        out_.append(buf, res.ptr);
    }

    void floating(double d) {
        if (!std::isfinite(d))
            throw std::invalid_argument("JSON cannot represent NaN or infinity");
        char buf[40];
        // Without a format argument to_chars writes the shortest text that reads back as the same
        // double: 3.0 gives "3", which needs the suffix below, and 1e30 gives "1e+30", which does
        // not.
        const auto res = std::to_chars(buf, buf + sizeof buf, d);
        const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
        out_ += text;
        // Keep the float a float when the text is read back.
        if (text.find_first_of(".e") == std::string_view::npos)
            out_ += ".0";
    }

    void hexEscape(char32_t unit) {
        static constexpr char kHex[] = "0123456789abcdef";
        out_ += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out_ += kHex[(unit >> shift) & 0xF];
    }

    void string(std::string_view s) {
        out_ += '"';
        for (std::size_t i = 0; i < s.size();) {
            const char c = s[i];
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '/':
                    out_ += options_.escapeSlash ? "\\/" : "/";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20) {
                        hexEscape(static_cast<unsigned char>(c));
                    } else if (static_cast<unsigned char>(c) < 0x80) {
                        out_ += c;
                    } else {
                        char32_t cp = 0;
                        const std::size_t len = decodeUtf8(s, i, cp);
                        if (len == 0)
                            throw std::invalid_argument("JSON string is not valid UTF-8");
                        if (!options_.escapeNonAscii) {
                            out_.append(s.substr(i, len));
                        } else if (cp < 0x10000) {
                            hexEscape(cp);
                        } else {
                            // For U+1F600 the offset is 0xF600: its upper bits, 0x3D, give D83D
                            // and its lower ten, 0x200, give DE00, the pair that Parser::escape
                            // joins again.
                            hexEscape(0xD800 + ((cp - 0x10000) >> 10));
                            hexEscape(0xDC00 + ((cp - 0x10000) & 0x3FF));
                        }
                        // The whole sequence is consumed here; continue keeps the single-byte step
                        // below from skipping one more.
                        i += len;
                        continue;
                    }
            }
            ++i;
        }
        out_ += '"';
    }

    // Elements sit one level deeper than the brackets. An empty array gets no line break and stays
    // [] in pretty mode too.
    void array(const Array& items, std::size_t depth) {
        out_ += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                out_ += ',';
            newline(depth + 1);
            value(items[i], depth + 1);
        }
        if (!items.empty())
            newline(depth);
        out_ += ']';
    }

    // Keys go through string(), so they are escaped and checked just like string values.
    void object(const Object& members, std::size_t depth) {
        out_ += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0)
                out_ += ',';
            newline(depth + 1);
            string(members[i].first);
            out_ += options_.pretty ? ": " : ":";
            value(members[i].second, depth + 1);
        }
        if (!members.empty())
            newline(depth);
        out_ += '}';
    }
};

}  // namespace

ParseError::ParseError(std::size_t line, std::size_t column, const std::string& reason)
    : std::runtime_error("line " + std::to_string(line) + ", column " + std::to_string(column) +
                         ": " + reason),
      line_(line),
      column_(column) {}

// The type test comes first so that a mismatch throws a TypeError naming both types instead of
// std::bad_variant_access. Nothing is converted: asFloat() on an integer throws.
bool Value::asBool() const {
    if (!isBool())
        throwTypeError(Type::Bool, type());
    return std::get<bool>(data_);
}

std::int64_t Value::asInt() const {
    if (!isInt())
        throwTypeError(Type::Int, type());
    return std::get<std::int64_t>(data_);
}

double Value::asFloat() const {
    if (!isFloat())
        throwTypeError(Type::Float, type());
    return std::get<double>(data_);
}

// An integer beyond 2^53 may be rounded by the conversion. A value that is no number gets the
// error of asFloat(), "expected float".
double Value::asNumber() const {
    if (isInt())
        return static_cast<double>(std::get<std::int64_t>(data_));
    return asFloat();
}

const std::string& Value::asString() const {
    if (!isString())
        throwTypeError(Type::String, type());
    return std::get<std::string>(data_);
}

const Array& Value::items() const {
    if (!isArray())
        throwTypeError(Type::Array, type());
    return std::get<Array>(data_);
}

Array& Value::items() {
    if (!isArray())
        throwTypeError(Type::Array, type());
    return std::get<Array>(data_);
}

const Object& Value::members() const {
    if (!isObject())
        throwTypeError(Type::Object, type());
    return std::get<Object>(data_);
}

Object& Value::members() {
    if (!isObject())
        throwTypeError(Type::Object, type());
    return std::get<Object>(data_);
}

// Searches linearly in insertion order, so later members with a repeated key can be reached only
// through members().
const Value* Value::find(std::string_view key) const {
    if (!isObject())
        return nullptr;
    for (const auto& [name, value] : std::get<Object>(data_)) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

// Casting const away is valid because this overload runs on a non-const object. The pointer leads
// into the member vector, so a later add() may invalidate it.
Value* Value::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Value&>(*this).find(key));
}

// Returns this object, not the new member, so chained calls add siblings.
Value& Value::add(std::string key, Value value) {
    members().emplace_back(std::move(key), std::move(value));
    return *this;
}

Value& Value::push(Value value) {
    items().push_back(std::move(value));
    return *this;
}

// The result holds its own copies of the strings, so text need only live during the call.
Value parse(std::string_view text) {
    return Parser(text).document();
}

std::string serialize(const Value& value, const SerializeOptions& options) {
    Writer writer(options);
    writer.value(value, 0);
    return writer.take();
}

}  // namespace mv::json
