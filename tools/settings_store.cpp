/*
 * Keeps per-user keys and values in one text file of [section] lines and name = value lines, which
 * ParseSettingsText reads and SettingsText writes back whole. SettingsFile answers reads from a
 * cache guarded by mutex_ and reloads it whenever the file's identity or times change. A write
 * takes an exclusive flock on a sibling .lock file, reads the file again, changes one value and
 * replaces the file. A file that cannot be read or parsed is renamed aside, and the notices about
 * it are delivered only after mutex_ is released.
 */
#include "tools/settings_store.h"

#include "tools/files.h"
#include "tools/message_box.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

namespace {

// A settings file is a few kilobytes; anything far larger is not one.
constexpr off_t kMaxFileSize = off_t{16} * 1024 * 1024;

// Blanks, tabs and carriage returns: a line may end in more than one CR (an
// editor's doubled line end, or a CR left at the end of the file), and a CR
// kept at the end of a value would be taken for the line end when the file is
// read again.
std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Returns -1 for a non-hex character; callers test for >= 0 before they use a digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A quoted text starting at s[pos] == '"'. \" is a quote, \\ a backslash and
// \xHH the byte HH; any other backslash stands for itself, so that a path
// typed by hand keeps its backslashes. Sets pos after the closing quote;
// nothing when the quote is not closed.
std::optional<std::string> ParseQuoted(std::string_view s, std::size_t& pos) {
    // Example: the content a\x41\q reads as a, then the byte 0x41, then a backslash kept before q.
    // A backslash right before the final quote escapes it, so "ab\" counts as unclosed and gives
    // nothing.
    std::string out;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            pos = i + 1;
            return out;
        }
        if (c == '\\' && i + 1 < s.size()) {
            const char next = s[i + 1];
            if (next == '\\' || next == '"') {
                out.push_back(next);
                ++i;
                continue;
            }
            if (next == 'x' && i + 3 < s.size() && HexDigit(s[i + 2]) >= 0 &&
                HexDigit(s[i + 3]) >= 0) {
                out.push_back(static_cast<char>(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3])));
                i += 3;
                continue;
            }
        }
        out.push_back(c);
    }
    return std::nullopt;
}

// Inverse of ParseQuoted: backslash and quote get a backslash, control bytes and DEL become \xHH,
// and bytes from 0x80 up pass unchanged. A newline becomes \x0A, which keeps every value on one
// line, and ParseQuoted gives back the same bytes.
std::string Quoted(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

// An int: number goes through from_chars into 64 bits and is accepted from INT32_MIN up to
// UINT32_MAX; the two casts reduce it modulo 2^32, so 2147483648 becomes INT32_MIN. Anything else
// that fails keeps its raw text as an Other value, and SettingsText writes that back unchanged.
RegValue ParseValue(std::string_view rest) {
    const auto startsWith = [&](std::string_view prefix) {
        return rest.substr(0, prefix.size()) == prefix;
    };
    if (startsWith("int:")) {
        std::string_view digits = Trim(rest.substr(4));
        if (!digits.empty() && digits.front() == '+')
            digits.remove_prefix(1);
        std::int64_t number = 0;
        const char* end = digits.data() + digits.size();
        const auto [ptr, ec] = std::from_chars(digits.data(), end, number);
        // Up to 4294967295 is taken, as a registry integer is 32 bits wide
        // either way: 4294967295 is -1.
        if (!digits.empty() && ec == std::errc() && ptr == end && number >= INT32_MIN &&
            number <= static_cast<std::int64_t>(UINT32_MAX))
            return RegValue::Integer(static_cast<std::int32_t>(static_cast<std::uint32_t>(number)));
        return RegValue::Other(std::string(rest));
    }
    // The text: prefix is optional, since a bare quoted text reads the same. Anything after the
    // closing quote, such as a # comment, turns the value into Other.
    std::string_view quoted = startsWith("text:") ? Trim(rest.substr(5)) : rest;
    if (!quoted.empty() && quoted.front() == '"') {
        std::size_t pos = 0;
        if (auto text = ParseQuoted(quoted, pos); text && Trim(quoted.substr(pos)).empty())
            return RegValue::Text(std::move(*text));
    }
    return RegValue::Other(std::string(rest));
}

// Keeps the value's position and the first spelling of its name: when a file holds "a" = int:1 and
// later "A" = int:2, one value named a holding 2 remains.
void SetValue(SettingsKey& key, std::string name, RegValue value) {
    for (auto& [stored, current] : key.values) {
        if (SameValueName(stored, name)) {
            current = std::move(value);
            return;
        }
    }
    key.values.emplace_back(std::move(name), std::move(value));
}

// Paths that normalize alike merge into one key. The returned reference lasts only until the next
// key is appended, because push_back may move the elements; ParseSettingsText takes a new one at
// every section line.
SettingsKey& KeyOf(SettingsContents& contents, std::string_view path) {
    for (auto& key : contents)
        if (SameKeyPath(key.path, path))
            return key;
    contents.push_back({NormalizeKeyPath(path), {}});
    return contents.back();
}

// The lock that all running copies of the program take around reading and
// replacing the file. It lives in a file of its own beside the settings,
// because the settings file itself is replaced by every write.
class FileLock {
public:
    // The lock file is created with mode 0600 and never removed. flock waits until other holders
    // let go and is retried after a signal; separate openings exclude each other even within one
    // process.
    explicit FileLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw RegistryError("Cannot open the lock file \"" + path + "\": " + ErrnoText(errno));
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::close(fd_);
                throw RegistryError("Cannot lock \"" + path + "\": " + ErrnoText(error));
            }
        }
    }
    ~FileLock() { ::close(fd_); } // closing releases the lock
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace

std::string DefaultSettingsPath() {
    return JoinPath(JoinPath(ConfigFolder(), "tessaly"), "registry.conf");
}

// The first bad line ends the parse: contents are cleared, errorLine holds its number counted from
// 1, and ok stays false. An empty text parses as ok with no keys.
SettingsParse ParseSettingsText(std::string_view text) {
    SettingsParse result;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") // a byte-order mark left by an editor
        text.remove_prefix(3);
    const auto fail = [&](int line, std::string error) {
        result.ok = false;
        result.contents.clear();
        result.errorLine = line;
        result.error = std::move(error);
        return result;
    };
    SettingsKey* current = nullptr;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        // The last line needs no newline, and a newline at the very end adds no extra line, since
        // the loop stops on empty text.
        const auto end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Zero bytes are what a file cut short by a power loss often holds.
        if (raw.find('\0') != std::string_view::npos)
            return fail(lineNumber, "zero byte");
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        const std::string_view line = Trim(raw);
        // A comment starts only at the beginning of a line; a # after a value belongs to the
        // value.
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return fail(lineNumber, "section without a closing ]");
            current = &KeyOf(result.contents, line.substr(1, line.size() - 2));
            continue;
        }
        std::string name;
        std::size_t pos = 0;
        // An unquoted name runs up to the first =, so a name that holds = must be quoted, as
        // SettingsText always does.
        if (line.front() == '"') {
            auto quoted = ParseQuoted(line, pos);
            if (!quoted)
                return fail(lineNumber, "value name without a closing quote");
            name = std::move(*quoted);
            const auto rest = Trim(line.substr(pos));
            if (rest.empty() || rest.front() != '=')
                return fail(lineNumber, "no = after the value name");
            pos = line.size() - rest.size();
        } else {
            pos = line.find('=');
            if (pos == std::string_view::npos)
                return fail(lineNumber, "neither a [section] nor a value");
            name = std::string(Trim(line.substr(0, pos)));
            if (name.empty())
                return fail(lineNumber, "value without a name");
        }
        if (current == nullptr)
            return fail(lineNumber, "value before the first [section]");
        SetValue(*current, std::move(name), ParseValue(Trim(line.substr(pos + 1))));
    }
    result.ok = true;
    return result;
}

// Writes keys and values in stored order and always quotes names. An empty Other value leaves a
// bare "name" =, which ParseValue reads back as an empty Other, so each value survives a round
// trip.
std::string SettingsText(const SettingsContents& contents) {
    std::string text =
        "# Tessaly settings of this user. A [section] names a key; each value is one line:\n"
        "#   \"name\" = int:<number>   or   \"name\" = text:\"<text>\"\n"
        "# In a text, \\\" is a quote, \\\\ a backslash and \\xHH the byte HH.\n"
        "# Edit while Tessaly is closed; comments are not kept.\n";
    for (const auto& key : contents) {
        text += "\n[" + key.path + "]\n";
        for (const auto& [name, value] : key.values) {
            text += Quoted(name) + " =";
            switch (value.type) {
            case RegType::Integer:
                text += " int:" + std::to_string(value.integer);
                break;
            case RegType::Text:
                text += " text:" + Quoted(value.text);
                break;
            case RegType::Other:
                if (!value.text.empty())
                    text += " " + value.text;
                break;
            }
            text += "\n";
        }
    }
    return text;
}

// By default each notice shows DamageText in a message box; SetDamageNotice can replace it, and an
// empty function silences it.
SettingsFile::SettingsFile(std::string path) : path_(std::move(path)) {
    notice_ = [](const std::string& file, const std::string& keptAs) {
        ShowMessageBox(DamageText(file, keptAs), "Kivo Tessaly", mb::Ok);
    };
}

void SettingsFile::SetDamageNotice(DamageNotice notice) {
    std::lock_guard lock(mutex_);
    notice_ = std::move(notice);
}

std::string SettingsFile::DamageText(const std::string& file, const std::string& keptAs) {
    if (keptAs.empty())
        return "The settings file \"" + file +
               "\" cannot be read and could not be moved aside. Tessaly uses the default "
               "settings and cannot store any until the file is repaired or removed.";
    return "The settings file \"" + file + "\" could not be read. It has been kept as \"" + keptAs +
           "\", and Tessaly starts again from the default settings.";
}

// A missing file gives the default Loaded, which callers treat as no file. Other open failures,
// such as a refused permission, count as Damaged, as does a file that is not regular, is larger
// than 16 MiB or fails to parse. The id comes from fstat on the open descriptor.
SettingsFile::Loaded SettingsFile::Load() const {
    Loaded loaded;
    // Not blocking: a pipe put in the file's place must not hang the program.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return loaded;
        // Running out of handles or memory says nothing about the file.
        if (error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR)
            throw RegistryError("Cannot open \"" + path_ + "\": " + ErrnoText(error));
        loaded.state = LoadState::Damaged;
        return loaded;
    }
    struct stat st {};
    std::string text;
    bool readable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize;
    if (readable) {
        loaded.id = IdOf(st);
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                readable = false;
                break;
            }
            if (n == 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.size() > static_cast<std::size_t>(kMaxFileSize)) {
                readable = false;
                break;
            }
        }
    }
    ::close(fd);
    if (!readable) {
        loaded.state = LoadState::Damaged;
        return loaded;
    }
    SettingsParse parse = ParseSettingsText(text);
    if (!parse.ok) {
        loaded.state = LoadState::Damaged;
        return loaded;
    }
    loaded.state = LoadState::Ok;
    loaded.contents = std::move(parse.contents);
    return loaded;
}

// Needs mutex_ held. A missing file empties the cache, and any other stat failure raises. The file
// is loaded again when the cache is invalid or absent or its FileId differs, as after a write by
// another running copy. A damaged file is set aside under the file lock, where
// CurrentContentsLocked loads it once more in case another copy has repaired it meanwhile.
void SettingsFile::RefreshCacheLocked(std::vector<Notice>& notices) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        if (errno != ENOENT)
            throw RegistryError("Cannot reach \"" + path_ + "\": " + ErrnoText(errno));
        cacheValid_ = true;
        cacheAbsent_ = true;
        cache_.clear();
    } else {
        const FileId id = IdOf(st);
        if (!cacheValid_ || cacheAbsent_ || !(cacheId_ == id)) {
            Loaded loaded = Load();
            cacheValid_ = true;
            cacheAbsent_ = loaded.state == LoadState::Absent;
            cacheId_ = loaded.id;
            cache_ = std::move(loaded.contents);
            if (loaded.state == LoadState::Damaged) {
                try {
                    FileLock fileLock(path_ + ".lock");
                    cache_ = CurrentContentsLocked(notices);
                } catch (const RegistryError&) {
                    // Left where it is: it reads as empty until mended.
                    if (!toldUnmovable_) {
                        toldUnmovable_ = true;
                        notices.push_back({path_, {}});
                    }
                    // cacheId_ keeps the damaged file's id, so the file is not loaded again until
                    // it changes; toldUnmovable_ limits this notice to one per SettingsFile.
                    cacheAbsent_ = false;
                    cacheId_ = id;
                    cache_.clear();
                }
            }
        }
    }
}

// Catches any exception so that queued notices go out after the lock is released and before the
// exception is raised again. The result type must be default-constructible.
template <class F> auto SettingsFile::WithContents(F&& use) {
    std::vector<Notice> notices;
    std::exception_ptr failure;
    decltype(use(cache_)) result{};
    {
        std::lock_guard lock(mutex_);
        try {
            RefreshCacheLocked(notices);
            result = use(cache_);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Notices go out without the lock: a message box may run a nested loop.
    Deliver(notices);
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

// Only the first key whose path matches is searched, and the value comes back as a copy.
std::optional<RegValue> SettingsFile::Read(std::string_view key, std::string_view name) {
    return WithContents([&](const SettingsContents& contents) {
        std::optional<RegValue> result;
        for (const auto& stored : contents) {
            if (!SameKeyPath(stored.path, key))
                continue;
            for (const auto& [valueName, value] : stored.values)
                if (SameValueName(valueName, name))
                    result = value;
            break;
        }
        return result;
    });
}

std::vector<std::pair<std::string, RegValue>> SettingsFile::Values(std::string_view key) {
    return WithContents([&](const SettingsContents& contents) {
        std::vector<std::pair<std::string, RegValue>> result;
        for (const auto& stored : contents)
            if (SameKeyPath(stored.path, key))
                result.insert(result.end(), stored.values.begin(), stored.values.end());
        return result;
    });
}

// The key is checked for control characters, which a [section] line cannot hold, and an Other
// value for line ends and zero bytes; names and texts need no check, since Quoted escapes them. A
// failure at any step reaches the caller after the notices.
void SettingsFile::Write(std::string_view key, std::string_view name, const RegValue& value) {
    std::vector<Notice> notices;
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        try {
            const std::string path = NormalizeKeyPath(key);
            if (std::any_of(path.begin(), path.end(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                }))
                throw RegistryError("The key \"" + path + "\" holds a control character");
            if (value.type == RegType::Other &&
                std::any_of(value.text.begin(), value.text.end(),
                            [](char c) { return c == '\n' || c == '\r' || c == '\0'; }))
                throw RegistryError("The value \"" + std::string(name) +
                                    "\" does not fit on one line");
            const std::string folder = FolderOf(path_);
            if (!MakeFolders(folder, 0700))
                throw RegistryError("Cannot create the folder \"" + folder +
                                    "\": " + ErrnoText(errno));
            FileLock fileLock(path_ + ".lock");
            // Read again under the lock, so that what another running copy
            // wrote in the meantime is kept.
            SettingsContents contents = CurrentContentsLocked(notices);
            SetValue(KeyOf(contents, path), std::string(name), value);
            ReplaceFileLocked(contents);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    Deliver(notices);
    if (failure)
        std::rethrow_exception(failure);
}

// Needs both mutex_ and the file lock. A damaged file is moved aside; a missing or moved file
// leaves the cache empty and marked absent and gives empty contents. Raises when the move fails.
SettingsContents SettingsFile::CurrentContentsLocked(std::vector<Notice>& notices) {
    Loaded loaded = Load();
    if (loaded.state == LoadState::Ok)
        return std::move(loaded.contents);
    if (loaded.state == LoadState::Damaged && !SetAsideLocked(notices))
        throw RegistryError("The settings file \"" + path_ +
                            "\" cannot be read and could not be moved aside");
    cacheValid_ = true;
    cacheAbsent_ = true;
    cache_.clear();
    return {};
}

// The copy is named path.damaged-<local time to the second>, followed by -2, -3 and so on when
// that name is taken. lstat checks each name first, since rename would replace an existing file,
// and a dangling link counts as taken. The first rename failure ends the search.
bool SettingsFile::SetAsideLocked(std::vector<Notice>& notices) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path_ + ".damaged-" + stamp;
    for (int n = 1; n < 1000; ++n) {
        const std::string copy = n == 1 ? base : base + "-" + std::to_string(n);
        struct stat st {};
        if (::lstat(copy.c_str(), &st) == 0)
            continue; // an earlier copy stays as it is
        if (::rename(path_.c_str(), copy.c_str()) == 0) {
            notices.push_back({path_, copy});
            return true;
        }
        break;
    }
    if (!toldUnmovable_) {
        toldUnmovable_ = true;
        notices.push_back({path_, {}});
    }
    return false;
}

// realpath resolves the whole chain of links; when it fails, path_ itself stays the target. The
// new file keeps the permission bits of the file it replaces, or gets 0600 when there is none.
void SettingsFile::ReplaceFileLocked(const SettingsContents& contents) {
    const std::string text = SettingsText(contents);
    // A settings file that is a link to another file (kept with other
    // configuration files elsewhere) stays a link: its target is replaced.
    std::string target = path_;
    struct stat link {};
    if (::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* resolved = ::realpath(path_.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    FileReplacement how;
    how.target = target;
    how.temporary = target + ".tmp.XXXXXX";
    how.folder = FolderOf(target);
    struct stat old {};
    how.mode =
        ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 07777 : 0600;
    // The lock file already keeps other copies of the program out, so the
    // temporary file needs no lock of its own.
    if (const ReplaceResult result = ReplaceFileContents(how, text); !result.ok())
        throw RegistryError((result.temporaryMade ? "Cannot write the settings file \""
                                                  : "Cannot write the settings beside \"") +
                            path_ + "\": " + ErrnoText(result.error));

    // The cache now holds what was written, with the id of the file at path_; when this stat
    // fails, the cache is marked invalid and is loaded again next time.
    struct stat st {};
    cache_ = contents;
    cacheValid_ = ::stat(path_.c_str(), &st) == 0;
    cacheAbsent_ = false;
    cacheId_ = IdOf(st);
}

// Times are counted in nanoseconds: 5 s and 7 ns give 5000000007. A different file, size or either
// time makes the id differ.
SettingsFile::FileId SettingsFile::IdOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size,
            std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

void SettingsFile::Deliver(const std::vector<Notice>& notices) {
    // Called without any lock held: a message box runs a nested event loop in
    // which other handlers may read settings.
    DamageNotice notice;
    {
        std::lock_guard lock(mutex_);
        notice = notice_;
    }
    if (!notice)
        return;
    for (const auto& n : notices)
        notice(n.file, n.keptAs);
}

} // namespace tessaly
