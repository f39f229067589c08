// The simulated laptop's WQL reader: the part of WQL the probes write.
//   SELECT * | prop {, prop} FROM class [WHERE cond {AND cond}]
//   cond: prop op literal | prop LIKE 'pattern' | prop IS [NOT] NULL
//   op: = <> != < > <= >=; literal: 'text' or "text" (backslash escapes), a number,
//   TRUE or FALSE. Keywords and names without regard to case.
// Private to the simulated laptop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mv::sim {

enum class WqlOp { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, Like, IsNull, NotNull };

struct WqlLiteral {
    enum class Kind { None, Text, Number, Bool } kind = Kind::None;
    std::string text;
    double number = 0;
    bool flag = false;
};

struct WqlCondition {
    std::string property;
    WqlOp op = WqlOp::Equal;
    WqlLiteral value;
};

struct WqlQuery {
    std::vector<std::string> properties;  // empty for "*"
    std::string className;
    std::vector<WqlCondition> conditions;  // all must hold
};

// Throws WmiError("Invalid query") when the text is not such a query.
WqlQuery ParseWql(std::string_view wql);

// LIKE without regard to case: % any run of characters, _ one character.
bool WqlLike(std::string_view text, std::string_view pattern);

}  // namespace mv::sim
