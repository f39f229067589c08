/*
 * Keeps a registry tree in memory, one empty-named key per root, and answers reads, writes and
 * deletions by walking the path segment by segment. Lookups go through Find, which never adds
 * keys, while changes that may need new keys go through Create. Rights and the readable flag are
 * checked in the public operations that imitate Windows calls, not in the tree helpers. PersistTo
 * names the file; from then on WriteString, Merge and effective deletions write the whole tree to
 * it, while Load, SetValue and SetReadable change memory only.
 */
#include "platform/sim/sim_registry.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "platform/errors.h"
#include "platform/sim/names.h"

namespace mv::sim {

// One node of the tree. A parent owns its children through unique_ptr, so a Key pointer or
// reference stays valid while siblings are added, and ends when the key or one of its ancestors is
// deleted.
struct SimRegistry::Key {
    // Empty for the root keys, whose identity is the RegRoot stored beside them in roots_.
    std::string name;
    // When false, KeyExists, ReadValue and SubKeys answer as if the key were missing, and
    // WriteString refuses. The flag covers this key alone; its subkeys carry their own.
    bool readable = true;
    std::vector<std::unique_ptr<Key>> children;  // in creation order, as enumerated
    std::vector<RegistryValueSpec> values;
};

namespace {

// Save writes these names and PersistTo reads them back through ParseProfile, so both sides must
// agree on the spelling.
const char* RootName(platform::RegRoot root) {
    switch (root) {
        case platform::RegRoot::ClassesRoot:
            return "HKEY_CLASSES_ROOT";
        case platform::RegRoot::CurrentUser:
            return "HKEY_CURRENT_USER";
        case platform::RegRoot::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
        case platform::RegRoot::Users:
            return "HKEY_USERS";
    }
    return "?";
}

// The type words of the saved file. As with the root names, a word changed here must still be
// understood by ParseProfile.
const char* TypeName(platform::RegType type) {
    switch (type) {
        case platform::RegType::String:
            return "REG_SZ";
        case platform::RegType::ExpandString:
            return "REG_EXPAND_SZ";
        case platform::RegType::Binary:
            return "REG_BINARY";
        case platform::RegType::DWord:
            return "REG_DWORD";
        case platform::RegType::MultiString:
            return "REG_MULTI_SZ";
        case platform::RegType::QWord:
            return "REG_QWORD";
        case platform::RegType::None:
            break;
    }
    return "REG_NONE";
}

}  // namespace

SimRegistry::SimRegistry(std::function<bool()> mayWriteMachine)
    : mayWriteMachine_(std::move(mayWriteMachine)) {
    // This order is also the order in which Save writes the roots.
    for (auto root : {platform::RegRoot::ClassesRoot, platform::RegRoot::CurrentUser,
                      platform::RegRoot::LocalMachine, platform::RegRoot::Users}) {
        roots_.emplace_back(root, std::make_unique<Key>());
    }
}

// Defined here because destroying roots_ needs the complete Key, which the header only declares.
SimRegistry::~SimRegistry() = default;

// Returns null when a segment has no match. It walks through unreadable keys as well, so a caller
// that imitates a Windows call must test `readable` on the result.
SimRegistry::Key* SimRegistry::Find(platform::RegRoot root, std::string_view path) {
    Key* key = nullptr;
    for (auto& [r, k] : roots_) {
        if (r == root)
            key = k.get();
    }
    if (key == nullptr)
        return nullptr;
    for (const auto segment : PathSegments(path)) {
        auto it = std::find_if(key->children.begin(), key->children.end(),
                               [&](const auto& child) { return SameText(child->name, segment); });
        if (it == key->children.end())
            return nullptr;
        key = it->get();
    }
    return key;
}

// Like Find, but adds each missing segment on the way. Segments that exist keep the letter case
// they were made with; new ones take the case of `path`. Neither rights nor `readable` are
// checked, so callers do that first.
SimRegistry::Key& SimRegistry::Create(platform::RegRoot root, std::string_view path) {
    Key* key = nullptr;
    for (auto& [r, k] : roots_) {
        if (r == root)
            key = k.get();
    }
    // Without this key there is nothing to hang the path on, and the loop below would dereference
    // null.
    if (key == nullptr)
        throw RegistryError("The handle is invalid");
    for (const auto segment : PathSegments(path)) {
        auto it = std::find_if(key->children.begin(), key->children.end(),
                               [&](const auto& child) { return SameText(child->name, segment); });
        if (it == key->children.end()) {
            key->children.push_back(std::make_unique<Key>());
            key->children.back()->name = std::string(segment);
            // push_back may move the vector's storage, so the iterator is taken afresh from the
            // end.
            it = std::prev(key->children.end());
        }
        key = it->get();
    }
    return *key;
}

// Adds to what is already there: a key listed twice gets the values of both entries, the later one
// winning for the same name. It does not save, which lets PersistTo use it on a file just read.
void SimRegistry::Load(const std::vector<RegistryKeySpec>& keys) {
    for (const auto& spec : keys) {
        // Called even for an entry without values, so that empty keys exist too.
        Key& key = Create(spec.root, spec.path);
        // The entry's flag replaces the one an existing key had.
        key.readable = spec.readable;
        for (const auto& value : spec.values)
            SetValue(spec.root, spec.path, value);
    }
}

void SimRegistry::Merge(const std::vector<RegistryKeySpec>& keys) {
    Load(keys);
    Save();
}

// Checks neither the right to change machine keys nor the readable flag, unlike DeleteValue. The
// path must name at least one segment: a root cannot be deleted.
void SimRegistry::DeleteKey(platform::RegRoot root, std::string_view path) {
    const auto segments = PathSegments(path);
    if (segments.empty())
        return;
    std::string parentPath;
    // Joins all segments but the last: "Software\A\B" gives the parent "Software\A", from whose
    // children "B" is then erased.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i)
        parentPath.append(i ? "\\" : "").append(segments[i]);
    Key* parent = Find(root, parentPath);
    if (parent == nullptr)
        return;
    const auto before = parent->children.size();
    std::erase_if(parent->children,
                  [&](const auto& child) { return SameText(child->name, segments.back()); });
    // The file is rewritten only when a child really went away.
    if (parent->children.size() != before)
        Save();
}

bool SimRegistry::KeyExists(platform::RegRoot root, std::string_view path) {
    const Key* key = Find(root, path);
    return key != nullptr && key->readable;
}

std::optional<platform::RegValue> SimRegistry::ReadValue(platform::RegRoot root,
                                                         std::string_view path,
                                                         std::string_view name) {
    const Key* key = Find(root, path);
    if (key == nullptr || !key->readable)
        return std::nullopt;
    for (const auto& value : key->values) {
        if (SameText(value.name, name)) {
            platform::RegValue result;
            result.type = value.type;
            // Only the two string types hand over their text. For the others the caller learns
            // that the value exists and its type, with `text` left at its default.
            if (value.type == platform::RegType::String ||
                value.type == platform::RegType::ExpandString) {
                result.text = value.text;
            }
            return result;
        }
    }
    return std::nullopt;
}

std::vector<std::string> SimRegistry::SubKeys(platform::RegRoot root, std::string_view path) {
    std::vector<std::string> names;
    const Key* key = Find(root, path);
    if (key == nullptr || !key->readable)
        return names;
    // Direct children only, in creation order. An unreadable child is still listed by its parent,
    // though KeyExists denies it.
    for (const auto& child : key->children)
        names.push_back(child->name);
    return names;
}

void SimRegistry::WriteString(platform::RegRoot root, std::string_view path, std::string_view name,
                              std::string_view value) {
    // Only an elevated administrator may change the machine's keys; a refused write
    // creates nothing.
    const bool machineKey =
        root == platform::RegRoot::LocalMachine || root == platform::RegRoot::ClassesRoot;
    // Looked up with Find rather than Create, because the check below may still refuse the write.
    const Key* existing = Find(root, path);
    // The callback is asked at each write to a machine key, so a change of rights counts from the
    // next write on. For the other roots it is not called.
    if ((machineKey && !mayWriteMachine_()) || (existing != nullptr && !existing->readable)) {
        throw RegistryError("Access is denied");
    }
    RegistryValueSpec spec;
    spec.name = std::string(name);
    spec.type = platform::RegType::String;
    spec.text = std::string(value);
    // Replaces the whole value, type included: a REG_DWORD of the same name becomes REG_SZ.
    SetValue(root, path, spec);
    Save();
}

// Unlike WriteString, a refusal here is silent: a missing or unreadable key, or missing rights,
// leaves the value in place and throws nothing.
void SimRegistry::DeleteValue(platform::RegRoot root, std::string_view path,
                              std::string_view name) {
    Key* key = Find(root, path);
    if (key == nullptr || !key->readable)
        return;
    const bool machineKey =
        root == platform::RegRoot::LocalMachine || root == platform::RegRoot::ClassesRoot;
    if (machineKey && !mayWriteMachine_())
        return;  // the key cannot be opened for writing
    const auto before = key->values.size();
    std::erase_if(key->values, [&](const auto& v) { return SameText(v.name, name); });
    if (key->values.size() != before)
        Save();
}

void SimRegistry::SetValue(platform::RegRoot root, std::string_view path,
                           const RegistryValueSpec& value) {
    Key& key = Create(root, path);
    for (auto& existing : key.values) {
        if (SameText(existing.name, value.name)) {
            // Assigning `value` also overwrites the name, so the first spelling is put back:
            // writing "PATH" over "Path" changes the data but keeps "Path".
            const std::string keepName = existing.name;
            existing = value;
            existing.name = keepName;
            return;
        }
    }
    key.values.push_back(value);
}

// Creates the key when it is missing, and leaves saving to a later change.
void SimRegistry::SetReadable(platform::RegRoot root, std::string_view path, bool readable) {
    Create(root, path).readable = readable;
}

void SimRegistry::PersistTo(const std::filesystem::path& file, const std::string& sourceForErrors) {
    persistFile_ = file;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // First run: the file starts with what the tree holds now, such as keys loaded from the
        // profile.
        Save();
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    // Read on its own first, so that a syntax error names its line and column in this file
    // rather than in the profile text built around it below.
    try {
        json::parse(text.str());
    } catch (const json::ParseError& e) {
        throw ProfileError(sourceForErrors + ": not valid JSON: " + e.what());
    }
    // The saved registry uses the profile's "registry" notation.
    const Profile saved = ParseProfile(
        "{\"identity\":{\"computerName\":\"x\",\"userName\":\"x\"},\"registry\":" + text.str() +
            "}",
        sourceForErrors);
    // The file replaces the tree instead of merging into it, so a key deleted in an earlier run
    // does not return from the profile. This happens only after parsing succeeded; a bad file
    // leaves the tree as it was.
    for (auto& [root, key] : roots_)
        key = std::make_unique<Key>();
    Load(saved.registry);
}

// Writes each key before its children, and children in creation order, so that loading the file
// restores the order SubKeys reports. When it throws, the change that led to it stays in memory.
void SimRegistry::Save() {
    if (persistFile_.empty())
        return;
    json::Value keys = json::Value::array();
    std::function<void(platform::RegRoot, const Key&, const std::string&)> walk =
        [&](platform::RegRoot root, const Key& key, const std::string& path) {
            if (!path.empty()) {
                json::Value entry = json::Value::object();
                entry.add("root", RootName(root));
                entry.add("key", path);
                if (!key.readable)
                    entry.add("readable", false);
                json::Value values = json::Value::object();
                for (const auto& v : key.values) {
                    json::Value typed = json::Value::object();
                    typed.add("type", TypeName(v.type));
                    switch (v.type) {
                        case platform::RegType::DWord:
                        case platform::RegType::QWord:
                            typed.add("data", static_cast<std::int64_t>(v.number));
                            break;
                        case platform::RegType::Binary: {
                            json::Value bytes = json::Value::array();
                            for (unsigned char b : v.bytes)
                                bytes.push(static_cast<int>(b));
                            typed.add("data", std::move(bytes));
                            break;
                        }
                        case platform::RegType::MultiString: {
                            json::Value items = json::Value::array();
                            std::size_t start = 0;
                            // Each item ends with a NUL: "a", NUL, "b", NUL yields "a" from
                            // position 0 and "b" from position 2, and the search from 4 finds
                            // nothing and stops. Empty text gives an empty array.
                            for (std::size_t end;
                                 (end = v.text.find('\0', start)) != std::string::npos;
                                 start = end + 1) {
                                items.push(v.text.substr(start, end - start));
                            }
                            typed.add("data", std::move(items));
                            break;
                        }
                        default:
                            typed.add("data", v.text);
                    }
                    values.add(v.name, std::move(typed));
                }
                entry.add("values", std::move(values));
                keys.push(std::move(entry));
            }
            for (const auto& child : key.children) {
                walk(root, *child, path.empty() ? child->name : path + "\\" + child->name);
            }
        };
    for (const auto& [root, key] : roots_)
        walk(root, *key, "");
    const std::string text = json::serialize(keys, {.pretty = true});
    const auto temp = persistFile_.string() + ".tmp";
    {
        // The text goes to a temporary file first, so a failed write leaves the previous registry
        // file untouched. The enclosing block closes the stream before the rename, which Windows
        // can refuse for an open file.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            throw RegistryError("Cannot save the registry to " + temp);
    }
    std::error_code ec;
    std::filesystem::rename(temp, persistFile_, ec);
    if (ec)
        throw RegistryError("Cannot save the registry: " + ec.message());
}

}  // namespace mv::sim
