// Opening a workbook file for reading, for both formats: only a regular file
// of a sane size is opened. A pipe would block the reader, a device such as
// /dev/zero never ends, and opening some devices has effects of their own, so
// what the name leads to is looked at before it is opened, and what was opened
// is checked to be that same file.
#pragma once

#include "core/xls/xls_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace tessaly::workbookinput {

inline std::string Quoted(std::string_view text) {
    std::string q = "\"";
    q.append(text);
    q += '"';
    return q;
}

// Why `st` is no file to read a workbook from, or "" when it is one.
inline std::string NotAWorkbookFile(const struct stat& st) {
    if (S_ISDIR(st.st_mode))
        return "it is a folder";
    if (S_ISFIFO(st.st_mode))
        return "it is a pipe, not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "it is a device, not a regular file";
    if (S_ISSOCK(st.st_mode))
        return "it is a socket, not a regular file";
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (st.st_size > kXlsMaxReadBytes)
        return "it is larger than " + std::to_string(kXlsMaxReadBytes >> 20) +
               " MB, too large for a workbook";
    return "";
}

inline XlsError CannotOpen(const std::string& where, int error) {
    return XlsError(where + (error == ENOENT ? "there is no such file" : std::strerror(error)) +
                    ".");
}

// The file at `path`, open for reading, once it is known to be a regular file
// of a sane size: a pipe would block the reader, a device such as /dev/zero
// never ends, and opening some devices has effects of their own. What was
// opened is checked to be the file that was looked at.
inline int OpenWorkbookFile(const std::string& path) {
    const std::string where = "Could not open " + Quoted(path) + ": ";
    struct stat seen {};
    if (::stat(path.c_str(), &seen) != 0)
        throw CannotOpen(where, errno);
    if (const std::string why = NotAWorkbookFile(seen); !why.empty())
        throw XlsError(where + why + ".");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw CannotOpen(where, errno);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        const int error = errno;
        ::close(fd);
        throw CannotOpen(where, error);
    }
    std::string why = NotAWorkbookFile(opened);
    if (why.empty() && (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino))
        why = "it was replaced while it was being opened";
    if (!why.empty()) {
        ::close(fd);
        throw XlsError(where + why + ".");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

} // namespace tessaly::workbookinput
