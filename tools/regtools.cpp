/*
 * Implements the key-and-value settings interface. Key paths are normalized and then compared
 * without regard to ASCII case. MemoryRegistry keeps its keys in vectors under a mutex, and one
 * process-wide slot holds the user's store, which gets a SettingsFile at first use. Each TRegTools
 * keeps the store it has at construction, and its reads write the default back when a value is
 * missing.
 */
#include "tools/regtools.h"

#include "tools/settings_store.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace tessaly {

namespace {

// Folds only A to Z, so every other byte, UTF-8 included, must match exactly; the four-iterator
// std::equal returns false for texts of different length.
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::mutex& UserRegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<RegistryBackend>& UserRegistrySlot() {
    static std::shared_ptr<RegistryBackend> backend;
    return backend;
}

// stat follows symbolic links, so a link to a folder counts as a folder; any stat failure counts
// as no folder.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs text: "$HOME/..." or an
// absolute path in double quotes; empty when absent or not usable.
std::string DocumentsEntry(std::istream& in, const std::string& home) {
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        constexpr std::string_view kName = "XDG_DOCUMENTS_DIR=";
        if (line.compare(start, kName.size(), kName) != 0)
            continue;
        std::string_view value(line);
        value.remove_prefix(start + kName.size());
        while (!value.empty() &&
               (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.remove_suffix(1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::string path;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            path.push_back(value[i]);
        }
        // Only a whole $HOME is replaced: with home /home/u, $HOME/Docs becomes /home/u/Docs,
        // while $HOMEX stays and, not being absolute, is ignored. With an empty home, $HOME/Docs
        // becomes /Docs.
        if (path.rfind("$HOME", 0) == 0 && (path.size() == 5 || path[5] == '/'))
            path.replace(0, 5, home);
        if (!path.empty() && path.front() == '/')
            found = path; // the last entry counts, as in a shell
    }
    return found;
}

} // namespace

std::string NormalizeKeyPath(std::string_view key) {
    const auto trim = [](std::string_view s) {
        const auto first = s.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            return std::string_view();
        return s.substr(first, s.find_last_not_of(" \t") - first + 1);
    };
    const auto once = [&](std::string_view path) {
        std::string result;
        for (char c : trim(path)) {
            if (c == '\\' && (result.empty() || result.back() == '\\'))
                continue;
            result.push_back(c);
        }
        while (!result.empty() && result.back() == '\\')
            result.pop_back();
        return std::string(trim(result));
    };
    // Trimming can uncover another separator at either end (" \ A", "A\ "), so
    // the path is cleaned again while one is there: what is written reads back
    // as the same key. Without a separator at an end, a cleaned path is final.
    std::string result = once(key);
    while (!result.empty() && (result.front() == '\\' || result.back() == '\\'))
        result = once(result);
    return result;
}

bool SameKeyPath(std::string_view a, std::string_view b) {
    return SameIgnoringAsciiCase(NormalizeKeyPath(a), NormalizeKeyPath(b));
}

bool SameValueName(std::string_view a, std::string_view b) {
    return SameIgnoringAsciiCase(a, b);
}

// The first key that matches the path ends the search, whether or not the value is found; Write
// never adds a second key that matches an existing one.
std::optional<RegValue> MemoryRegistry::Read(std::string_view key, std::string_view name) {
    std::lock_guard lock(mutex_);
    for (const auto& [path, values] : keys_) {
        if (!SameKeyPath(path, key))
            continue;
        for (const auto& [valueName, value] : values)
            if (SameValueName(valueName, name))
                return value;
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, RegValue>> MemoryRegistry::Values(std::string_view key) {
    std::lock_guard lock(mutex_);
    for (const auto& [path, values] : keys_)
        if (SameKeyPath(path, key))
            return values;
    return {};
}

// A new key is kept in normalized form. A name keeps the spelling of its first write, and a later
// write in another case replaces only the value.
void MemoryRegistry::Write(std::string_view key, std::string_view name, const RegValue& value) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(keys_.begin(), keys_.end(),
                           [&](const auto& entry) { return SameKeyPath(entry.first, key); });
    if (it == keys_.end())
        it = keys_.insert(keys_.end(), {NormalizeKeyPath(key), {}});
    for (auto& [valueName, stored] : it->second) {
        if (SameValueName(valueName, name)) {
            stored = value;
            return;
        }
    }
    it->second.emplace_back(std::string(name), value);
}

// Every caller shares this one object until SetUserRegistry replaces it; the SettingsFile
// constructor reads nothing from disk.
std::shared_ptr<RegistryBackend> UserRegistry() {
    std::lock_guard lock(UserRegistryMutex());
    auto& slot = UserRegistrySlot();
    if (!slot)
        slot = std::make_shared<SettingsFile>(DefaultSettingsPath());
    return slot;
}

// Holders of the former store keep it through their shared_ptr. An empty pointer clears the slot,
// so the next UserRegistry call makes a new SettingsFile.
std::shared_ptr<RegistryBackend> SetUserRegistry(std::shared_ptr<RegistryBackend> backend) {
    std::lock_guard lock(UserRegistryMutex());
    auto former = std::move(UserRegistrySlot());
    UserRegistrySlot() = std::move(backend);
    return former;
}

TRegTools::TRegTools() : backend_(UserRegistry()) {}

TRegTools::TRegTools(std::shared_ptr<RegistryBackend> backend) : backend_(std::move(backend)) {
    if (!backend_)
        backend_ = UserRegistry();
}

std::string TRegTools::ReadString(std::string_view key, std::string_view name,
                                  std::string_view def) {
    // A RegistryError from an unreadable store passes through here, unlike in ReadInteger.
    if (const auto value = backend_->Read(key, name)) {
        if (value->type != RegType::Text)
            throw RegistryTypeError("The value \"" + std::string(name) + "\" of the key \"" +
                                    std::string(key) + "\" is not a text");
        return value->text;
    }
    // With default "" nothing is ever created; with default "abc" a missing value is stored as
    // "abc" and "abc" is returned.
    if (!def.empty())
        WriteString(key, name, def);
    return std::string(def);
}

std::int32_t TRegTools::ReadInteger(std::string_view key, std::string_view name, std::int32_t def) {
    std::optional<RegValue> value;
    try {
        value = backend_->Read(key, name);
    } catch (const RegistryError&) {
        // An unreadable value counts as missing; only the write below may raise.
    }
    // A stored text "5" is overwritten by the integer default, not parsed.
    if (value && value->type == RegType::Integer)
        return value->integer;
    WriteInteger(key, name, def);
    return def;
}

void TRegTools::WriteString(std::string_view key, std::string_view name, std::string_view text) {
    backend_->Write(key, name, RegValue::Text(std::string(text)));
}

void TRegTools::WriteInteger(std::string_view key, std::string_view name, std::int32_t value) {
    backend_->Write(key, name, RegValue::Integer(value));
}

std::string TRegTools::GetPersonalFolder() {
    std::string folder;
    try {
        // The empty default keeps ReadString from writing; any other RegistryError still reaches
        // the caller.
        folder = ReadString(kShellFoldersKey, kPersonalValue, "");
    } catch (const RegistryTypeError&) {
        // A value of the wrong type counts as none; nothing is written here.
    }
    if (folder.empty())
        folder = XdgDocumentsFolder();
    // One trailing separator goes, but a root folder stays what it is.
    if (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

std::string XdgDocumentsFolder() {
    const std::string home = HomeFolder();
    std::ifstream in(JoinPath(ConfigFolder(), "user-dirs.dirs"));
    if (in) {
        if (std::string entry = DocumentsEntry(in, home); !entry.empty())
            return entry;
    }
    if (home.empty())
        return {};
    const std::string documents = JoinPath(home, "Documents");
    // Documents is used only when it exists as a folder; otherwise the home folder is used.
    return IsDirectory(documents) ? documents : home;
}

} // namespace tessaly
