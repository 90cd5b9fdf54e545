// For fuzz targets whose entry point reads a file: each input is written to a
// temporary file of this process before the reader opens it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace tessaly::fuzz {

// $TMPDIR (when absolute) or /tmp, and a name of this process's own.
inline std::string InputFilePath(const std::string& stem, const std::string& extension) {
    const char* dir = std::getenv("TMPDIR");
    const std::string folder = dir != nullptr && *dir == '/' ? dir : "/tmp";
    return folder + "/tessaly-fuzz-" + stem + "-" + std::to_string(::getpid()) + extension;
}

// Any failure to write aborts: a target must never read a stale file.
inline void WriteInputFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

} // namespace tessaly::fuzz
