// What both workbook writers share about the file they save: where it really
// goes (through a symbolic link to the file it points to), in which folder its
// temporary file lies, under which name, with which permissions; and how a
// cell is named in their messages.
#pragma once

#include "core/xls/workbook_input.h"
#include "core/xls/xls_file.h"
#include "tools/files.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace tessaly::workbooksave {

using workbookinput::Quoted;

struct Destination {
    std::string target;
    std::string folder;
    std::string name; // the target's name, as temporary files carry it
    mode_t mode = 0;  // the former file's permissions, or a new file's
};

inline Destination DestinationOf(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path target(path);
    std::error_code ec;
    // Saving through a symbolic link replaces the file it points to.
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        const fs::path resolved = fs::canonical(target, ec);
        if (!ec)
            target = resolved;
    }
    if (target.filename().empty())
        throw XlsError("Could not save " + Quoted(path) + ": the name names no file.");
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        throw XlsError("Could not save " + Quoted(path) + ": it is a folder.");
    // Temporary names stay within the usual 255 bytes of a file name.
    return {target.string(), folder.string(), target.filename().string().substr(0, 200),
            exists ? static_cast<mode_t>(old.st_mode & 07777) : NewFileMode()};
}

inline std::string CellPlace(const std::string& sheet, int row, int col) {
    return "sheet " + Quoted(sheet) + ", row " + std::to_string(row) + ", column " +
           std::to_string(col);
}

} // namespace tessaly::workbooksave
