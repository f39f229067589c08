// WMI on the simulated laptop: monikers name a namespace of the profile's "wmi"
// section, and a small WQL reader picks and filters its rows.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/text.h"
#include "platform/errors.h"
#include "platform/sim/sim_probes.h"
#include "platform/sim/sim_wql.h"

namespace mv::sim {

namespace {

using platform::Variant;
using platform::VarType;
using Rows = std::vector<json::Value>;

// ---- values -------------------------------------------------------------------------

constexpr double kUnixEpochAsOleDate = 25569.0;  // 1970-01-01 in days since 1899-12-30

// These types keep their value in Variant::integer, those of kRealTypes in Variant::real. AsNumber
// relies on that split, so a new type name belongs in the table that matches its field.
const std::pair<std::string_view, VarType> kIntegerTypes[] = {
    {"i1", VarType::I1}, {"ui1", VarType::UI1}, {"i2", VarType::I2}, {"ui2", VarType::UI2},
    {"i4", VarType::I4}, {"ui4", VarType::UI4}, {"i8", VarType::I8}, {"ui8", VarType::UI8},
};
const std::pair<std::string_view, VarType> kRealTypes[] = {
    {"r4", VarType::R4}, {"r8", VarType::R8}, {"cy", VarType::Currency}};

Variant Scalar(VarType type) {
    Variant v;
    v.type = type;
    return v;
}

// A {"type": ..., "value": ...} member, already checked when the profile was loaded.
Variant Typed(const json::Value& typed) {
    // The pointer is used without a test, which rests on the check made at load time. `value` is
    // only followed in the branches that need one, so "empty" and "null" get by without it.
    const std::string& type = typed.find("type")->asString();
    const json::Value* value = typed.find("value");
    for (const auto& [name, varType] : kIntegerTypes) {
        if (type == name) {
            Variant v = Scalar(varType);
            v.integer = value->asInt();
            return v;
        }
    }
    for (const auto& [name, varType] : kRealTypes) {
        if (type == name) {
            Variant v = Scalar(varType);
            v.real = value->asNumber();
            // Going through float drops the digits a 32-bit real cannot hold, so 0.1 becomes about
            // 0.100000001 and compares unequal to the literal 0.1.
            if (varType == VarType::R4)
                v.real = static_cast<float>(v.real);
            return v;
        }
    }
    if (type == "string") {
        Variant v = Scalar(VarType::BStr);
        v.text = value->asString();
        return v;
    }
    if (type == "bool") {
        Variant v = Scalar(VarType::Bool);
        v.integer = value->asBool() ? 1 : 0;
        return v;
    }
    if (type == "date") {
        Variant v = Scalar(VarType::Date);
        const auto seconds = ParseTimeStamp(value->asString()).value_or(0);
        // One day is 86400 seconds, so a time stamp of 129600 seconds becomes 25569 + 1.5 =
        // 25570.5. Text that does not parse counts as 0 seconds and gives 1970-01-01.
        v.real = kUnixEpochAsOleDate + static_cast<double>(seconds) / 86400.0;
        return v;
    }
    return Scalar(type == "empty" ? VarType::Empty : VarType::Null);
}

Variant ToVariant(const json::Value& value) {
    switch (value.type()) {
        case json::Type::Null:
            return Scalar(VarType::Null);
        case json::Type::String: {
            Variant v = Scalar(VarType::BStr);
            v.text = value.asString();
            return v;
        }
        case json::Type::Int: {
            // A plain JSON integer becomes I4 whatever its size; a row that needs another type
            // writes it out, as in {"type": "ui8", "value": 5}.
            Variant v = Scalar(VarType::I4);
            v.integer = value.asInt();
            return v;
        }
        case json::Type::Float: {
            Variant v = Scalar(VarType::R8);
            v.real = value.asFloat();
            return v;
        }
        case json::Type::Bool: {
            Variant v = Scalar(VarType::Bool);
            v.integer = value.asBool() ? 1 : 0;
            return v;
        }
        case json::Type::Array: {
            Variant v;
            v.isArray = true;
            for (const auto& item : value.items())
                v.elements.push_back(ToVariant(item));
            // WMI arrays are of one type; the first element tells which.
            v.type = v.elements.empty() ? VarType::Empty : v.elements.front().type;
            return v;
        }
        case json::Type::Object:
            return Typed(value);
    }
    return {};
}

// Finds a member whatever its case; if several differ only in case, the first in member order
// wins. The pointer leads into the row itself and is good only as long as the row is.
const json::Value* FindMember(const json::Value& row, std::string_view name) {
    const std::string wanted = Lower(name);
    for (const auto& [member, value] : row.members()) {
        if (Lower(member) == wanted)
            return &value;
    }
    return nullptr;
}

// ---- conditions ---------------------------------------------------------------------

bool IsNullish(const Variant& v) {
    // The isArray test matters because an empty array has the type Empty too, yet it is a value:
    // IS NOT NULL holds for it.
    return !v.isArray && (v.type == VarType::Null || v.type == VarType::Empty);
}

// Works by exclusion, so Null and Empty pass as well; Holds turns those away before any comparison
// gets here.
bool IsIntegral(const Variant& v) {
    return v.type != VarType::BStr && v.type != VarType::R4 && v.type != VarType::R8 &&
           v.type != VarType::Currency && v.type != VarType::Date;
}

// The value as text for comparing with a text literal; nullopt when it has none.
std::optional<std::string> AsText(const Variant& v) {
    if (v.type == VarType::BStr)
        return Lower(v.text);
    // A Bool gives no text, so Flag = '1' fails even for a true value; it has to be compared with
    // a bool or number literal.
    if (IsIntegral(v) && v.type != VarType::Bool)
        return std::to_string(v.integer);
    return std::nullopt;
}

// The value as a number for comparing with a number literal; text counts when it
// starts with one ("20240301000000.000000+060").
std::optional<double> AsNumber(const Variant& v) {
    if (v.type == VarType::BStr) {
        char* end = nullptr;
        const double number = std::strtod(v.text.c_str(), &end);
        // strtod leaves `end` at the start when it read nothing, which tells "abc" (no number)
        // from "0" (the number 0).
        return end == v.text.c_str() ? std::nullopt : std::optional<double>(number);
    }
    if (v.type == VarType::R4 || v.type == VarType::R8 || v.type == VarType::Currency ||
        v.type == VarType::Date)
        return v.real;
    // Bools come through here as 1 or 0, so Flag = 1 holds for a true value.
    return static_cast<double>(v.integer);
}

// -1, 0 or 1; nullopt when the two cannot be compared (then the condition fails).
std::optional<int> Compare(const Variant& v, const WqlLiteral& literal) {
    // Text is ordered character by character even when the property is an integer: 10 comes before
    // '9' as text, but after the number literal 9.
    auto order = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };
    switch (literal.kind) {
        case WqlLiteral::Kind::Text:
            if (auto text = AsText(v))
                return order(*text, Lower(literal.text));
            return std::nullopt;
        case WqlLiteral::Kind::Number:
            if (auto number = AsNumber(v))
                return order(*number, literal.number);
            return std::nullopt;
        case WqlLiteral::Kind::Bool:
            if (v.type != VarType::Bool)
                return std::nullopt;
            return order(v.integer != 0, literal.flag);
        case WqlLiteral::Kind::None:
            break;
    }
    return std::nullopt;
}

bool Holds(const json::Value& row, const WqlCondition& cond) {
    const json::Value* member = FindMember(row, cond.property);
    // A member the row lacks is treated like a Null one, so IS NULL holds for it.
    const Variant v = member != nullptr ? ToVariant(*member) : Scalar(VarType::Null);
    if (cond.op == WqlOp::IsNull || cond.op == WqlOp::NotNull)
        return IsNullish(v) == (cond.op == WqlOp::IsNull);
    // Null and arrays fail every remaining operator, <> included: a row whose Size is Null is not
    // picked by Size <> 5.
    if (IsNullish(v) || v.isArray)
        return false;
    // LIKE looks at strings only; an integer 10 does not match '1%', though it does equal '10'.
    if (cond.op == WqlOp::Like)
        return v.type == VarType::BStr && WqlLike(v.text, cond.value.text);
    // Values that cannot be compared fail the condition whatever the operator. A Date against a
    // text literal is neither = nor <>.
    const std::optional<int> c = Compare(v, cond.value);
    if (!c)
        return false;
    switch (cond.op) {
        case WqlOp::Equal:
            return *c == 0;
        case WqlOp::NotEqual:
            return *c != 0;
        case WqlOp::Less:
            return *c < 0;
        case WqlOp::Greater:
            return *c > 0;
        case WqlOp::LessEqual:
            return *c <= 0;
        case WqlOp::GreaterEqual:
            return *c >= 0;
        default:
            return false;
    }
}

// ---- service ------------------------------------------------------------------------

class SimRow final : public platform::IWmiRow {
  public:
    SimRow(const json::Value& row, std::shared_ptr<const std::vector<std::string>> selected)
        : row_(row), selected_(std::move(selected)) {}

    // The outcome depends on both the row and the query. After SELECT Name, asking for Size gives
    // Null if the row has a Size and throws if it has none, while a Name the row lacks gives Null.
    // After SELECT * a property the row lacks throws, since no list vouches for it.
    Variant Property(std::string_view name) override {
        if (const json::Value* member = FindMember(row_, name)) {
            // Properties the query did not ask for are there, but without a value.
            return IsSelected(name) ? ToVariant(*member) : Scalar(VarType::Null);
        }
        if (!selected_->empty() && IsSelected(name))
            return Scalar(VarType::Null);
        throw WmiError("Not found");
    }

  private:
    bool IsSelected(std::string_view name) const {
        if (selected_->empty())
            return true;
        const std::string wanted = Lower(name);
        for (const auto& s : *selected_) {
            if (Lower(s) == wanted)
                return true;
        }
        return false;
    }

    // Refers to the row inside the profile, so the profile's rows must not be changed or destroyed
    // while a result is in use. The list of selected names is shared instead, which lets a row
    // outlive the SimRows that made it.
    const json::Value& row_;
    std::shared_ptr<const std::vector<std::string>> selected_;
};

class SimRows final : public platform::IWmiRows {
  public:
    SimRows(std::vector<const json::Value*> rows,
            std::shared_ptr<const std::vector<std::string>> selected)
        : rows_(std::move(rows)), selected_(std::move(selected)) {}

    std::unique_ptr<platform::IWmiRow> Next() override {
        if (next_ == rows_.size())
            return nullptr;
        // Rows come out in profile order and once only; after the last one each further call
        // returns null.
        return std::make_unique<SimRow>(*rows_[next_++], selected_);
    }

  private:
    std::vector<const json::Value*> rows_;
    std::shared_ptr<const std::vector<std::string>> selected_;
    std::size_t next_ = 0;
};

class SimService final : public platform::IWmiService {
  public:
    explicit SimService(const std::map<std::string, Rows>& classes) : classes_(classes) {}

    std::unique_ptr<platform::IWmiRows> ExecQuery(std::string_view wql) override {
        // Parsing comes first, so a malformed query reports "Invalid query" even when its class
        // does not exist either.
        WqlQuery query = ParseWql(wql);
        const auto found = classes_.find(Lower(query.className));
        if (found == classes_.end())
            throw WmiError("Invalid class");
        std::vector<const json::Value*> rows;
        for (const auto& row : found->second) {
            bool all = true;
            // Conditions are joined by AND, and a query without WHERE keeps each row. Once one has
            // failed, && skips Holds for the rest.
            for (const auto& cond : query.conditions)
                all = all && Holds(row, cond);
            if (all)
                rows.push_back(&row);
        }
        return std::make_unique<SimRows>(
            std::move(rows),
            std::make_shared<const std::vector<std::string>>(std::move(query.properties)));
    }

  private:
    const std::map<std::string, Rows>& classes_;
};

class SimWmi final : public platform::IWmi {
  public:
    explicit SimWmi(const Profile& profile) : profile_(profile) {}

    // "winmgmts:[{security}!][\\host\namespace]", slashes either way.
    std::unique_ptr<platform::IWmiService> Connect(std::string_view moniker) override {
        constexpr std::string_view kScheme = "winmgmts:";
        // substr cuts a moniker shorter than the scheme to what is there, so it fails the
        // comparison here and does not throw out of range.
        if (Lower(moniker.substr(0, kScheme.size())) != kScheme)
            throw WmiError("Invalid syntax");
        std::string path(moniker.substr(kScheme.size()));
        if (!path.empty() && path.front() == '{') {
            const std::size_t close = path.find('}');
            if (close == std::string::npos)
                throw WmiError("Invalid syntax");
            // The security settings are dropped unread, together with the "!" that parts them from
            // the path. This has to happen before the test for leading backslashes below.
            path.erase(0, close + 1);
            if (!path.empty() && path.front() == '!')
                path.erase(0, 1);
        }
        // From here on only backslashes need handling; both spellings of a moniker end up the
        // same.
        for (char& c : path)
            c = c == '/' ? '\\' : c;
        std::string ns = "root\\cimv2";
        if (!path.empty()) {
            if (path.rfind("\\\\", 0) != 0)
                throw WmiError("Invalid syntax");
            // The search starts behind the two leading backslashes. In \\.\root\cimv2 it finds
            // position 3, so the host is the one character at 2 and the namespace is root\cimv2.
            // With a host alone it finds nothing; npos - 2 is still longer than any path, so the
            // host runs to the end and the default namespace stays.
            const std::size_t slash = path.find('\\', 2);
            const std::string host = Lower(path.substr(2, slash - 2));
            if (host != "localhost" && host != ".")
                throw WmiError("The RPC server is unavailable");
            ns = slash == std::string::npos ? ns : path.substr(slash + 1);
        }
        // The lookup uses the lower-case name, so the profile has to keep its namespace keys in
        // lower case; ExecQuery asks the same of class names.
        const auto found = profile_.wmi.find(Lower(ns));
        if (found == profile_.wmi.end())
            throw WmiError("Invalid namespace");
        // The service keeps a reference to this namespace's classes, so it must not be used after
        // the profile is gone.
        return std::make_unique<SimService>(found->second);
    }

  private:
    const Profile& profile_;
};

}  // namespace

std::unique_ptr<platform::IWmi> MakeSimWmi(const Profile& profile) {
    return std::make_unique<SimWmi>(profile);
}

}  // namespace mv::sim
