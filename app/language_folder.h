// The folder that holds the language files, where the Language menu's file
// dialog opens: beside the program when they are there (the build tree), else
// share/tessaly/lang of the installation the program belongs to
// (<prefix>/bin/tessaly -> <prefix>/share/tessaly/lang).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tessaly {

inline bool HasLanguageFile(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return false;
    for (const auto& entry : it)
        if (entry.path().extension() == ".lng" && entry.is_regular_file(ec))
            return true;
    return false;
}

// programFolder: the folder of the running program. When neither folder holds a
// language file, the program's folder.
inline std::string LanguageFolder(const std::string& programFolder) {
    const std::filesystem::path beside(programFolder);
    if (HasLanguageFile(beside))
        return programFolder;
    const std::filesystem::path installed =
        (beside / ".." / "share" / "tessaly" / "lang").lexically_normal();
    if (HasLanguageFile(installed))
        return installed.string();
    return programFolder;
}

} // namespace tessaly
