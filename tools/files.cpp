#include "tools/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessaly {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::string ErrnoText(int error) {
    return std::strerror(error);
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return home;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return {};
}

std::string ConfigFolder() {
    // Only an absolute path counts; a relative one is to be ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return config;
    return JoinPath(HomeFolder(), ".config");
}

std::string DataFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return data;
    return JoinPath(JoinPath(HomeFolder(), ".local"), "share");
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolders(const std::string& path, mode_t mode) {
    struct stat st {};
    if (path.empty())
        return false;
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        MakeFolders(path.substr(0, slash), mode);
    // Another process may make the same folder in the meantime.
    return ::mkdir(path.c_str(), mode) == 0 ||
           (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void SyncFolder(const std::string& folder) {
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

mode_t NewFileMode() {
    // The process's umask, read without changing it.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) {
            try {
                const auto mask = std::stoul(line.substr(6), nullptr, 8);
                return static_cast<mode_t>(0666 & ~mask);
            } catch (const std::exception&) {
                break;
            }
        }
    return 0644;
}

int CreateLockedTemporary(const std::string& pattern, std::string& path) {
    // Another writer's clean-up may remove the new file in the moment before
    // it is locked; then a new one is made.
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = pattern;
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        int locked = -1;
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        // Where the file system has no locks, no other writer can take this
        // one's lock either, so no clean-up removes the file.
        if (locked != 0)
            return fd;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_nlink > 0)
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

ReplaceResult ReplaceFileContents(const FileReplacement& how, std::string_view data) {
    std::string temp = how.temporary;
    const int fd = how.lockTemporary ? CreateLockedTemporary(how.temporary, temp)
                                     : ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return {errno, false};
    // The lock lives on in this copy until the file has its new name, while
    // closing `fd` still reports what the file system failed to write.
    const int lock = how.lockTemporary ? ::dup(fd) : -1;

    int error = 0;
    if ((how.lockTemporary && lock < 0) || ::fchmod(fd, how.mode) != 0 ||
        !WriteAll(fd, data.data(), data.size()) || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), how.target.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temp.c_str());
    if (lock >= 0)
        ::close(lock);
    if (error != 0)
        return {error, true};
    SyncFolder(how.folder);
    return {};
}

bool IsHiddenTemporaryOf(std::string_view entry, std::string_view name) {
    if (entry.size() != name.size() + 2 + kTemporaryChars || entry[0] != '.' ||
        entry.substr(1, name.size()) != name || entry[name.size() + 1] != '.')
        return false;
    const std::string_view random = entry.substr(entry.size() - kTemporaryChars);
    return std::all_of(random.begin(), random.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// A writer holds an exclusive lock on its temporary file until it is renamed
// or removed, so a file whose lock can be taken belongs to no write that is
// still running. Anything else is left alone: other names, links, files of
// other users, and files that are no longer the one locked.
void RemoveUnlockedTemporaries(const std::string& folder, const std::string& name) {
    RemoveUnlockedTemporaries(folder, [&name](std::string_view n) { return n == name; });
}

void RemoveUnlockedTemporaries(const std::string& folder,
                               const std::function<bool(std::string_view name)>& matches) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    const int listed = ::dup(dir);
    DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (entries == nullptr) {
        if (listed >= 0)
            ::close(listed);
        ::close(dir);
        return;
    }
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(entries)) {
        const std::string_view entry(e->d_name);
        if (entry.size() < 3 + kTemporaryChars)
            continue;
        const std::string_view name = entry.substr(1, entry.size() - 2 - kTemporaryChars);
        if (IsHiddenTemporaryOf(entry, name) && matches(name))
            found.emplace_back(entry);
    }
    ::closedir(entries);

    for (const std::string& entry : found) {
        // Looked at before it is opened, so that opening has no effect of its own.
        struct stat seen {};
        if (::fstatat(dir, entry.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid() || seen.st_nlink != 1)
            continue;
        const int fd =
            ::openat(dir, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat locked {};
        struct stat now {};
        // After the lock the name must still lead to the same file: its writer
        // may have renamed it over the target and let go in the meantime.
        if (::fstat(fd, &locked) == 0 && SameFile(locked, seen) && S_ISREG(locked.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dir, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(now, locked) && now.st_nlink == 1)
            ::unlinkat(dir, entry.c_str(), 0);
        ::close(fd); // lets go of the lock
    }
    ::close(dir);
}

} // namespace tessaly
