// Reading a diagnose document back into the results record: what the analysis of a
// document and the support server share. Nothing here needs the platform.
#include <algorithm>
#include <string>

#include "core/diagnose_document.h"
#include "core/text.h"

namespace mv {

namespace {

using Results = TDiagnoseResults;

// The fields the analysis reads back, by key.
struct DocumentField {
    // Compared in exact case with the name as PairText gives it, so a key with a slash would have
    // to be listed here in its escaped form.
    std::string_view key;
    // A row sets exactly one of the two member pointers. ApplyDiagnoseDocument tests the flag and
    // otherwise goes through the text pointer, so a row with neither would go through a null
    // member pointer.
    std::string Results::*text = nullptr;
    bool Results::*flag = nullptr;
};

// Text rows give two values; flag rows put nullptr in the text place. IsVirtual and
// VirusScannerActive have no row because FindingsFromDocument works them out from the texts read
// here.
constexpr DocumentField kReadBack[] = {
    {"System", &Results::SysDetails},
    {"OS", &Results::OSDetails},
    {"Processor", &Results::Processor},
    {"GraphicsCard", &Results::GraphicsCard},
    {"Language", &Results::SysLanguage},
    {"TimeZone", &Results::TimeZone},
    {"IsAdmin", nullptr, &Results::IsAdmin},
    {"IsElevated", nullptr, &Results::IsElevated},
    {"SchoolyearStatus", &Results::SchoolyearStatus},
    {"SchoolyearReachable", nullptr, &Results::SchoolyearReachable},
    {"VirusScanner", &Results::VirusScanner},
    {"VPN", &Results::VPNName},
    {"IsVPNConnected", nullptr, &Results::IsVPNConnected},
    {"SSID", &Results::SSID},
    {"WiFiIPv6enabled", &Results::WifiIPv6},
    {"WiFiDriver", &Results::WifiDriver},
};

// "Checked: yyyyMMddHHmm Installed:yyyyMMddHHmm", as the document writes the update dates.
void ReadUpdateDates(std::string_view text, Results& r) {
    constexpr std::string_view kChecked = "Checked: ", kInstalled = " Installed:";
    const std::size_t installed = text.find(kInstalled);
    // Both markers must be there before either field is written; otherwise both dates keep their
    // value.
    if (!text.starts_with(kChecked) || installed == std::string_view::npos)
        return;
    // In "Checked: 202401150900 Installed:202401100800" the second marker is at 21, so 12
    // characters from 9 are the search date and the rest from 32 is the installation date.
    r.UpdatesSearched = std::string(text.substr(kChecked.size(), installed - kChecked.size()));
    r.UpdatesInstalled = std::string(text.substr(installed + kInstalled.size()));
}

}  // namespace

std::string DiagnoseDocumentText(const json::Value& document) {
    json::SerializeOptions options;
    // PairText takes its texts from here, so a "/" in a value reaches the record as "\/".
    options.escapeSlash = true;
    return json::serialize(document, options);
}

std::string PairText(const json::Value& value) {
    std::string text = DiagnoseDocumentText(value);
    // A quote inside the value goes too but leaves its escape behind: a"b is written as "a\"b" and
    // ends as a\b.
    std::erase(text, '"');
    return text;
}

void ApplyDiagnoseDocument(const json::Value& document, TDiagnoseResults& DiagnoseResults) {
    for (const auto& [name, value] : document.members()) {
        const std::string key = PairText(json::Value(name));
        const auto field = std::ranges::find(kReadBack, key, &DocumentField::key);
        if (field == std::end(kReadBack))
            continue;
        const std::string text = PairText(value);
        // A key that comes twice is stored twice, so the last pair decides.
        if (field->flag != nullptr)
            DiagnoseResults.*(field->flag) = text == "1";
        else
            DiagnoseResults.*(field->text) = text;
    }
}

bool IsVirtualMachine(std::string_view SysDetails) {
    return Upper(SysDetails).find("VMWARE") != std::string::npos;
}

bool IsVirusScannerActive(std::string_view VirusScanner) {
    // Exact case: the product state reads "enabled=true" or "enabled=false".
    return VirusScanner.find("enabled") != std::string_view::npos;
}

DocumentFindings FindingsFromDocument(const json::Value& document) {
    DocumentFindings out;
    // Has to come first: the two conclusions below are drawn from the texts it stores.
    ApplyDiagnoseDocument(document, out.results);
    Results& r = out.results;
    r.IsVirtual = IsVirtualMachine(r.SysDetails);
    r.VirusScannerActive = IsVirusScannerActive(r.VirusScanner);
    for (const auto& [name, value] : document.members()) {
        // Taken from the string itself, not through PairText; a value that is not a string is
        // passed over.
        if (name == "WindowsUpdates" && value.isString())
            ReadUpdateDates(value.asString(), r);
        // The pair's presence alone decides, so an empty location still marks a spare laptop.
        if (name == "Location") {
            // Only a spare laptop's document has the pair.
            out.spares = true;
            r.Location = PairText(value);
        }
    }
    return out;
}

}  // namespace mv
