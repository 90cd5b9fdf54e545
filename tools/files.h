// Files and folders on the disk: the user's folders, paths, and putting a file
// in place of another all at once. Everything here reports failures by errno
// or a return value; each caller turns them into its own messages.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tessaly {

// The system's text for an errno value.
std::string ErrnoText(int error);

// The user's home folder ($HOME, else the password database).
std::string HomeFolder();
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
std::string ConfigFolder();
// $XDG_DATA_HOME, or ~/.local/share: where the program keeps files of the
// user's own, such as the copies of a table taken before it is cleared.
std::string DataFolder();
// folder + "/" + name, without doubling a separator that ends the folder.
std::string JoinPath(const std::string& folder, const std::string& name);
// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path);

// Whether the path leads (through links) to a folder.
bool IsFolder(const std::string& path);
// Creates a folder with all its missing parents, each with `mode` (less the
// umask); true when the path is a folder afterwards. An existing path that is
// no folder is left as it is. On failure errno is that of the last step tried.
bool MakeFolders(const std::string& path, mode_t mode);

// Writes all of `size` bytes, going on after interruptions; false with errno
// set when a write fails.
bool WriteAll(int fd, const void* data, std::size_t size);
// Flushes the folder's entries to the disk, so that a rename in it lasts.
// Failing to do so loses nothing already written and is not reported.
void SyncFolder(const std::string& folder);
// The permissions a new file gets here: 0666 less the process's umask.
mode_t NewFileMode();

// How a file is put in place of another.
struct FileReplacement {
    std::string target;    // the file that is replaced (a link already followed)
    std::string temporary; // a name beside it ending in "XXXXXX", which mkstemp fills in
    std::string folder;    // the folder of both, flushed after the rename
    mode_t mode = 0600;    // permissions of the new file
    // Whether the temporary file is locked (flock, exclusive) from its making
    // until it has the target's name, so that RemoveUnlockedTemporaries of
    // another process leaves it alone.
    bool lockTemporary = false;
};

struct ReplaceResult {
    int error = 0;              // errno of the step that failed; 0 when the file was replaced
    bool temporaryMade = false; // whether it failed after the temporary file was made
    bool ok() const { return error == 0; }
};

// Puts `data` at the target all at once: a temporary file beside it, written,
// flushed to the disk, then renamed over it, and the rename flushed as well.
// On failure the former file stays whole and the temporary one is removed.
ReplaceResult ReplaceFileContents(const FileReplacement& how, std::string_view data);

// Creates a file named like `pattern` (whose trailing XXXXXX are replaced),
// puts its name in `path` and holds an exclusive lock on it for as long as
// the returned descriptor (or a copy of it) is open. Returns -1 with errno
// set on failure.
int CreateLockedTemporary(const std::string& pattern, std::string& path);

// How many characters mkstemp puts in place of its XXXXXX.
inline constexpr std::size_t kTemporaryChars = 6;

// Whether `entry` is a name "." + name + ".XXXXXX" (letters and digits in
// place of the X), as temporary files of `name` are called.
bool IsHiddenTemporaryOf(std::string_view entry, std::string_view name);

// Removes the files named "." + name + ".XXXXXX" in `folder` that no writer
// holds locked any more: what writes cut short (killed, a power cut) left.
// Only regular files of this user with one name are removed, and only while
// the name still leads to the file whose lock was taken. Failures are ignored.
void RemoveUnlockedTemporaries(const std::string& folder, const std::string& name);
// The same for every name that `matches` (the name between the leading "."
// and the trailing ".XXXXXX"): for files whose names are new each time (the
// backup copies, the journals), so that no later write has the same name.
void RemoveUnlockedTemporaries(const std::string& folder,
                               const std::function<bool(std::string_view name)>& matches);

} // namespace tessaly
