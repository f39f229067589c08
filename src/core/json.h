// A small JSON document model: values, a strict parser and a serializer.
//
// Objects keep their members in insertion order and may hold the same key more than once;
// parsing and serializing preserve both. Integers and floating-point numbers are kept apart.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace mv::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

// Integer types a Value accepts as a number; bool and char are kept out so that neither a flag
// nor a character silently becomes an integer.
template <typename T>
concept IntegerArgument = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

enum class Type { Null, Bool, Int, Float, String, Array, Object };

// Thrown by accessors and builders used on a value of the wrong type.
class TypeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Thrown by parse(). Line and column are 1-based; the column counts characters (UTF-8 code
// points), not bytes. A leading byte order mark is not counted.
class ParseError : public std::runtime_error {
  public:
    ParseError(std::size_t line, std::size_t column, const std::string& reason);
    std::size_t line() const noexcept { return line_; }
    std::size_t column() const noexcept { return column_; }

  private:
    std::size_t line_;
    std::size_t column_;
};

class Value {
  public:
    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    Value(bool b) noexcept : data_(b) {}
    Value(double d) noexcept : data_(d) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(std::string s) noexcept : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}

    // Unsigned values above the int64 range are stored as floats, the same way parse() treats
    // integers that overflow.
    template <IntegerArgument T>
    Value(T n) noexcept {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (n > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
                data_ = static_cast<double>(n);
                return;
            }
        }
        data_ = static_cast<std::int64_t>(n);
    }

    static Value array() { return Value(Array{}); }
    static Value object() { return Value(Object{}); }

    Type type() const noexcept { return static_cast<Type>(data_.index()); }
    bool isNull() const noexcept { return type() == Type::Null; }
    bool isBool() const noexcept { return type() == Type::Bool; }
    bool isInt() const noexcept { return type() == Type::Int; }
    bool isFloat() const noexcept { return type() == Type::Float; }
    bool isNumber() const noexcept { return isInt() || isFloat(); }
    bool isString() const noexcept { return type() == Type::String; }
    bool isArray() const noexcept { return type() == Type::Array; }
    bool isObject() const noexcept { return type() == Type::Object; }

    // Each getter throws TypeError unless the value has the matching type.
    bool asBool() const;
    std::int64_t asInt() const;
    double asFloat() const;
    double asNumber() const;  // an integer or a float, as double
    const std::string& asString() const;
    const Array& items() const;
    Array& items();
    const Object& members() const;
    Object& members();

    // The first member named `key`; nullptr when there is none or this is not an object.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    // Appends a member (even when the key already exists) or an array element. Both throw
    // TypeError on a value of another type and return *this for chaining.
    Value& add(std::string key, Value value);
    Value& push(Value value);

    bool operator==(const Value&) const = default;

  private:
    explicit Value(Array a) : data_(std::move(a)) {}
    explicit Value(Object o) : data_(std::move(o)) {}

    // The order of alternatives matches the enumerators of Type.
    std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object> data_;
};

// Parses one JSON document (RFC 8259). Throws ParseError on malformed input, invalid UTF-8
// in strings, unpaired surrogate escapes, numbers beyond the double range and nesting deeper
// than 256 arrays/objects. A UTF-8 byte order mark at the start is skipped.
Value parse(std::string_view text);

struct SerializeOptions {
    bool pretty = false;          // newlines and two-space indentation
    bool escapeNonAscii = false;  // write non-ASCII characters as \uXXXX (surrogate pairs)
    bool escapeSlash = false;     // write '/' as "\/"
};

// Writes a value as JSON text. Throws std::invalid_argument for a non-finite float or a
// string that is not valid UTF-8, since neither can be written as valid JSON.
std::string serialize(const Value& value, const SerializeOptions& options = {});

}  // namespace mv::json
