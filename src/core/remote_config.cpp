/*
 * Turns the server's INI answer into a TRConfig. GetRemoteConfig fetches the text, saves it and
 * reads the copy back; RemoteConfigText makes UTF-8 of those bytes, and ParseRemoteConfig runs a
 * table of keys and member pointers over a record of defaults. The caller's record is replaced in
 * the last step alone, so a failure before it leaves the defaults whole rather than half
 * overwritten.
 */
#include "core/remote_config.h"

#include <variant>

#include "core/codepage.h"
#include "core/files.h"
#include "core/ini.h"
#include "core/log.h"
#include "core/utf8.h"
#include "core/windows.h"
#include "platform/errors.h"
#include "platform/platform.h"

namespace mv {

namespace {

using Member = std::variant<std::string TRConfig::*, std::int32_t TRConfig::*, bool TRConfig::*>;

// One row of the table. The type behind the member pointer picks the INI reader, so a new text,
// number or yes/no setting needs no more than a field and a row. The decoded flag is looked at for
// text alone.
struct ConfigRead {
    std::string_view section;
    std::string_view key;
    Member member;
    bool decoded;  // an address: "%3D" stands for "="
};

// The reads in the server's order; each keeps the field's current value as default.
const ConfigRead kConfigReads[] = {
    {"diagnose", "LogLevel", &TRConfig::LogLevel, false},
    {"diagnose", "AutoUpdate", &TRConfig::DiagnoseAutoUpdate, false},
    {"diagnose", "Version", &TRConfig::DiagnoseVersion, false},
    {"diagnose", "Download", &TRConfig::DiagnoseDownload, true},
    {"Schoolyear", "AutoUpdate", &TRConfig::SchoolyearAutoUpdate, false},
    {"Schoolyear", "TestURL", &TRConfig::SchoolyearTestURL, false},
    {"Schoolyear", "Version", &TRConfig::SchoolyearVersion, false},
    {"Schoolyear", "Download", &TRConfig::SchoolyearDownload, true},
    {"Spares", "SparesLabel", &TRConfig::SparesLabel, false},
    {"Spares", "SendReport", &TRConfig::SparesReport, false},
    {"Spares", "Registration", &TRConfig::RegistrationDownload, true},
    {"Browser", "AnsLoginURL", &TRConfig::AnsLoginURL, true},
    {"Browser", "AutoUpdate", &TRConfig::BrowserAutoUpdate, false},
    {"Browser", "Label", &TRConfig::BrowserLabel, false},
    {"Browser", "Name", &TRConfig::BrowserName, false},
    {"Browser", "Version", &TRConfig::BrowserVersion, false},
    {"Browser", "Download", &TRConfig::BrowserDownload, true},
};

// Joins several lambdas into one callable, from which std::visit picks by the member pointer's
// type. A type in Member without a lambda to take it does not compile.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Only the upper-case form is an escaped "="; no other percent sequence is touched.
std::string DecodeAddress(std::string_view text) {
    constexpr std::string_view kEscaped = "%3D";
    std::string decoded;
    std::size_t pos = 0;
    // With "a%3Db", the hit is at 1: "a" and "=" are appended and pos becomes 4, so the tail "b"
    // follows after the loop. When the text ends in an escape, pos equals its length and the last
    // append adds nothing.
    for (std::size_t hit; (hit = text.find(kEscaped, pos)) != std::string_view::npos;
         pos = hit + kEscaped.size()) {
        decoded.append(text, pos, hit - pos).push_back('=');
    }
    return decoded.append(text, pos);
}

void ApplyRead(const TIniFile& ini, const ConfigRead& read, TRConfig& config) {
    std::visit(Overloaded{
                   [&](std::string TRConfig::*text) {
                       // Passing the current value as the default is what keeps a field unchanged
                       // when its key is absent.
                       config.*text = ini.ReadString(read.section, read.key, config.*text);
                       if (read.decoded)
                           config.*text = DecodeAddress(config.*text);
                   },
                   [&](std::int32_t TRConfig::*number) {
                       config.*number = ini.ReadInteger(read.section, read.key, config.*number);
                   },
                   [&](bool TRConfig::*flag) {
                       config.*flag = ini.ReadBool(read.section, read.key, config.*flag);
                   },
               },
               read.member);
}

// Blank: nothing but spaces and control characters.
bool IsBlank(std::string_view text) {
    for (const char c : text) {
        // Without the cast, a signed char would make the bytes of non-ASCII letters negative, and
        // they would count as blank.
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    }
    return true;
}

}  // namespace

TRConfig ParseRemoteConfig(std::string_view iniText) {
    const TIniFile ini{std::string(iniText)};
    TRConfig config;
    // The blank test has to wait for the end of this loop, because the browser's AutoUpdate row
    // comes before its Download row.
    for (const auto& read : kConfigReads)
        ApplyRead(ini, read, config);
    // Without an installer there is nothing to manage.
    if (IsBlank(config.BrowserDownload))
        config.BrowserAutoUpdate = 0;
    return config;
}

std::string RemoteConfigText(std::string_view bytes) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // This test comes first because the mark is itself valid UTF-8: the next test would let it
    // through, and it would stand in front of the first line.
    if (bytes.starts_with(kByteOrderMark))
        return CodePageToUtf8(kCodePageUtf8, bytes.substr(kByteOrderMark.size()));
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    auto* locale = platform::Current().locale;
    return locale->ToUtf8(locale->AnsiCodePage(), bytes);
}

TRConfig GetRemoteConfig(const TLConfig& LocalConfig, const ConfigFetcher& fetch) {
    TRConfig config;
    Guarded("GetRemoteConfig", logInfo, [&] {
        const std::string folder = GetTempDirectory();
        // The copy has nowhere to go, so nothing is asked of the server.
        if (folder.empty())
            throw FileError("The temporary folder is unknown");
        const std::string configPath = folder + std::string(kRemoteConfigFileName);
        std::string body;
        // The two are joined without a separator, so UpdateHost has to end in a slash.
        const std::string url = LocalConfig.UpdateHost + std::string(kRemoteConfigScript);
        // This leaves the lambda alone, and the defaults are returned below. A copy saved by an
        // earlier run is neither overwritten nor read in that case.
        if (!fetch(url, LocalConfig.LogLevel, body) || body.empty())
            return;
        WriteFileBytes(configPath, body);
        if (const auto bytes = ReadFileBytes(configPath))
            config = ParseRemoteConfig(RemoteConfigText(*bytes));
    });
    return config;
}

}  // namespace mv
