/*
 * Chooses between the two workbook formats. Writing goes only by whether the name ends in ".xlsx",
 * case ignored. Reading sends a regular file that starts with the zip signature, or any existing
 * file named ".xlsx", to ReadXlsx, and everything else to ReadXls.
 */
#include "core/xlsx/workbook_file.h"

#include "core/xls/xls_file.h"
#include "core/xlsx/xlsx_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace tessaly {

namespace {

bool EndsWithIgnoringCase(const std::string& text, const std::string& end) {
    // The size check comes first, so that the subtraction below never points before the start of
    // the text.
    return text.size() >= end.size() &&
           std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

// Whether `path` is a regular file that begins as a zip archive does. Anything
// but a regular file is left to the readers, which refuse it with the reason
// (and never wait on a pipe).
bool StartsAsZip(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char head[4] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    // A file shorter than four bytes, or a read that fails, counts as not a zip.
    return n == 4 && head[0] == 'P' && head[1] == 'K' && head[2] == '\3' && head[3] == '\4';
}

} // namespace

WorkbookFormat WorkbookFormatOfName(const std::string& path) {
    // For example, "book.XLSX" gives Xlsx, while "book.xlsm" or a name without an extension gives
    // Xls.
    return EndsWithIgnoringCase(path, ".xlsx") ? WorkbookFormat::Xlsx : WorkbookFormat::Xls;
}

const char* WorkbookExtension(WorkbookFormat format) {
    return format == WorkbookFormat::Xlsx ? ".xlsx" : ".xls";
}

void WriteWorkbookFile(const Workbook& book, const std::string& path) {
    if (WorkbookFormatOfName(path) == WorkbookFormat::Xlsx)
        WriteXlsx(book, path);
    else
        WriteXls(book, path);
}

WorkbookFormat ReadWorkbookFile(const std::string& path, std::vector<Worksheet>& sheets) {
    if (StartsAsZip(path) ||
        (WorkbookFormatOfName(path) == WorkbookFormat::Xlsx && ::access(path.c_str(), F_OK) == 0)) {
        ReadXlsx(path, sheets);
        return WorkbookFormat::Xlsx;
    }
    ReadXls(path, sheets);
    return WorkbookFormat::Xls;
}

std::vector<Worksheet> ReadWorkbookSheets(const std::string& path) {
    std::vector<Worksheet> sheets;
    ReadWorkbookFile(path, sheets);
    return sheets;
}

} // namespace tessaly
