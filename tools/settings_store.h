// The per-user settings file that stands for the current user's registry hive:
// a text file that can be read and edited by hand, one [section] per key path
// and one line per value, with the value's type:
//
//   [Software\Maker\Program\Settings]
//   "Com Port" = int:1
//   "Manual IP" = text:"127.0.0.1"
//
// Every write replaces the whole file at once (a temporary file, flushed,
// then renamed over the old one), under a lock that other running copies of
// the program take as well, after reading the file again; so a crash never
// leaves half a file and two copies do not lose each other's values. A file
// that cannot be read is never written over: it is renamed to a copy beside
// it, the store starts empty (so every value falls back to its default) and
// the operator is told once where the copy is.
#pragma once

#include "tools/files.h"
#include "tools/regtools.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace tessaly {

// ConfigFolder()/tessaly/registry.conf
std::string DefaultSettingsPath();

// The contents of a settings file: keys in file order, values in file order.
struct SettingsKey {
    std::string path;
    std::vector<std::pair<std::string, RegValue>> values;
    bool operator==(const SettingsKey&) const = default;
};
using SettingsContents = std::vector<SettingsKey>;

struct SettingsParse {
    bool ok = false;
    SettingsContents contents;
    int errorLine = 0; // 1-based line of the first fault when not ok
    std::string error;
};

// Reads the text of a settings file. Lines that are not a section, a value,
// a comment ('#' or ';') or blank make the whole file unreadable; a value of a
// form other than int or text is kept as RegType::Other.
SettingsParse ParseSettingsText(std::string_view text);
// The text of a settings file for the contents (comments are not kept).
std::string SettingsText(const SettingsContents& contents);

class SettingsFile final : public RegistryBackend {
public:
    // Called once for every unreadable file that was set aside (keptAs is the
    // copy's path), or, with keptAs empty, once when it could not be.
    using DamageNotice = std::function<void(const std::string& file, const std::string& keptAs)>;

    // Nothing is read or created until the first access.
    explicit SettingsFile(std::string path);

    std::optional<RegValue> Read(std::string_view key, std::string_view name) override;
    void Write(std::string_view key, std::string_view name, const RegValue& value) override;
    std::vector<std::pair<std::string, RegValue>> Values(std::string_view key) override;

    const std::string& Path() const { return path_; }

    // Replaces the notice; by default it is a message box to the operator.
    void SetDamageNotice(DamageNotice notice);
    // The operator's text for a notice.
    static std::string DamageText(const std::string& file, const std::string& keptAs);

private:
    struct FileId {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        std::int64_t mtimeNs = 0;
        std::int64_t ctimeNs = 0;
        bool operator==(const FileId&) const = default;
    };
    enum class LoadState { Ok, Absent, Damaged };
    struct Loaded {
        LoadState state = LoadState::Absent;
        SettingsContents contents;
        FileId id;
    };
    struct Notice {
        std::string file;
        std::string keptAs;
    };

    static FileId IdOf(const struct stat& st);
    // Brings the cached contents up to date with the file; mutex_ held.
    void RefreshCacheLocked(std::vector<Notice>& notices);
    // Runs `use` on the up-to-date contents under the lock, then tells the
    // operator about any file set aside on the way.
    template <class F> auto WithContents(F&& use);
    Loaded Load() const;
    // Under the file lock: the contents as they are now, an unreadable file
    // set aside first. Raises when an unreadable file cannot be set aside.
    SettingsContents CurrentContentsLocked(std::vector<Notice>& notices);
    bool SetAsideLocked(std::vector<Notice>& notices);
    void ReplaceFileLocked(const SettingsContents& contents);
    void Deliver(const std::vector<Notice>& notices);

    std::string path_;
    std::mutex mutex_;
    DamageNotice notice_;
    bool toldUnmovable_ = false;
    // What was read last, and from which file; reused while the file is unchanged.
    bool cacheValid_ = false;
    bool cacheAbsent_ = false;
    FileId cacheId_;
    SettingsContents cache_;
};

} // namespace tessaly
