/*
 * Turns the JSON text of a machine profile into a Profile and stops at the first problem with a
 * ProfileError that names the source and the place, such as files[2].version. ParseProfile drives
 * the work: it refuses unknown members, goes through the sections, fills in defaults and hands
 * lists to helpers such as Files and RegistryKeys. Effects calls the same helpers, so the effects
 * of a command or shell entry are written in the notation of the document itself. Each helper gets
 * the Reader and the place reached so far, and extends that place with Join or Index.
 */
#include "platform/sim/profile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <set>

#include "core/system_probes.h"
#include "core/text.h"
#include "platform/errors.h"

namespace mv::sim {

namespace {

using json::Value;

// Walks the document and names the place of every problem.
class Reader {
  public:
    explicit Reader(std::string source) : source_(std::move(source)) {}

    // Since this never returns, callers may use a value right after its check, and ParseRoot and
    // GroupSid can end in a call to it without a return statement.
    [[noreturn]] void Fail(const std::string& where, const std::string& problem) const {
        throw ProfileError(source_ + ": " + where + ": " + problem);
    }

    // Hands back the value it was given, so a check and a reference binding fit in one expression.
    // The reference lives only as long as the parsed document.
    const Value& Object(const Value& v, const std::string& where) const {
        if (!v.isObject())
            Fail(where, "expected an object");
        return v;
    }
    const Value& Array(const Value& v, const std::string& where) const {
        if (!v.isArray())
            Fail(where, "expected an array");
        return v;
    }

    // Rejects members the schema does not know, so a misspelt name is not ignored.
    void Known(const Value& object, const std::string& where,
               std::initializer_list<std::string_view> names) const {
        // Names are compared exactly, letter case included, so "Files" is refused where "files" is
        // known. Only members that are present are looked at; a required one that is absent is
        // noticed when it is read.
        for (const auto& [name, value] : object.members()) {
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                Fail(where, "unknown member \"" + name + "\"");
            }
        }
    }

    // Without a fallback the member is required. A fallback stands in only for an absent member:
    // one that is present with another type, null included, still fails. Absence is reported at
    // the enclosing object, a wrong type at the member itself.
    std::string String(const Value& object, const std::string& where, std::string_view name,
                       std::optional<std::string> fallback = std::nullopt) const {
        const Value* v = object.find(name);
        if (v == nullptr) {
            if (!fallback)
                Fail(where, "missing member \"" + std::string(name) + "\"");
            return *fallback;
        }
        if (!v->isString())
            Fail(Join(where, name), "expected a string");
        return v->asString();
    }

    // Both limits are inclusive. They apply to numbers from the document only; the fallback is
    // returned unchecked, so a caller has to choose one that fits.
    std::int64_t Integer(const Value& object, const std::string& where, std::string_view name,
                         std::optional<std::int64_t> fallback, std::int64_t min,
                         std::int64_t max) const {
        const Value* v = object.find(name);
        if (v == nullptr) {
            if (!fallback)
                Fail(where, "missing member \"" + std::string(name) + "\"");
            return *fallback;
        }
        if (!v->isInt())
            Fail(Join(where, name), "expected an integer");
        const std::int64_t n = v->asInt();
        if (n < min || n > max) {
            Fail(Join(where, name),
                 "expected a number from " + std::to_string(min) + " to " + std::to_string(max));
        }
        return n;
    }

    bool Bool(const Value& object, const std::string& where, std::string_view name,
              bool fallback) const {
        const Value* v = object.find(name);
        if (v == nullptr)
            return fallback;
        if (!v->isBool())
            Fail(Join(where, name), "expected true or false");
        return v->asBool();
    }

    // size() counts bytes, so a character that takes several bytes in UTF-8 is refused, as is an
    // empty text.
    char Char(const Value& object, const std::string& where, std::string_view name,
              char fallback) const {
        const Value* v = object.find(name);
        if (v == nullptr)
            return fallback;
        if (!v->isString() || v->asString().size() != 1) {
            Fail(Join(where, name), "expected a text of one character");
        }
        return v->asString()[0];
    }

    // An absent member and an empty array give the same empty list, so callers cannot tell them
    // apart.
    std::vector<std::string> Strings(const Value& object, const std::string& where,
                                     std::string_view name) const {
        std::vector<std::string> out;
        const Value* v = object.find(name);
        if (v == nullptr)
            return out;
        const std::string at = Join(where, name);
        Array(*v, at);
        for (std::size_t i = 0; i < v->items().size(); ++i) {
            if (!v->items()[i].isString())
                Fail(Index(at, i), "expected a string");
            out.push_back(v->items()[i].asString());
        }
        return out;
    }

    // An empty place adds no dot: Join("", "files") is "files", while Join("files[2]", "version")
    // is "files[2].version".
    static std::string Join(const std::string& where, std::string_view name) {
        return where.empty() ? std::string(name) : where + "." + std::string(name);
    }
    static std::string Index(const std::string& where, std::size_t i) {
        return where + "[" + std::to_string(i) + "]";
    }

  private:
    std::string source_;
};

}  // namespace

// Gives seconds since 1970-01-01T00:00:00, negative for earlier times. The closing "Z" is optional
// and changes nothing: with or without it the time is read as UTC. "1970-01-02T01:00:05Z" gives 1
// day, 1 hour and 5 seconds, 86400 + 3600 + 5 = 90005. Fields need no leading zeros, so "7" and
// "07" are the same hour.
std::optional<std::int64_t> ParseTimeStamp(std::string_view text) {
    int parts[6] = {};
    const char separators[] = {'-', '-', 'T', ':', ':'};
    const char* p = text.data();
    const char* end = p + text.size();
    // The emptiness test has to come first, because back() on an empty view is undefined. A lone
    // "Z" leaves no characters and fails at the first field.
    if (!text.empty() && text.back() == 'Z')
        --end;
    for (int i = 0; i < 6; ++i) {
        // Digits only: from_chars would take a sign, and "-5" is no hour.
        if (p == end || *p < '0' || *p > '9')
            return std::nullopt;
        const auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc() || next == p)
            return std::nullopt;
        p = next;
        // Six numbers have five separators between them. Without this test the loop would look for
        // a sixth one after the seconds and read past the array.
        if (i < 5) {
            if (p == end || *p != separators[i])
                return std::nullopt;
            ++p;
        }
    }
    // Anything left over after the seconds is refused, such as a fraction ".5" or an offset
    // "+02:00".
    if (p != end)
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{year{parts[0]}, month{static_cast<unsigned>(parts[1])},
                              day{static_cast<unsigned>(parts[2])}};
    // ok() knows the calendar: 2024-02-29 passes and 2023-02-29 does not. Seconds end at 59, so a
    // leap second is refused.
    if (!date.ok() || parts[3] > 23 || parts[4] > 59 || parts[5] > 59)
        return std::nullopt;
    // The LL factors make the sum 64 bits wide. In 32 bits it would overflow from day 24856 on,
    // since 24856 * 86400 = 2147558400 is above 2147483647.
    return sys_days{date}.time_since_epoch().count() * 86400LL + parts[3] * 3600LL +
           parts[4] * 60LL + parts[5];
}

namespace {

// Takes the long and the short spelling of a root, in capitals only: "HKLM" is found and "hklm"
// fails.
platform::RegRoot ParseRoot(const Reader& r, const std::string& where, const std::string& text) {
    static const std::pair<const char*, platform::RegRoot> kRoots[] = {
        {"HKEY_CLASSES_ROOT", platform::RegRoot::ClassesRoot},
        {"HKCR", platform::RegRoot::ClassesRoot},
        {"HKEY_CURRENT_USER", platform::RegRoot::CurrentUser},
        {"HKCU", platform::RegRoot::CurrentUser},
        {"HKEY_LOCAL_MACHINE", platform::RegRoot::LocalMachine},
        {"HKLM", platform::RegRoot::LocalMachine},
        {"HKEY_USERS", platform::RegRoot::Users},
        {"HKU", platform::RegRoot::Users},
    };
    for (const auto& [name, root] : kRoots) {
        if (text == name)
            return root;
    }
    r.Fail(where, "unknown root key \"" + text + "\"");
}

// A value is either a plain string, which sets only the text and keeps the type a
// RegistryValueSpec starts with, or an object with "type" and "data". In the object form the type
// decides which field is filled: text for the string types, number for the integer types, bytes
// for REG_BINARY.
RegistryValueSpec ParseRegistryValue(const Reader& r, const std::string& where,
                                     const std::string& name, const Value& v) {
    RegistryValueSpec spec;
    spec.name = name;
    if (v.isString()) {
        spec.text = v.asString();
        return spec;
    }
    r.Object(v, where);
    r.Known(v, where, {"type", "data"});
    const std::string type = r.String(v, where, "type");
    const Value* data = v.find("data");
    if (data == nullptr)
        r.Fail(where, "missing member \"data\"");
    const std::string at = Reader::Join(where, "data");
    if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
        spec.type = type == "REG_SZ" ? platform::RegType::String : platform::RegType::ExpandString;
        if (!data->isString())
            r.Fail(at, "expected a string");
        spec.text = data->asString();
    } else if (type == "REG_DWORD" || type == "REG_QWORD") {
        spec.type = type == "REG_DWORD" ? platform::RegType::DWord : platform::RegType::QWord;
        // REG_DWORD takes the full unsigned range: 4294967295 passes and 4294967296 fails. Numbers
        // arrive as signed 64-bit integers, so REG_QWORD ends at INT64_MAX.
        const std::int64_t max = type == "REG_DWORD" ? 0xFFFFFFFFLL : INT64_MAX;
        if (!data->isInt() || data->asInt() < 0 || data->asInt() > max) {
            r.Fail(at, "expected a non-negative integer of the value's size");
        }
        spec.number = static_cast<std::uint64_t>(data->asInt());
    } else if (type == "REG_MULTI_SZ") {
        spec.type = platform::RegType::MultiString;
        r.Array(*data, at);
        for (std::size_t i = 0; i < data->items().size(); ++i) {
            if (!data->items()[i].isString())
                r.Fail(Reader::Index(at, i), "expected a string");
            // Every string is followed by its own zero character: ["a", "bc"] becomes a, 0, b, c,
            // 0, five characters in all. No further zero closes the list, and an empty array gives
            // an empty text.
            spec.text += data->items()[i].asString();
            spec.text += '\0';
        }
    } else if (type == "REG_BINARY") {
        spec.type = platform::RegType::Binary;
        r.Array(*data, at);
        for (std::size_t i = 0; i < data->items().size(); ++i) {
            const Value& b = data->items()[i];
            if (!b.isInt() || b.asInt() < 0 || b.asInt() > 255) {
                r.Fail(Reader::Index(at, i), "expected a byte (0 to 255)");
            }
            spec.bytes += static_cast<char>(b.asInt());
        }
    } else {
        r.Fail(Reader::Join(where, "type"), "unknown registry type \"" + type + "\"");
    }
    return spec;
}

// A WMI property value: a plain JSON value or {"type": ..., "value": ...}.
void CheckWmiValue(const Reader& r, const std::string& where, const Value& v) {
    // Plain values need no further check. Nothing is converted in this function: ParseProfile
    // stores the JSON row as written once all its properties have passed.
    if (v.isNull() || v.isString() || v.isInt() || v.isFloat() || v.isBool())
        return;
    if (v.isArray()) {
        for (std::size_t i = 0; i < v.items().size(); ++i) {
            const Value& item = v.items()[i];
            // This keeps the recursion shallow. An item may still be a typed object, but its
            // "value" is checked in place below and not by another call.
            if (item.isArray())
                r.Fail(Reader::Index(where, i), "arrays cannot be nested");
            CheckWmiValue(r, Reader::Index(where, i), item);
        }
        return;
    }
    // Every other kind of JSON value has been dealt with above, so only an object gets this far.
    r.Known(v, where, {"type", "value"});
    static const std::set<std::string, std::less<>> kTypes = {
        "empty", "null", "string", "i1", "ui1", "i2", "ui2",  "i4",
        "ui4",   "i8",   "ui8",    "r4", "r8",  "cy", "bool", "date"};
    const std::string type = r.String(v, where, "type");
    if (!kTypes.contains(type))
        r.Fail(Reader::Join(where, "type"), "unknown type \"" + type + "\"");
    const Value* value = v.find("value");
    const std::string at = Reader::Join(where, "value");
    // These two types carry no data, so "value" may be left out. When it is given anyway, its kind
    // is not looked at.
    if (type == "empty" || type == "null")
        return;
    if (value == nullptr)
        r.Fail(where, "missing member \"value\"");
    if (type == "string" && !value->isString())
        r.Fail(at, "expected a string");
    if (type == "bool" && !value->isBool())
        r.Fail(at, "expected true or false");
    if ((type == "r4" || type == "r8" || type == "cy") && !value->isNumber()) {
        r.Fail(at, "expected a number");
    }
    if (type == "date" && (!value->isString() || !ParseTimeStamp(value->asString()))) {
        r.Fail(at, "expected a time \"yyyy-mm-ddThh:nn:ss\"");
    }
    // Testing the first letter is enough, because i1 to i8 and ui1 to ui8 are the only names in
    // kTypes that begin with "i" or "u". A new type with such a first letter would be taken for an
    // integer too.
    if (type[0] == 'i' || type[0] == 'u') {
        if (!value->isInt())
            r.Fail(at, "expected an integer");
    }
}

// "S-1-" and the further fields, each a decimal number.
bool IsSidText(std::string_view text) {
    constexpr std::string_view kPrefix = "S-1-";
    if (!text.starts_with(kPrefix))
        return false;
    // True while the last character read was a digit. A hyphen is accepted only then, so
    // "S-1-5--32" fails at the second hyphen. The final return refuses "S-1-" and "S-1-5-", which
    // end without a number.
    bool digitBefore = false;
    for (const char c : text.substr(kPrefix.size())) {
        if (c == '-' && digitBefore)
            digitBefore = false;
        else if (c >= '0' && c <= '9')
            digitBefore = true;
        else
            return false;
    }
    return digitBefore;
}

// A group as the profile writes it, a SID or a well-known group's name, as its SID.
std::string GroupSid(const Reader& r, const std::string& where, const std::string& group) {
    static const std::pair<std::string_view, std::string_view> kWellKnown[] = {
        {"Administrators", "S-1-5-32-544"},
        {"Users", "S-1-5-32-545"},
        {"Everyone", "S-1-1-0"},
        {"Authenticated Users", "S-1-5-11"},
        {"Remote Desktop Users", "S-1-5-32-555"},
    };
    // A text in SID form is taken as it is, without being looked up in the table. Names have to
    // match the table exactly, letter case included.
    if (IsSidText(group))
        return group;
    for (const auto& [name, sid] : kWellKnown) {
        if (group == name)
            return std::string(sid);
    }
    r.Fail(where, "unknown group \"" + group +
                      "\": expected a SID such as S-1-5-32-544 or Administrators, Users, Everyone, "
                      "Authenticated Users, Remote Desktop Users");
}

// Raw bytes written as an array of integers 0..255.
std::string Bytes(const Reader& r, const std::string& where, const Value& v) {
    r.Array(v, where);
    std::string bytes;
    for (std::size_t i = 0; i < v.items().size(); ++i) {
        const Value& b = v.items()[i];
        if (!b.isInt() || b.asInt() < 0 || b.asInt() > 255)
            r.Fail(Reader::Index(where, i), "expected a byte (0 to 255)");
        // The string serves as a byte buffer and may hold zeros anywhere, so its length has to
        // come from size().
        bytes += static_cast<char>(b.asInt());
    }
    return bytes;
}

}  // namespace

// Accepts one to four fields and leaves the rest at 0: "10.0.22631" becomes {10, 0, 22631, 0}. An
// empty text, an empty field, a field above 65535 or other text in between gives nullopt.
std::optional<platform::FileVersion> ParseVersionText(std::string_view text) {
    platform::FileVersion version{};
    std::size_t field = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (true) {
        // Reached with field 4 only when a dot followed the fourth number. Refusing here keeps the
        // write below inside the four-element array.
        if (field == 4)
            return std::nullopt;
        // For an unsigned type from_chars takes no minus sign, so the digit test of ParseTimeStamp
        // is not needed here.
        unsigned number = 0;
        const auto [next, ec] = std::from_chars(p, end, number);
        if (ec != std::errc() || next == p || number > 0xFFFF)
            return std::nullopt;
        version[field++] = static_cast<std::uint16_t>(number);
        p = next;
        if (p == end)
            return version;
        // Steps over the dot. After a trailing one, as in "1.0.", the next from_chars gets an
        // empty range and fails.
        if (*p++ != '.')
            return std::nullopt;
    }
}

namespace {

// The "registry" notation: an array of keys, each with its root, path and values.
// `withValues` false: keys named only (what an uninstaller removes).
std::vector<RegistryKeySpec> RegistryKeys(const Reader& r, const std::string& where,
                                          const Value& registry, bool withValues) {
    std::vector<RegistryKeySpec> keys;
    r.Array(registry, where);
    for (std::size_t i = 0; i < registry.items().size(); ++i) {
        const std::string at = Reader::Index(where, i);
        const Value& key = r.Object(registry.items()[i], at);
        // With the shorter list, "readable" and "values" count as unknown members. The code below
        // then finds neither and leaves the key readable and without values.
        if (withValues)
            r.Known(key, at, {"root", "key", "readable", "values"});
        else
            r.Known(key, at, {"root", "key"});
        RegistryKeySpec spec;
        spec.root = ParseRoot(r, Reader::Join(at, "root"), r.String(key, at, "root"));
        spec.path = r.String(key, at, "key");
        // One leading backslash is dropped, so "\Software\Tool" and "Software\Tool" name the same
        // key.
        if (!spec.path.empty() && spec.path.front() == '\\')
            spec.path.erase(0, 1);
        spec.readable = r.Bool(key, at, "readable", true);
        if (const Value* values = key.find("values")) {
            const std::string vat = Reader::Join(at, "values");
            r.Object(*values, vat);
            for (const auto& [name, value] : values->members()) {
                // A value with an empty name is the key's default value. "(default)" appears only
                // in messages; the stored name stays empty.
                spec.values.push_back(ParseRegistryValue(
                    r, Reader::Join(vat, name.empty() ? "(default)" : name), name, value));
            }
        }
        keys.push_back(std::move(spec));
    }
    return keys;
}

std::vector<FileSpec> Files(const Reader& r, const std::string& where, const Value& files) {
    std::vector<FileSpec> out;
    r.Array(files, where);
    for (std::size_t i = 0; i < files.items().size(); ++i) {
        const std::string at = Reader::Index(where, i);
        const Value& file = r.Object(files.items()[i], at);
        r.Known(file, at, {"path", "content", "size", "version", "signature", "modified"});
        FileSpec spec;
        spec.path = r.String(file, at, "path");
        // The find() tests leave an unwritten member at the value a FileSpec starts with, instead
        // of storing an empty text or 0 as if the profile had said so. The fallback 0 for "size"
        // below is therefore never used.
        if (file.find("content") != nullptr)
            spec.content = r.String(file, at, "content");
        if (file.find("size") != nullptr) {
            // The largest size is 1 << 32 = 4294967296 bytes. The 1 has to be 64 bits wide, as a
            // shift by 32 is undefined for a 32-bit int.
            spec.size = static_cast<std::uint64_t>(
                r.Integer(file, at, "size", 0, 0, std::int64_t{1} << 32));
        }
        if (file.find("version") != nullptr) {
            spec.version = ParseVersionText(r.String(file, at, "version"));
            if (!spec.version)
                r.Fail(Reader::Join(at, "version"), "expected a version such as 1.0.20.26");
        }
        spec.signature = r.String(file, at, "signature", "none");
        if (spec.signature != "valid" && spec.signature != "invalid" &&
            spec.signature != "unsigned" && spec.signature != "none") {
            r.Fail(Reader::Join(at, "signature"),
                   "expected \"valid\", \"invalid\", \"unsigned\" or \"none\"");
        }
        if (file.find("modified") != nullptr) {
            // The time stays text in the spec. It is parsed here only so that a bad one is
            // reported with its place in the profile.
            spec.modified = r.String(file, at, "modified");
            if (!ParseTimeStamp(*spec.modified))
                r.Fail(Reader::Join(at, "modified"), "expected a time \"yyyy-mm-ddThh:nn:ss\"");
        }
        out.push_back(std::move(spec));
    }
    return out;
}

std::vector<ServiceSpec> Services(const Reader& r, const std::string& where,
                                  const Value& services) {
    std::vector<ServiceSpec> out;
    r.Array(services, where);
    // Every state a running machine reports; "none" is no state.
    const auto known = [](std::string_view state) {
        // Skipping by position relies on "none" being the first entry of kServiceStates. With
        // another entry put before it, "none" would be accepted and the new first entry refused.
        return std::any_of(kServiceStates.begin() + 1, kServiceStates.end(),
                           [&](const ServiceStateName& s) { return s.name == state; });
    };
    for (std::size_t i = 0; i < services.items().size(); ++i) {
        const std::string at = Reader::Index(where, i);
        const Value& service = r.Object(services.items()[i], at);
        r.Known(service, at, {"name", "displayName", "state"});
        ServiceSpec spec;
        spec.name = r.String(service, at, "name");
        spec.displayName = r.String(service, at, "displayName", spec.name);
        spec.state = r.String(service, at, "state");
        if (!known(spec.state))
            r.Fail(Reader::Join(at, "state"), "unknown state \"" + spec.state + "\"");
        out.push_back(std::move(spec));
    }
    return out;
}

// Builds the list of changes that commands and shell entries can carry. Each effect may combine
// files, services, registry keys and rights, and every part is optional. The delay runs from 0 to
// 24 * 60 * 60 = 86400 seconds, one day.
std::vector<EffectSpec> Effects(const Reader& r, const std::string& where, const Value& effects) {
    std::vector<EffectSpec> out;
    r.Array(effects, where);
    for (std::size_t i = 0; i < effects.items().size(); ++i) {
        const std::string at = Reader::Index(where, i);
        const Value& effect = r.Object(effects.items()[i], at);
        r.Known(effect, at,
                {"afterSeconds", "files", "removeFiles", "services", "removeServices", "registry",
                 "removeRegistry", "rights"});
        EffectSpec spec;
        spec.afterSeconds =
            static_cast<int>(r.Integer(effect, at, "afterSeconds", 0, 0, 24 * 60 * 60));
        if (const Value* files = effect.find("files"))
            spec.files = Files(r, Reader::Join(at, "files"), *files);
        spec.removeFiles = r.Strings(effect, at, "removeFiles");
        if (const Value* services = effect.find("services"))
            spec.services = Services(r, Reader::Join(at, "services"), *services);
        spec.removeServices = r.Strings(effect, at, "removeServices");
        if (const Value* registry = effect.find("registry"))
            spec.registry = RegistryKeys(r, Reader::Join(at, "registry"), *registry, true);
        // The keys to remove go through RegistryKeys with withValues false, so listing values
        // under "removeRegistry" is an error and not silently ignored.
        if (const Value* registry = effect.find("removeRegistry"))
            spec.removeRegistry =
                RegistryKeys(r, Reader::Join(at, "removeRegistry"), *registry, false);
        if (const Value* rights = effect.find("rights")) {
            const std::string rat = Reader::Join(at, "rights");
            r.Object(*rights, rat);
            r.Known(*rights, rat, {"administrator", "elevated"});
            // Each right is assigned only when it is written. An effect that names one of them
            // thus says nothing about the other, which differs from setting it to false.
            if (rights->find("administrator") != nullptr)
                spec.administrator = r.Bool(*rights, rat, "administrator", false);
            if (rights->find("elevated") != nullptr)
                spec.elevated = r.Bool(*rights, rat, "elevated", false);
        }
        out.push_back(std::move(spec));
    }
    return out;
}

}  // namespace

Profile ParseProfile(std::string_view text, const std::string& source) {
    Value doc;
    try {
        doc = json::parse(text);
    } catch (const json::ParseError& e) {
        // Rewrapped so that bad JSON and bad content reach the caller as the same exception type,
        // both starting with the source.
        throw ProfileError(source + ": not valid JSON: " + e.what());
    }
    const Reader r(source);
    r.Object(doc, "the document");
    // "$comment" is accepted here and never read, which lets a profile carry a note.
    r.Known(doc, "the document",
            {"$comment", "identity", "rights", "locale", "clock", "system", "folders", "program",
             "registry", "files", "wmi", "commands", "services", "shell", "drives", "saveDialog"});

    Profile p;
    p.source = source;
    // Stands in for an absent section, so the reads below work the same and yield their defaults.
    // It is static because section() returns a reference to it. "identity" is still needed in
    // practice: computerName and userName have no fallback, so an absent section fails there.
    static const Value kEmpty = Value::object();
    auto section = [&](std::string_view name) -> const Value& {
        const Value* v = doc.find(name);
        return v == nullptr ? kEmpty : r.Object(*v, std::string(name));
    };

    const Value& identity = section("identity");
    r.Known(identity, "identity", {"computerName", "lanGroup", "workstationAvailable", "userName"});
    p.computerName = r.String(identity, "identity", "computerName");
    p.lanGroup = r.String(identity, "identity", "lanGroup", "WORKGROUP");
    p.workstationAvailable = r.Bool(identity, "identity", "workstationAvailable", true);
    p.userName = r.String(identity, "identity", "userName");
    // String() is content with an empty text, so the two required names need this extra test.
    if (p.computerName.empty())
        r.Fail("identity.computerName", "must not be empty");
    if (p.userName.empty())
        r.Fail("identity.userName", "must not be empty");

    const Value& rights = section("rights");
    r.Known(rights, "rights",
            {"administrator", "elevated", "groups", "tokenReadable", "elevationPrompt"});
    p.administrator = r.Bool(rights, "rights", "administrator", false);
    p.elevated = r.Bool(rights, "rights", "elevated", false);
    p.tokenReadable = r.Bool(rights, "rights", "tokenReadable", true);
    const std::string prompt = r.String(rights, "rights", "elevationPrompt", "accept");
    if (prompt != "accept" && prompt != "decline")
        r.Fail("rights.elevationPrompt", "expected \"accept\" or \"decline\"");
    p.acceptsElevation = prompt == "accept";
    p.groups = r.Strings(rights, "rights", "groups");
    for (std::size_t i = 0; i < p.groups.size(); ++i)
        p.groupSids.push_back(GroupSid(r, Reader::Index("rights.groups", i), p.groups[i]));
    // An administrator always has the Administrators SID, added once even if the groups already
    // list it. Only groupSids grows, so it can be one longer than groups. The reverse does not
    // hold: listing the group leaves p.administrator as it was.
    if (p.administrator) {
        const std::string admins = GroupSid(r, "rights.administrator", "Administrators");
        if (std::find(p.groupSids.begin(), p.groupSids.end(), admins) == p.groupSids.end())
            p.groupSids.push_back(admins);
    }

    const Value& locale = section("locale");
    r.Known(locale, "locale",
            {"language", "englishLanguage", "languageId", "decimalSeparator", "timeSeparator",
             "shortDateFormat", "longTimeFormat", "ansiCodePage", "oemCodePage"});
    p.language = r.String(locale, "locale", "language", "English (United States)");
    p.englishLanguage = r.String(locale, "locale", "englishLanguage", "English");
    p.languageId = static_cast<int>(r.Integer(locale, "locale", "languageId", 1033, 0, 0xFFFF));
    p.decimalSeparator = r.Char(locale, "locale", "decimalSeparator", '.');
    p.timeSeparator = r.Char(locale, "locale", "timeSeparator", ':');
    p.shortDateFormat = r.String(locale, "locale", "shortDateFormat", "M/d/yyyy");
    p.longTimeFormat = r.String(locale, "locale", "longTimeFormat", "HH:mm:ss");
    p.ansiCodePage =
        static_cast<unsigned>(r.Integer(locale, "locale", "ansiCodePage", 1252, 1, 65535));
    p.oemCodePage =
        static_cast<unsigned>(r.Integer(locale, "locale", "oemCodePage", 437, 1, 65535));

    const Value& clock = section("clock");
    r.Known(clock, "clock",
            {"timeZoneId", "biasMinutes", "daylightBiasMinutes", "summerTime", "fixedUtc",
             "skewSeconds"});
    p.timeZoneId = r.String(clock, "clock", "timeZoneId", "UTC");
    p.biasMinutes =
        static_cast<int>(r.Integer(clock, "clock", "biasMinutes", 0, -14 * 60, 14 * 60));
    p.daylightBiasMinutes =
        static_cast<int>(r.Integer(clock, "clock", "daylightBiasMinutes", 0, -120, 120));
    const std::string summer = r.String(clock, "clock", "summerTime", "none");
    if (summer != "none" && summer != "europe") {
        r.Fail("clock.summerTime", "expected \"none\" or \"europe\"");
    }
    p.europeanSummerTime = summer == "europe";
    // Without this member fixedUtcSeconds is not assigned. When it is present it has to parse, so
    // a mistyped time cannot pass for an absent one.
    if (clock.find("fixedUtc") != nullptr) {
        const std::string stamp = r.String(clock, "clock", "fixedUtc");
        p.fixedUtcSeconds = ParseTimeStamp(stamp);
        if (!p.fixedUtcSeconds)
            r.Fail("clock.fixedUtc", "expected a time \"yyyy-mm-ddThh:nn:ssZ\"");
    }
    p.clockSkewSeconds =
        r.Integer(clock, "clock", "skewSeconds", 0, -10LL * 365 * 86400, 10LL * 365 * 86400);

    const Value& system = section("system");
    r.Known(system, "system",
            {"osCaption", "osVersion", "osArchitecture", "totalMemory", "availableMemory",
             "processorVersions", "smbiosTable"});
    p.osCaption = r.String(system, "system", "osCaption", "Microsoft Windows 11 Education");
    p.osVersion = r.String(system, "system", "osVersion", "10.0.22631");
    // Parsed only as a check; the profile keeps the text as written, here with three fields.
    if (!ParseVersionText(p.osVersion))
        r.Fail("system.osVersion", "expected a version such as 10.0.22631");
    const std::string architecture = r.String(system, "system", "osArchitecture", "64-bit");
    if (architecture != "64-bit" && architecture != "32-bit")
        r.Fail("system.osArchitecture", "expected \"64-bit\" or \"32-bit\"");
    p.os64Bit = architecture == "64-bit";
    // The default is 8 * 2^30 = 8589934592 bytes. The LL is needed because that does not fit in 32
    // bits.
    p.totalMemory = static_cast<std::uint64_t>(
        r.Integer(system, "system", "totalMemory", 8LL << 30, 0, INT64_MAX));
    p.availableMemory = static_cast<std::uint64_t>(
        r.Integer(system, "system", "availableMemory", 4LL << 30, 0, INT64_MAX));
    p.processorVersions = r.Strings(system, "system", "processorVersions");
    if (const Value* table = system.find("smbiosTable"))
        p.smbiosTable = Bytes(r, "system.smbiosTable", *table);

    const Value& folders = section("folders");
    r.Known(folders, "folders",
            {"appData", "localAppData", "commonDesktop", "system", "temp", "create"});
    // Derived from the user name, so "identity" has to be read first: for the user "student" the
    // default appData is C:\Users\student\AppData\Roaming. The defaults are independent of each
    // other: changing localAppData does not move temp. The default temp is also the only one that
    // ends in a backslash.
    const std::string home = "C:\\Users\\" + p.userName;
    p.appData = r.String(folders, "folders", "appData", home + "\\AppData\\Roaming");
    p.localAppData = r.String(folders, "folders", "localAppData", home + "\\AppData\\Local");
    p.commonDesktop = r.String(folders, "folders", "commonDesktop", "C:\\Users\\Public\\Desktop");
    p.system = r.String(folders, "folders", "system", "C:\\Windows\\System32");
    p.temp = r.String(folders, "folders", "temp", home + "\\AppData\\Local\\Temp\\");
    p.folders = r.Strings(folders, "folders", "create");

    const Value& program = section("program");
    r.Known(program, "program", {"path"});
    p.programPath =
        r.String(program, "program", "path", "C:\\Program Files (x86)\\KVX Morvane\\Morvane.exe");
    // Relative paths start in the program's folder, so that folder must be a full path.
    const std::string& programPath = p.programPath;
    // The length test guards the three index reads after it. The cast matters because isalpha is
    // undefined for negative values, which a plain char may hold.
    const bool onDrive = programPath.size() >= 3 &&
                         std::isalpha(static_cast<unsigned char>(programPath[0])) &&
                         programPath[1] == ':' && programPath[2] == '\\';
    const bool onShare = programPath.rfind("\\\\", 0) == 0;
    // C:\Tools\Morvane.exe and \\server\share\Morvane.exe pass. Morvane.exe, C:Morvane.exe and
    // \Tools\Morvane.exe fail. Forward slashes are refused because the Host cuts the folder off at
    // the last backslash.
    if ((!onDrive && !onShare) || programPath.find('/') != std::string::npos) {
        r.Fail("program.path", "expected a full Windows path such as C:\\Tools\\Morvane.exe");
    }

    if (const Value* registry = doc.find("registry"))
        p.registry = RegistryKeys(r, "registry", *registry, true);
    if (const Value* files = doc.find("files"))
        p.files = Files(r, "files", *files);

    if (const Value* commands = doc.find("commands")) {
        r.Array(*commands, "commands");
        for (std::size_t i = 0; i < commands->items().size(); ++i) {
            const std::string at = Reader::Index("commands", i);
            const Value& command = r.Object(commands->items()[i], at);
            r.Known(command, at,
                    {"commandLine", "output", "outputLines", "exitCode", "durationMs", "effects"});
            CommandSpec spec;
            spec.commandLine = r.String(command, at, "commandLine");
            spec.output = r.String(command, at, "output", "");
            // The lines are added after "output" when both are given, each with its own line end:
            // ["a", "b"] adds a, CR, LF, b, CR, LF. That spares a profile the escapes in longer
            // outputs.
            for (const auto& line : r.Strings(command, at, "outputLines")) {
                spec.output += line + "\r\n";
            }
            spec.exitCode =
                static_cast<int>(r.Integer(command, at, "exitCode", 0, INT32_MIN, INT32_MAX));
            spec.durationMs =
                static_cast<int>(r.Integer(command, at, "durationMs", 0, 0, 10 * 60 * 1000));
            if (const Value* effects = command.find("effects"))
                spec.effects = Effects(r, Reader::Join(at, "effects"), *effects);
            p.commands.push_back(std::move(spec));
        }
    }

    if (const Value* services = doc.find("services"))
        p.services = Services(r, "services", *services);

    if (const Value* shell = doc.find("shell")) {
        r.Array(*shell, "shell");
        for (std::size_t i = 0; i < shell->items().size(); ++i) {
            const std::string at = Reader::Index("shell", i);
            const Value& entry = r.Object(shell->items()[i], at);
            r.Known(entry, at, {"verb", "target", "result", "runs", "effects"});
            ShellSpec spec;
            spec.verb = r.String(entry, at, "verb");
            // The verb has to be written out. The empty default verb that IShell::ShellExecute
            // takes is not accepted in a profile.
            if (spec.verb != "open" && spec.verb != "runas") {
                r.Fail(Reader::Join(at, "verb"), "expected \"open\" or \"runas\"");
            }
            spec.target = r.String(entry, at, "target");
            // The default 42 lies above 32 and so means success to callers of ShellExecute. A
            // failing entry gives a lower number, such as 2 for a file that is not found.
            spec.result = static_cast<int>(r.Integer(entry, at, "result", 42, 0, INT32_MAX));
            spec.runs = r.String(entry, at, "runs", "");
            if (!spec.runs.empty() && spec.runs != "Tazmolt")
                r.Fail(Reader::Join(at, "runs"), "expected \"Tazmolt\"");
            if (const Value* effects = entry.find("effects"))
                spec.effects = Effects(r, Reader::Join(at, "effects"), *effects);
            p.shell.push_back(std::move(spec));
        }
    }

    if (const Value* drives = doc.find("drives")) {
        r.Array(*drives, "drives");
        for (std::size_t i = 0; i < drives->items().size(); ++i) {
            const std::string at = Reader::Index("drives", i);
            const Value& entry = r.Object(drives->items()[i], at);
            r.Known(entry, at, {"letter", "freeBytes"});
            DriveSpec spec;
            const std::string letter = Upper(r.String(entry, at, "letter"));
            // Upper() has run already, so "e" and "E" are the same drive. A, B and C are refused.
            if (letter.size() != 1 || letter[0] < 'D' || letter[0] > 'Z')
                r.Fail(Reader::Join(at, "letter"), "expected a drive letter from D to Z");
            spec.letter = letter[0];
            if (entry.find("freeBytes") != nullptr)
                spec.freeBytes =
                    static_cast<std::uint64_t>(r.Integer(entry, at, "freeBytes", 0, 0, INT64_MAX));
            p.drives.push_back(spec);
        }
    }

    if (const Value* answers = doc.find("saveDialog")) {
        r.Array(*answers, "saveDialog");
        for (std::size_t i = 0; i < answers->items().size(); ++i) {
            const Value& answer = answers->items()[i];
            // The answers keep their order. null becomes nullopt, which is what SaveFileDialog
            // returns for a cancelled dialog. An empty string is refused, so a cancelled dialog is
            // written in one way only.
            if (answer.isNull())
                p.saveDialog.emplace_back(std::nullopt);
            else if (answer.isString() && !answer.asString().empty())
                p.saveDialog.emplace_back(answer.asString());
            else
                r.Fail(Reader::Index("saveDialog", i), "expected a Windows path or null");
        }
    }

    if (const Value* wmi = doc.find("wmi")) {
        r.Object(*wmi, "wmi");
        for (const auto& [ns, classes] : wmi->members()) {
            const std::string nat = Reader::Join("wmi", ns);
            r.Object(classes, nat);
            // Namespace and class names are stored in lower case, so a lookup has to use lower
            // case too. Spellings that differ only in case share one list, and their rows are
            // appended to it. Error messages keep the spelling of the document.
            auto& target = p.wmi[Lower(ns)];
            for (const auto& [className, rows] : classes.members()) {
                const std::string cat = Reader::Join(nat, className);
                r.Array(rows, cat);
                // The brackets create the entry even for an empty array, so a class listed without
                // rows is still present in the map.
                auto& list = target[Lower(className)];
                for (std::size_t i = 0; i < rows.items().size(); ++i) {
                    const std::string rat = Reader::Index(cat, i);
                    const Value& row = r.Object(rows.items()[i], rat);
                    for (const auto& [property, value] : row.members()) {
                        CheckWmiValue(r, Reader::Join(rat, property), value);
                    }
                    list.push_back(row);
                }
            }
        }
    }
    return p;
}

}  // namespace mv::sim
