// Helpers of the workbook file tests of either format: a private folder,
// whole-file reads and writes, cell lists for comparing sheets, and running
// the independent programs that judge the files (without a shell).
#pragma once

#include "core/workbook.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

extern char** environ;

namespace tessaly::test {

namespace fs = std::filesystem;

// A folder of its own under $TMPDIR, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/workbook-test.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using Cell = std::tuple<int, int, std::string>; // row, column, text
inline std::vector<Cell> Cells(const Worksheet& sheet) {
    std::vector<Cell> cells;
    sheet.forEachCell(
        [&](int row, int col, std::string_view text) { cells.emplace_back(row, col, text); });
    return cells;
}

// The first difference between the cells of two sheets, or "" when they agree;
// short, so that a failure with a hundred thousand cells stays readable.
inline std::string FirstDifference(const std::vector<Cell>& want, const std::vector<Cell>& got) {
    const std::size_t n = std::min(want.size(), got.size());
    for (std::size_t i = 0; i < n; ++i)
        if (want[i] != got[i])
            return "cell " + std::to_string(i) + ": want (" + std::to_string(std::get<0>(want[i])) +
                   "," + std::to_string(std::get<1>(want[i])) + ") \"" +
                   std::get<2>(want[i]).substr(0, 60) + "\", got (" +
                   std::to_string(std::get<0>(got[i])) + "," + std::to_string(std::get<1>(got[i])) +
                   ") \"" + std::get<2>(got[i]).substr(0, 60) + "\"";
    if (want.size() != got.size())
        return "want " + std::to_string(want.size()) + " cells, got " + std::to_string(got.size());
    return "";
}

// Runs a program without a shell; returns its exit status (-1 when it could
// not run or died by a signal).
inline int RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

inline bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0)
            return true;
    return false;
}

} // namespace tessaly::test
