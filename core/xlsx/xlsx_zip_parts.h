// The zip archive around an .xlsx workbook, read part by part with the
// inflated bytes handed on in pieces, so that no part is ever held whole.
// Every limit is checked against what the data really inflates to, not only
// against the sizes the archive declares, which an attacker writes.
// Not part of the public interface: the reader's own translation unit alone
// includes it, so the library's list of sources stays as it is.
#pragma once

#include "core/xls/workbook_input.h"
#include "core/xls/xls_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::xlsx {

// No part of a real workbook inflates past this; a sheet of a million rows
// of five texts takes a few hundred megabytes.
inline constexpr std::uint64_t kMaxPartBytes = 1ULL << 30;
// All parts read for one workbook together.
inline constexpr std::uint64_t kMaxTotalBytes = 2ULL << 30;
// XML compresses well, but not a thousandfold; a part that does is a bomb.
// Below kRatioFloor a part may inflate as it likes (a few bytes of
// compressed data can hold a short, repetitive part).
inline constexpr std::uint64_t kMaxRatio = 1000;
inline constexpr std::uint64_t kRatioFloor = 1ULL << 20;

// The archive of one file. Every failure throws XlsError with the reason.
class ZipParts {
public:
    // Opens `path` once it is known to be a regular file no larger than
    // kXlsMaxReadBytes.
    explicit ZipParts(const std::string& path);
    ZipParts(const ZipParts&) = delete;
    ZipParts& operator=(const ZipParts&) = delete;
    ~ZipParts();

    bool has(std::string_view name) const;

    // Hands the inflated bytes of part `name` to `sink` in pieces of up to
    // 64 KiB. Throws when the part is missing, damaged, encrypted, or
    // inflates past kMaxPartBytes, past kMaxRatio times its compressed size
    // or past the remainder of kMaxTotalBytes.
    void read(std::string_view name, const std::function<void(const char*, std::size_t)>& sink);

    const std::string& path() const { return path_; }

    // Bytes inflated so far over all parts, and setting that count back, for
    // a reader that reads a part again after a first reading it gave up.
    std::uint64_t inflated() const { return total_; }
    void setInflated(std::uint64_t bytes) { total_ = bytes; }

private:
    [[noreturn]] void refuse(std::string_view name, const std::string& why) const;

    std::string path_;
    zip_t* zip_ = nullptr;
    std::uint64_t total_ = 0; // bytes inflated so far, over all parts
};

namespace zipdetail {

using workbookinput::OpenWorkbookFile;
using workbookinput::Quoted;

inline std::string ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

} // namespace zipdetail

using zipdetail::Quoted;

inline ZipParts::ZipParts(const std::string& path) : path_(path) {
    const int fd = zipdetail::OpenWorkbookFile(path);
    int error = 0;
    zip_ = zip_fdopen(fd, ZIP_RDONLY, &error);
    if (zip_ == nullptr) {
        ::close(fd); // zip_fdopen owns the descriptor only when it succeeds
        if (error == ZIP_ER_NOZIP)
            throw XlsError(Quoted(path) + " is not an .xlsx workbook: it is no zip archive.");
        if (error == ZIP_ER_MEMORY)
            throw XlsError("Could not open " + Quoted(path) +
                           ": there is not enough memory to read it.");
        throw XlsError(Quoted(path) + " is damaged: its zip archive cannot be read (" +
                       zipdetail::ZipErrorText(error) + ").");
    }
}

inline ZipParts::~ZipParts() {
    if (zip_ != nullptr)
        zip_discard(zip_);
}

inline bool ZipParts::has(std::string_view name) const {
    const std::string n(name);
    return zip_name_locate(zip_, n.c_str(), ZIP_FL_NOCASE) >= 0;
}

inline void ZipParts::refuse(std::string_view name, const std::string& why) const {
    throw XlsError("Could not open " + Quoted(path_) + ": its part " + std::string(name) + " " +
                   why + ".");
}

inline void ZipParts::read(std::string_view name,
                           const std::function<void(const char*, std::size_t)>& sink) {
    const std::string n(name);
    const zip_int64_t index = zip_name_locate(zip_, n.c_str(), ZIP_FL_NOCASE);
    if (index < 0)
        throw XlsError(Quoted(path_) + " is damaged: it has no part " + n + ".");
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0)
        throw XlsError(Quoted(path_) + " is damaged: its part " + n + " cannot be read.");
    const std::uint64_t limit = std::min(kMaxPartBytes, kMaxTotalBytes - total_);
    if ((st.valid & ZIP_STAT_SIZE) == 0 || (st.valid & ZIP_STAT_COMP_SIZE) == 0)
        throw XlsError(Quoted(path_) + " is damaged: its part " + n + " has no size.");
    // The sizes the archive declares: refused before anything is inflated.
    if (st.size > limit)
        refuse(n, st.size > kMaxPartBytes
                      ? "would inflate to more than " + std::to_string(kMaxPartBytes >> 20) + " MB"
                      : "would take the workbook past " + std::to_string(kMaxTotalBytes >> 20) +
                            " MB of data");
    const std::uint64_t packed = st.comp_size;
    const auto ratioPast = [&](std::uint64_t bytes) {
        return bytes > kRatioFloor && bytes / kMaxRatio > packed;
    };
    if (ratioPast(st.size))
        refuse(n, "would inflate more than " + std::to_string(kMaxRatio) +
                      "-fold, as no workbook does");

    const std::unique_ptr<zip_file_t, zipdetail::FileCloser> file(
        zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        const int code = zip_error_code_zip(zip_get_error(zip_));
        if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP)
            throw XlsError("Could not open " + Quoted(path_) + ": it is protected by a password.");
        throw XlsError(Quoted(path_) + " is damaged: its part " + n + " cannot be read (" +
                       zipdetail::ZipErrorText(code) + ").");
    }
    // What the data really inflates to, counted as it comes.
    std::vector<char> buffer(std::size_t{64} * 1024);
    std::uint64_t got = 0;
    for (;;) {
        const zip_int64_t k = zip_fread(file.get(), buffer.data(), buffer.size());
        if (k < 0)
            throw XlsError(Quoted(path_) + " is damaged: its part " + n + " cannot be read (" +
                           zip_error_strerror(zip_file_get_error(file.get())) + ").");
        if (k == 0)
            break;
        got += static_cast<std::uint64_t>(k);
        if (got > limit)
            refuse(n, got > kMaxPartBytes
                          ? "inflates to more than " + std::to_string(kMaxPartBytes >> 20) + " MB"
                          : "takes the workbook past " + std::to_string(kMaxTotalBytes >> 20) +
                                " MB of data");
        if (got > st.size)
            throw XlsError(Quoted(path_) + " is damaged: its part " + n +
                           " inflates to more than its declared size.");
        if (ratioPast(got))
            refuse(n, "inflates more than " + std::to_string(kMaxRatio) +
                          "-fold, as no workbook does");
        sink(buffer.data(), static_cast<std::size_t>(k));
    }
    total_ += got;
}

} // namespace tessaly::xlsx
