/*
 * Each function hands its work to the platform's registry after cutting one leading backslash from
 * the key path. A missing key or value reads as empty text, while a value that isn't text throws.
 * GetUnInstallString builds on the two readers: it walks the installer's data user by user and
 * product by product, and is the one function here that catches and logs a failure.
 */
#include "core/registry.h"

#include "core/log.h"
#include "platform/errors.h"

namespace mv {

namespace {

platform::IRegistry& Registry() {
    return *platform::Current().registry;
}

// "\SOFTWARE\X" and "SOFTWARE\X" name the same key.
std::string_view KeyPath(std::string_view path) {
    // Just one backslash is cut. The result is a view into the caller's text, so it must not
    // outlive it.
    if (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    return path;
}

constexpr std::string_view kInstallerUserData =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";

}  // namespace

std::string ReadRegistryKey(RegRoot KeyRoot, std::string_view strKeyPath, std::string_view strKey) {
    const std::string_view path = KeyPath(strKeyPath);
    if (!Registry().KeyExists(KeyRoot, path))
        return {};
    const auto value = Registry().ReadValue(KeyRoot, path, strKey);
    if (!value)
        return {};
    if (value->type != platform::RegType::String &&
        value->type != platform::RegType::ExpandString) {
        throw RegistryError("Invalid data type for '" + std::string(strKey) + "'");
    }
    return value->text;
}

void ReadRegistryKeys(RegRoot KeyRoot, std::string_view strKeyPath, TStringList& List) {
    for (auto& name : Registry().SubKeys(KeyRoot, KeyPath(strKeyPath)))
        List.push_back(std::move(name));
}

void WriteRegistryKey(RegRoot KeyRoot, std::string_view strKeyPath, std::string_view strKey,
                      std::string_view strValue) {
    Registry().WriteString(KeyRoot, KeyPath(strKeyPath), strKey, strValue);
}

void DeleteRegistryKey(RegRoot KeyRoot, std::string_view strKeyPath, std::string_view strKey) {
    Registry().DeleteValue(KeyRoot, KeyPath(strKeyPath), strKey);
}

std::string GetUnInstallString(std::string_view strDisplayName) {
    std::string result;
    const bool isPattern = !strDisplayName.empty() && strDisplayName.back() == '*';
    // "Office*" gives "Office", which is then looked for anywhere in the display name, not just at
    // its start. A lone "*" leaves an empty text, which every name contains.
    const std::string_view wanted =
        isPattern ? strDisplayName.substr(0, strDisplayName.size() - 1) : strDisplayName;
    try {
        TStringList users;
        ReadRegistryKeys(RegRoot::LocalMachine, kInstallerUserData, users);
        for (const auto& user : users) {
            const std::string productsKey =
                std::string(kInstallerUserData) + "\\" + user + "\\Products";
            TStringList products;
            ReadRegistryKeys(RegRoot::LocalMachine, productsKey, products);
            for (const auto& product : products) {
                const std::string propertiesKey =
                    productsKey + "\\" + product + "\\InstallProperties";
                const std::string displayName =
                    ReadRegistryKey(RegRoot::LocalMachine, propertiesKey, "DisplayName");
                const bool matches = displayName == strDisplayName ||
                                     (isPattern && displayName.find(wanted) != std::string::npos);
                if (matches) {
                    // The walk goes on after a hit, so with several matches the order in which the
                    // subkeys are listed decides the result.
                    result =
                        ReadRegistryKey(RegRoot::LocalMachine, propertiesKey, "UninstallString");
                }
            }
        }
    } catch (const std::exception& e) {
        // An exception ends the whole walk, for example a DisplayName that isn't text, but a
        // command found before it is still returned.
        LogToFile("", logError, logInfo, "GetUnInstallString",
                  "Error reading registry keys: " + FailureText(e));
    }
    return result;
}

}  // namespace mv
