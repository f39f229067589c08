/*
 * Turns the diagnose results into a JSON document and reads such documents back for display.
 * Writing is driven by a table: BuildDiagnoseDocument walks it in order, and each entry fetches
 * its own value, with delimited text split into nested objects by AddSubRecord. Reading first
 * reduces the file's bytes to plain ASCII, whatever their encoding, and only then parses them.
 * Saving reports failure by its return value and a log line, whereas reading throws.
 * FormatDiagnoseDocument lays out a parsed document with indents.
 */
#include "core/diagnose_document.h"

#include <algorithm>
#include <cstdint>

#include "core/diagnostics.h"
#include "core/files.h"
#include "core/log.h"
#include "core/utils.h"
#include "core/windows.h"
#include "platform/platform.h"

namespace mv {

namespace {

// The parts are views into `text`, which must outlive them. Empty text gives no parts at all;
// otherwise there is one part more than there are delimiters, so "a;" gives "a" and an empty part.
std::vector<std::string_view> Split(std::string_view text, char delim) {
    std::vector<std::string_view> parts;
    if (text.empty())
        return parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(delim, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// The caret is tested before the equals sign, because a nested part holds equals signs of its own.
// With ';' as the outer delimiter, "Card^ip=1|mask=2" becomes the member "Card" with an object of
// two members, "ip" and "mask".
void AddElement(json::Value& record, std::string_view element) {
    if (const std::size_t caret = element.find('^'); caret != std::string_view::npos) {
        const std::string_view nested = element.substr(caret + 1);
        // Text from a second caret on is cut off, so the nested elements hold no caret and the
        // recursion through AddSubRecord stops one level down. An element that starts with a caret
        // has no name and is dropped.
        if (caret > 0)
            record.add(std::string(element.substr(0, caret)),
                       AddSubRecord(nested.substr(0, nested.find('^')), '|'));
        return;
    }
    const std::vector<std::string_view> parts = Split(element, '=');
    // "a=b" gives "a" the value "b", and "a" alone gives it an empty value. Dropped are empty
    // elements, those without a name ("=b") and those with more than one equals sign ("a=b=c").
    if (parts.empty() || parts.size() > 2 || parts[0].empty())
        return;
    record.add(std::string(parts[0]), std::string(parts.size() == 2 ? parts[1] : ""));
}

// ---- the document's pairs ---------------------------------------------------------------

using Config = TLConfig;
using Results = TDiagnoseResults;

json::Value Sub(const std::string& text) {
    return AddSubRecord(text, ';');
}

// One member of the document and the function that makes its value. The table's lambdas capture
// nothing, so they convert to plain function pointers and the table can be constexpr. The order of
// the entries is the order of the members in the document.
struct DocumentPair {
    std::string_view key;
    json::Value (*value)(const Config&, const Results&);
    bool sparesOnly = false;
};

// clang-format off
constexpr DocumentPair kDocument[] = {
    {"Morvane", [](const Config&, const Results&) { return json::Value(GetApplicationVersion("", 4)); }},
    {"ComputerName", [](const Config&, const Results&) { return json::Value(ComputerName()); }},
    {"Location", [](const Config&, const Results& r) { return json::Value(r.Location); }, true},
    {"AzureADStatus", [](const Config&, const Results& r) { return json::Value(r.AzureADStatus); }},
    {"System", [](const Config&, const Results& r) { return Sub(r.SysDetails); }},
    {"OS", [](const Config&, const Results& r) { return json::Value(r.OSDetails); }},
    {"WindowsUpdates", [](const Config&, const Results& r) {
         // The labels are written even when both dates are empty, so the member itself is always
         // present.
         return json::Value("Checked: " + r.UpdatesSearched + " Installed:" + r.UpdatesInstalled); }},
    {"Processor", [](const Config&, const Results& r) { return json::Value(r.Processor); }},
    {"AvailableMemory", [](const Config&, const Results& r) { return json::Value(r.AvailableMemory); }},
    {"GraphicsCard", [](const Config&, const Results& r) { return Sub(r.GraphicsCard); }},
    {"Language", [](const Config&, const Results& r) { return json::Value(r.SysLanguage); }},
    {"TimeZone", [](const Config&, const Results& r) { return json::Value(r.TimeZone); }},
    {"TimeBias", [](const Config&, const Results& r) { return json::Value(r.TimeBias); }},
    {"CurrentTime", [](const Config&, const Results& r) { return Sub(r.CurrentTime); }},
    {"IsAdmin", [](const Config&, const Results& r) { return json::Value(BoolToString(r.IsAdmin)); }},
    {"IsElevated", [](const Config&, const Results& r) { return json::Value(BoolToString(r.IsElevated)); }},
    {"SchoolyearStatus", [](const Config&, const Results& r) { return json::Value(r.SchoolyearStatus); }},
    {"SchoolyearReachable", [](const Config&, const Results& r) {
         return json::Value(BoolToString(r.SchoolyearReachable)); }},
    {"VirusScanner", [](const Config&, const Results& r) { return Sub(r.VirusScanner); }},
    {"VPN", [](const Config&, const Results& r) { return Sub(r.VPNName); }},
    {"IsVPNConnected", [](const Config&, const Results& r) {
         return json::Value(BoolToString(r.IsVPNConnected)); }},
    {"NetworkAdapters", [](const Config&, const Results& r) { return Sub(r.NetworkAdapters); }},
    {"NetworkConnection", [](const Config&, const Results& r) { return Sub(r.ConnectionDetails); }},
    {"WiFiIPv6enabled", [](const Config&, const Results& r) { return json::Value(r.WifiIPv6); }},
    {"SSID", [](const Config&, const Results& r) { return json::Value(r.SSID); }},
    {"WiFiDriver", [](const Config&, const Results& r) { return Sub(r.WifiDriver); }},
    {"WiFiDetails", [](const Config&, const Results& r) { return Sub(r.WifiDetails); }},
    {"WifiAdapterDetails", [](const Config&, const Results& r) { return Sub(r.WifiAdapterDetails); }},
};
// clang-format on

// ---- reading ------------------------------------------------------------------------------

// Appends one '?' per character of well-formed UTF-8 sequences outside ASCII, and one
// per byte of a malformed one.
std::string Utf8ToAscii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // The lead byte gives the expected length; a stray continuation byte (0x80 to 0xBF) counts
        // as a sequence of one.
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        std::size_t taken = 1;
        while (taken < length && i + taken < text.size() &&
               (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80)
            ++taken;
        out += '?';
        i += taken == length ? length : 1;
    }
    return out;
}

// UTF-16 code units to ASCII: a surrogate pair is one character, so one '?'.
std::string Utf16ToAscii(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size() / 2);
    bool afterHighSurrogate = false;
    // Stops before an odd last byte, which has no partner and is ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        const unsigned unit = bigEndian ? (first << 8) | second : (second << 8) | first;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // The high surrogate has already written the '?' for the pair, so its low half writes
        // nothing: D83D DE00 gives a single '?'. A low surrogate without a high one before it
        // falls through and gets its own.
        if (low && afterHighSurrogate) {
            afterHighSurrogate = false;
            continue;
        }
        afterHighSurrogate = unit >= 0xD800 && unit <= 0xDBFF;
        out += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return out;
}

void AppendIndent(std::string& out, int depth) {
    out.append("\r\n").append(static_cast<std::size_t>(depth) * 4, ' ');
}

void FormatValue(std::string& out, const json::Value& value, int depth) {
    // Everything but an object with members is written in one piece, arrays included. Without the
    // test for no members, an empty object would be spread over two lines.
    if (!value.isObject() || value.members().empty()) {
        out += DiagnoseDocumentText(value);
        return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.members()) {
        if (!first)
            out += ',';
        first = false;
        AppendIndent(out, depth + 1);
        // The key is wrapped as a JSON value so that it is written by the same routine as string
        // values.
        out += DiagnoseDocumentText(json::Value(key));
        out += ": ";
        FormatValue(out, member, depth + 1);
    }
    AppendIndent(out, depth);
    out += '}';
}

}  // namespace

// Empty text gives an empty object, since Split then returns no parts.
json::Value AddSubRecord(std::string_view strRecord, char chrDelim) {
    json::Value record = json::Value::object();
    for (const std::string_view element : Split(strRecord, chrDelim))
        AddElement(record, element);
    return record;
}

std::string BoolToString(bool value) {
    return value ? "1" : "0";
}

json::Value BuildDiagnoseDocument(const TLConfig& LocalConfig,
                                  const TDiagnoseResults& DiagnoseResults) {
    json::Value document = json::Value::object();
    for (const DocumentPair& pair : kDocument) {
        // Outside the spares updater such a pair is left out altogether, not written with an empty
        // value.
        if (pair.sparesOnly && !LocalConfig.IsSparesUpdater)
            continue;
        document.add(std::string(pair.key), pair.value(LocalConfig, DiagnoseResults));
    }
    // Last, so the pairs before it keep their places for readers that count them.
    if (!DiagnoseResults.ReportCode.empty())
        document.add("ReportCode", DiagnoseResults.ReportCode);
    return document;
}

bool SaveDiagnoseAsJSON(TLConfig& LocalConfig, const TDiagnoseResults& DiagnoseResults) {
    try {
        const json::Value document = BuildDiagnoseDocument(LocalConfig, DiagnoseResults);
        // The whole text is made before the file is touched, so an exception while building the
        // document leaves an existing file as it was. The result is true whenever nothing throws.
        WriteFileBytes(LocalConfig.DiagnoseFile, DiagnoseDocumentText(document));
        return true;
    } catch (const std::exception& e) {
        LogLine(LocalConfig, logError, "SaveDiagnoseAsJSON",
                std::string(ClassNameOf(e)) + ";" + e.what());
        return false;
    }
}

// Every path ends in plain ASCII, so the parser meets no other bytes. The byte order mark picks
// the decoder and is removed before decoding.
std::string DocumentTextToAscii(std::string_view bytes) {
    const auto startsWith = [&](std::string_view mark) { return bytes.starts_with(mark); };
    if (startsWith("\xEF\xBB\xBF"))
        return Utf8ToAscii(bytes.substr(3));
    if (startsWith("\xFF\xFE"))
        return Utf16ToAscii(bytes.substr(2), false);
    if (startsWith("\xFE\xFF"))
        return Utf16ToAscii(bytes.substr(2), true);
    auto* locale = platform::Current().locale;
    return Utf8ToAscii(locale->ToUtf8(locale->AnsiCodePage(), bytes));
}

// Throws FileError when the file cannot be read, and DocumentError when its text is not JSON or
// its top level is not an object, so a caller always gets an object.
json::Value ReadDiagnoseDocument(std::string_view fileName) {
    const std::optional<std::string> bytes = ReadFileBytes(fileName);
    if (!bytes)
        throw FileError("Cannot read file \"" + std::string(fileName) + "\"");
    const std::string prefix = "The file \"" + std::string(fileName) + "\" ";
    json::Value document;
    try {
        document = json::parse(DocumentTextToAscii(*bytes));
    } catch (const json::ParseError& e) {
        throw DocumentError(prefix + "is not a JSON document (" + e.what() + ").");
    }
    if (!document.isObject())
        throw DocumentError(prefix + "does not hold a JSON object.");
    return document;
}

// Starts at depth 0 and adds no line end after the last brace.
std::string FormatDiagnoseDocument(const json::Value& document) {
    std::string out;
    FormatValue(out, document, 0);
    return out;
}

}  // namespace mv
