// The simulated laptop's registry: a tree of keys with typed values. Key and value
// names compare without regard to letter case and keep the case they were made with.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/profile.h"

namespace mv::sim {

class SimRegistry final : public platform::IRegistry {
  public:
    // `mayWriteMachine` tells whether the process may change HKEY_LOCAL_MACHINE.
    explicit SimRegistry(std::function<bool()> mayWriteMachine);
    ~SimRegistry() override;

    void Load(const std::vector<RegistryKeySpec>& keys);
    // Keeps the registry in a file: loaded now when it exists, saved after every change.
    void PersistTo(const std::filesystem::path& file, const std::string& sourceForErrors);

    bool KeyExists(platform::RegRoot root, std::string_view path) override;
    std::optional<platform::RegValue> ReadValue(platform::RegRoot root, std::string_view path,
                                                std::string_view name) override;
    std::vector<std::string> SubKeys(platform::RegRoot root, std::string_view path) override;
    void WriteString(platform::RegRoot root, std::string_view path, std::string_view name,
                     std::string_view value) override;
    void DeleteValue(platform::RegRoot root, std::string_view path, std::string_view name) override;

    // Adds keys and values as a program that writes them would, and saves.
    void Merge(const std::vector<RegistryKeySpec>& keys);
    // Removes a key with its subkeys and values, and saves; a missing key is ignored.
    void DeleteKey(platform::RegRoot root, std::string_view path);

    // Stores a value of any type (for tests and for loading).
    void SetValue(platform::RegRoot root, std::string_view path, const RegistryValueSpec& value);
    void SetReadable(platform::RegRoot root, std::string_view path, bool readable);

    struct Key;

  private:
    Key* Find(platform::RegRoot root, std::string_view path);
    Key& Create(platform::RegRoot root, std::string_view path);
    void Save();

    std::function<bool()> mayWriteMachine_;
    std::vector<std::pair<platform::RegRoot, std::unique_ptr<Key>>> roots_;
    std::filesystem::path persistFile_;
};

}  // namespace mv::sim
