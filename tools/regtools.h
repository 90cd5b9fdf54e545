// Per-user settings as keys and named values, the way the program was designed
// around the current user's registry hive: a key path such as
// "Software\Maker\Program\Settings", and under it values that are either a
// signed 32-bit integer or a text. TRegTools gives the windows the four reads
// and writes with the read-with-default rule; where the values live is the
// business of a RegistryBackend (the settings file of settings_store.h here;
// a Windows registry backend would be another one).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

enum class RegType {
    Integer, // signed 32-bit
    Text,
    Other, // anything else found in the store, kept as it was written
};

struct RegValue {
    RegType type = RegType::Text;
    std::int32_t integer = 0;
    std::string text; // the text, or the raw form of an Other value

    static RegValue Integer(std::int32_t v) { return {RegType::Integer, v, {}}; }
    static RegValue Text(std::string v) { return {RegType::Text, 0, std::move(v)}; }
    static RegValue Other(std::string raw) { return {RegType::Other, 0, std::move(raw)}; }
    bool operator==(const RegValue&) const = default;
};

// A store that cannot be read or written.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value exists but is not of the type asked for.
class RegistryTypeError : public RegistryError {
public:
    using RegistryError::RegistryError;
};

// Where keys and values live. Key paths are compared without regard to ASCII
// case and to leading, trailing or doubled backslashes; value names without
// regard to ASCII case.
class RegistryBackend {
public:
    virtual ~RegistryBackend() = default;
    // The value, or nothing when the key or the value does not exist. Never
    // creates anything. Raises RegistryError when the store cannot be read.
    virtual std::optional<RegValue> Read(std::string_view key, std::string_view name) = 0;
    // Sets the value, creating the key when missing and replacing a value of
    // the same name and any type. Raises RegistryError when that fails.
    virtual void Write(std::string_view key, std::string_view name, const RegValue& value) = 0;
    // Every value of the key, in stored order; empty when the key does not
    // exist. Raises RegistryError when the store cannot be read.
    virtual std::vector<std::pair<std::string, RegValue>> Values(std::string_view key) = 0;
};

// The form in which key paths are compared and kept: blanks and backslashes
// at both ends removed, runs of backslashes made one.
std::string NormalizeKeyPath(std::string_view key);
bool SameKeyPath(std::string_view a, std::string_view b);
bool SameValueName(std::string_view a, std::string_view b);

// A store that lives as long as the object; for tests of other parts.
class MemoryRegistry final : public RegistryBackend {
public:
    std::optional<RegValue> Read(std::string_view key, std::string_view name) override;
    void Write(std::string_view key, std::string_view name, const RegValue& value) override;
    std::vector<std::pair<std::string, RegValue>> Values(std::string_view key) override;

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, RegValue>>>> keys_;
};

// The current user's store that every TRegTools uses by default: the settings
// file at DefaultSettingsPath() (settings_store.h), opened at first use.
std::shared_ptr<RegistryBackend> UserRegistry();
// Replaces the user's store (tests); returns the former one.
std::shared_ptr<RegistryBackend> SetUserRegistry(std::shared_ptr<RegistryBackend> backend);

class TRegTools {
public:
    TRegTools();
    explicit TRegTools(std::shared_ptr<RegistryBackend> backend);

    // The stored text. An existing empty text is returned as it is. A missing
    // value returns the default, and a non-empty default is stored at once.
    // Raises RegistryTypeError when the value exists but is not a text.
    std::string ReadString(std::string_view key, std::string_view name, std::string_view def);

    // The stored integer. A value that is missing or is not an integer (of any
    // other type, or in a store that cannot be read) is replaced by the
    // default, which is returned. Raises only when storing the default fails.
    std::int32_t ReadInteger(std::string_view key, std::string_view name, std::int32_t def);

    void WriteString(std::string_view key, std::string_view name, std::string_view text);
    void WriteInteger(std::string_view key, std::string_view name, std::int32_t value);

    // The user's documents folder: the stored "Personal" value of the shell
    // folders key when set, otherwise the documents folder of the XDG user
    // directories; without a trailing separator. Nothing is ever stored.
    std::string GetPersonalFolder();

    RegistryBackend& Backend() { return *backend_; }

private:
    std::shared_ptr<RegistryBackend> backend_;
};

// Key and value name of the stored documents folder, which the program reads
// and never writes.
inline constexpr std::string_view kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
inline constexpr std::string_view kPersonalValue = "Personal";

// The documents folder from $XDG_CONFIG_HOME/user-dirs.dirs, else
// $HOME/Documents when it exists, else $HOME.
std::string XdgDocumentsFolder();

} // namespace tessaly
