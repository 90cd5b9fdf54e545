// Inputs found by the fuzz targets in fuzz/, each kept with what the entry
// point must do with it now. Under scripts/sanitize these run with
// AddressSanitizer, which is what caught most of them.
#include "core/xls/xls_file.h"
#include "tools/settings_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace tessaly {
namespace {

std::string Input(const std::string& name) {
    return std::string(TESSALY_SOURCE_DIR) + "/tests/fuzz_regressions/inputs/" + name;
}

// The entries of the temporary folder (every test has its own).
std::vector<std::string> TempEntries() {
    std::vector<std::string> names;
    const char* tmp = std::getenv("TMPDIR");
    DIR* dir = ::opendir(tmp != nullptr ? tmp : "/tmp");
    if (dir == nullptr)
        return names;
    while (const dirent* e = ::readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

// A workbook whose compound-file directory gives the root entry a name of 8,214
// bytes (64 at most are allowed). The workbook stream itself is whole; FreeXL
// read past its own buffer on the file, so it is now handed a clean container
// with the stream alone, and the workbook reads as it should.
TEST(FuzzRegressionXls, OverlongDirectoryNameIsNotHandedToTheCellReader) {
    std::vector<Worksheet> sheets;
    ASSERT_EQ(ReadXls(Input("xls_root_entry_name_too_long.xls"), sheets), 8);
    ASSERT_EQ(sheets.size(), 1U);
    EXPECT_EQ(sheets[0].text(1, 1), "Start");
    EXPECT_EQ(sheets[0].text(2, 1), "12");
    // The clean container is a temporary file that does not stay behind.
    EXPECT_TRUE(TempEntries().empty());
}

// Damaged workbooks that made FreeXL fail, read past its buffers or lose
// memory. Each is refused with the operator's message, before FreeXL can do
// harm, and the sheets in memory stay as they were.
struct Refused {
    const char* file;
    const char* reason; // part of the message; empty: any message
};

std::ostream& operator<<(std::ostream& os, const Refused& r) {
    return os << r.file;
}

class FuzzRegressionRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(FuzzRegressionRefused, LeavesTheSheetsAsTheyWere) {
    std::vector<Worksheet> sheets;
    sheets.emplace_back("before");
    try {
        ReadXls(Input(GetParam().file), sheets);
        FAIL() << "the damaged workbook was read";
    } catch (const XlsError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
    }
    ASSERT_EQ(sheets.size(), 1U);
    EXPECT_EQ(sheets[0].name(), "before");
    EXPECT_TRUE(TempEntries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FuzzRegressionRefused,
    ::testing::Values(
        // FreeXL judges it crafted and answers with no handle.
        Refused{"xls_freexl_refuses_no_handle.xls", ""},
        // BIFF5: a LABEL cell claims 65,029 characters in a record of 13 bytes;
        // FreeXL copied them all, far past its buffer.
        Refused{"xls_biff5_label_longer_than_record.xls",
                "a cell's text runs past the end of its record"},
        // BIFF8: a number format (FORMAT, 33 bytes) claims 65,508 two-byte
        // characters; FreeXL copied 131,016 bytes out of its record buffer.
        Refused{"xls_format_text_longer_than_record.xls", "a text runs past the end of its record"},
        // BIFF5: a second DIMENSIONS record in a sheet, after one claiming
        // 61,040 rows; FreeXL made room for the cells of both and lost the
        // first 248 MB at every opening.
        Refused{"xls_biff5_sheet_size_given_twice.xls", "gives its size twice"},
        // BIFF5 globals holding a table of texts (SST, a BIFF8 record) whose
        // second text claims 65,531 two-byte characters: FreeXL decoded the
        // table and copied 131,062 bytes out of its buffer.
        Refused{"xls_biff5_with_biff8_sheet_and_text_table.xls",
                "a table of texts where none belongs"},
        // The same without the table: its sheet is BIFF8, which FreeXL reads by
        // another layout than the checks of a BIFF5 workbook assume.
        Refused{"xls_biff5_with_biff8_sheet.xls", "its parts are of different Excel versions"}),
    [](const ::testing::TestParamInfo<Refused>& info) {
        const std::string file = info.param.file;
        return file.substr(0, file.find('.'));
    });

// Settings files on which the file the program writes did not read back as
// the same settings: a key whose trailing blanks hid another separator, and
// values ending in several carriage returns.
class FuzzRegressionSettings : public ::testing::TestWithParam<const char*> {};

TEST_P(FuzzRegressionSettings, WhatIsWrittenReadsBackUnchanged) {
    std::ifstream in(Input(GetParam()), std::ios::binary);
    ASSERT_TRUE(in);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const SettingsParse parsed = ParseSettingsText(text);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const std::string written = SettingsText(parsed.contents);
    const SettingsParse again = ParseSettingsText(written);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.contents, parsed.contents);
    EXPECT_EQ(SettingsText(again.contents), written);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegressionSettings,
                         ::testing::Values("settings_key_with_blanks_between_separators.conf",
                                           "settings_values_ending_in_carriage_returns.conf"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string file = info.param;
                             return file.substr(0, file.find('.'));
                         });

} // namespace
} // namespace tessaly
