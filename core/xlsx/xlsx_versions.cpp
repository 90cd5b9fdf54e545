/*
 * Lists libxlsxwriter, libzip and expat, each with the version the running library reports and the
 * version its headers gave at build time.
 */
#include "core/xlsx/xlsx_versions.h"

#include <expat.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <string_view>

namespace tessaly {

namespace {

// "expat_2.5.0" as the library names itself: the number only.
std::string ExpatInUse() {
    std::string_view text = XML_ExpatVersion();
    // Keeps only the text after the first underscore, so "expat_2.5.0" becomes "2.5.0"; text
    // without an underscore is returned whole.
    if (const auto underscore = text.find('_'); underscore != std::string_view::npos)
        text.remove_prefix(underscore + 1);
    return std::string(text);
}

} // namespace

std::vector<LibraryVersion> XlsxLibraryVersions() {
    // Built from the header macros in the same dotted form, so that both expat versions can be
    // compared as they stand.
    const std::string expatBuilt = std::to_string(XML_MAJOR_VERSION) + "." +
                                   std::to_string(XML_MINOR_VERSION) + "." +
                                   std::to_string(XML_MICRO_VERSION);
    return {
        {"libxlsxwriter", lxw_version(), LXW_VERSION},
        {"libzip", zip_libzip_version(), LIBZIP_VERSION},
        {"expat", ExpatInUse(), expatBuilt},
    };
}

} // namespace tessaly
