/*
 * Tests how a grid row becomes result telegrams. ResultTelegramSteps takes a bib text, a callback
 * that reads one cell, the column each channel maps to and the regional separators. It returns
 * Send steps carrying a fixed-layout telegram, or WrongTimeFormat steps for cells that look like
 * times but are not. Each parameterised case checks both the steps and which columns were read, in
 * channel order. Two further tests check that ForEachResultTelegramStep reads a cell only when its
 * channel comes up, and that a bib sends exactly when the workbook reads its text as a number
 * between 0 and 9999, exclusive.
 */
#include "core/result_telegram.h"
#include "core/workbook.h"
#include "tools/regional.h"

#include "tests/support/regional_guard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tessaly {
namespace {

// The bib is read with the separators in force, as the grid reads numbers.
using test::RegionalGuard;

using Step = ResultTelegramStep;
using Kind = ResultTelegramStep::Kind;

// Builders for expected steps: a Send holds the whole telegram, and a Wrong holds the cell entry
// as read.
Step Send(const char* telegram) {
    return {Kind::Send, telegram};
}
Step Wrong(const char* entry) {
    return {Kind::WrongTimeFormat, entry};
}

// Channel i reads column i + 1. The telegram names the channel (C0, C1, ...), never the column, as
// TwoChannelsInOneColumn shows.
constexpr std::array<int, kChannels> kOwnColumns = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
// A column outside 1 to 30 is skipped without a call to the reader, and the reader lambda asserts
// this.
constexpr int kGridColumns = 30;
const Regional kDotColon{".", ":"};
const Regional kCommaDot{",", "."};
const Regional kCommaColon{",", ":"};
// The Arabic decimal separator (2 bytes) with the ratio sign (3 bytes) as the
// time separator, and with a colon.
const Regional kWide{"\xD9\xAB", "\xE2\x88\xB6"};
const Regional kWideDecimal{"\xD9\xAB", ":"};

// One case: row maps column to cell text, and steps is the complete expected list, in channel
// order.
struct TelegramCase {
    const char* name;
    std::string bib;
    std::map<int, std::string> row; // column -> entry
    std::array<int, kChannels> columns = kOwnColumns;
    Regional regional = kDotColon;
    std::vector<Step> steps;
    bool readsRow = true; // false: the bib sends nothing, no entry is read
};

// googletest prints a failing parameter through this, showing only the case name.
std::ostream& operator<<(std::ostream& out, const TelegramCase& c) {
    return out << c.name;
}

class Telegrams : public ::testing::TestWithParam<TelegramCase> {};

TEST_P(Telegrams, FollowTheBibAndTheRow) {
    const TelegramCase& c = GetParam();
    RegionalGuard guard(c.regional);
    std::vector<int> asked;
    // Records every column requested. A column missing from the row reads as an empty string,
    // which yields no step.
    const RowEntry entryAt = [&](int column) {
        EXPECT_TRUE(column >= 1 && column <= kGridColumns) << "column " << column;
        asked.push_back(column);
        const auto it = c.row.find(column);
        return it == c.row.end() ? std::string() : it->second;
    };
    // Steps compare as whole values, so kind, text and order must all match.
    EXPECT_EQ(ResultTelegramSteps(c.bib, entryAt, c.columns, c.regional, kGridColumns), c.steps);
    // Only channels with a column of the grid are looked at, in channel order.
    std::vector<int> expected;
    // A bib that sends nothing must stop before any cell is read, so readsRow false expects no
    // columns at all.
    if (c.readsRow)
        for (int column : c.columns)
            if (column >= 1 && column <= kGridColumns)
                expected.push_back(column);
    EXPECT_EQ(asked, expected);
}

const std::map<int, std::string> kOneTime = {{1, "12:34:56.7890"}};

// The bib is parsed with the regional decimal separator and must be above 0 and below 9999. It is
// then cut to an integer and padded to four digits. So 9998.9 becomes 9998, 0.5 becomes 0000 and
// 1e3 becomes 1000. The texts 9999, -5, abc and 4,7 under a dot decimal send nothing.
INSTANTIATE_TEST_SUITE_P(
    Bibs, Telegrams,
    ::testing::Values(
        TelegramCase{"Zero", "0", kOneTime, kOwnColumns, kDotColon, {}, false},
        TelegramCase{
            "One", "1", kOneTime, kOwnColumns, kDotColon, {Send(" 0001 C0  12:34:56.7890 00")}},
        TelegramCase{"Highest",
                     "9998",
                     kOneTime,
                     kOwnColumns,
                     kDotColon,
                     {Send(" 9998 C0  12:34:56.7890 00")}},
        TelegramCase{"TooHigh", "9999", kOneTime, kOwnColumns, kDotColon, {}, false},
        TelegramCase{"Negative", "-5", kOneTime, kOwnColumns, kDotColon, {}, false},
        TelegramCase{"Text", "abc", kOneTime, kOwnColumns, kDotColon, {}, false},
        TelegramCase{"Empty", "", kOneTime, kOwnColumns, kDotColon, {}, false},
        TelegramCase{"FractionIsCut",
                     "4.7",
                     kOneTime,
                     kOwnColumns,
                     kDotColon,
                     {Send(" 0004 C0  12:34:56.7890 00")}},
        // Above 0 is checked before the cut: half a bib sends as bib 0.
        TelegramCase{"BelowOne",
                     "0.5",
                     kOneTime,
                     kOwnColumns,
                     kDotColon,
                     {Send(" 0000 C0  12:34:56.7890 00")}},
        TelegramCase{"JustBelowTheLimit",
                     "9998.9",
                     kOneTime,
                     kOwnColumns,
                     kDotColon,
                     {Send(" 9998 C0  12:34:56.7890 00")}},
        TelegramCase{"BlanksAndExponent",
                     " 1e3 ",
                     kOneTime,
                     kOwnColumns,
                     kDotColon,
                     {Send(" 1000 C0  12:34:56.7890 00")}},
        TelegramCase{"RegionalDecimalComma",
                     "4,7",
                     {{1, "12:34:56,7890"}},
                     kOwnColumns,
                     kCommaColon,
                     {Send(" 0004 C0  12:34:56.7890 00")}},
        TelegramCase{
            "CommaIsNoPointWithTheDefaults", "4,7", kOneTime, kOwnColumns, kDotColon, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A cell with both separators is treated as a time. It sends when it has 13 characters, or 12 with
// a one-digit hour that gets padded, and its values are valid. Otherwise it gives WrongTimeFormat,
// as 9:05:03.12, 1:2.3 and minute 60 do. A cell missing either separator gives no step. Lengths
// count characters, so a multi-byte separator counts once, and the telegram always uses colons and
// a point.
INSTANTIATE_TEST_SUITE_P(
    Entries, Telegrams,
    ::testing::Values(
        TelegramCase{"CommaAndColon",
                     "12",
                     {{1, "12:34:56,7890"}},
                     kOwnColumns,
                     kCommaColon,
                     {Send(" 0012 C0  12:34:56.7890 00")}},
        // Each separator is read where it stands: the time separator "." and
        // the decimal comma are never mistaken for each other.
        TelegramCase{"CommaAndDot",
                     "12",
                     {{1, "12.34.56,7890"}},
                     kOwnColumns,
                     kCommaDot,
                     {Send(" 0012 C0  12:34:56.7890 00")}},
        TelegramCase{"WideSeparatorsCountAsOneCharacter",
                     "12",
                     {{1, "12\xE2\x88\xB6"
                          "34\xE2\x88\xB6"
                          "56\xD9\xAB"
                          "7890"}},
                     kOwnColumns,
                     kWide,
                     {Send(" 0012 C0  12:34:56.7890 00")}},
        TelegramCase{"OneHourDigitWithAWideSeparator",
                     "12",
                     {{1, "1:34:56\xD9\xAB"
                          "7890"}},
                     kOwnColumns,
                     kWideDecimal,
                     {Send(" 0012 C0  01:34:56.7890 00")}},
        TelegramCase{"ThirteenCharactersInMoreBytes",
                     "12",
                     {{1, "11:34:56\xD9\xAB"
                          "7890"}},
                     kOwnColumns,
                     kWideDecimal,
                     {Send(" 0012 C0  11:34:56.7890 00")}},
        // A morning time has one hour digit; the telegram's layout has two.
        TelegramCase{"MorningTimeIsPadded",
                     "5",
                     {{1, "9:05:03.1234"}},
                     kOwnColumns,
                     kDotColon,
                     {Send(" 0005 C0  09:05:03.1234 00")}},
        TelegramCase{"ThirteenCharactersThatAreNoTime",
                     "5",
                     {{1, "ab:cd:ef.ghij"}, {2, "12:60:00.0000"}, {3, "12:34:56.78x0"}},
                     kOwnColumns,
                     kDotColon,
                     {Wrong("ab:cd:ef.ghij"), Wrong("12:60:00.0000"), Wrong("12:34:56.78x0")}},
        TelegramCase{"TooFewDecimals",
                     "5",
                     {{1, "9:05:03.12"}},
                     kOwnColumns,
                     kDotColon,
                     {Wrong("9:05:03.12")}},
        TelegramCase{"FourteenCharacters",
                     "5",
                     {{1, "12:34:56.78901"}},
                     kOwnColumns,
                     kDotColon,
                     {Wrong("12:34:56.78901")}},
        TelegramCase{"NoTimeSeparator", "5", {{1, "123456.789012"}}, kOwnColumns, kDotColon, {}},
        TelegramCase{"NoDecimalSeparator", "5", {{1, "12:34:56:7890"}}, kOwnColumns, kDotColon, {}},
        TelegramCase{"EmptyCells", "5", {}, kOwnColumns, kDotColon, {}},
        TelegramCase{"StepsInChannelOrder",
                     "77",
                     {{1, "9:05:03.12"},
                      {2, "12:35:01.0000"},
                      {4, "bib 3"},
                      {5, "1:2.3"},
                      {10, "23:59:59.9999"}},
                     kOwnColumns,
                     kDotColon,
                     {Wrong("9:05:03.12"), Send(" 0077 C1  12:35:01.0000 00"), Wrong("1:2.3"),
                      Send(" 0077 C9  23:59:59.9999 00")}}),
    [](const auto& info) { return std::string(info.param.name); });

// The time cells as the regional forms write them, morning and afternoon:
// the telegram always carries hh:mm:ss.ffff.
INSTANTIATE_TEST_SUITE_P(
    RegionalForms, Telegrams,
    ::testing::Values(
        TelegramCase{"C",
                     "7",
                     {{1, "9:05:03.1234"}, {2, "12:34:56.7890"}},
                     kOwnColumns,
                     Regional{".", ":"},
                     {Send(" 0007 C0  09:05:03.1234 00"), Send(" 0007 C1  12:34:56.7890 00")}},
        TelegramCase{"de_DE",
                     "7",
                     {{1, "9:05:03,1234"}, {2, "12:34:56,7890"}},
                     kOwnColumns,
                     Regional{",", ":"},
                     {Send(" 0007 C0  09:05:03.1234 00"), Send(" 0007 C1  12:34:56.7890 00")}},
        TelegramCase{"fi_FI",
                     "7",
                     {{1, "9.05.03,1234"}, {2, "12.34.56,7890"}},
                     kOwnColumns,
                     Regional{",", "."},
                     {Send(" 0007 C0  09:05:03.1234 00"), Send(" 0007 C1  12:34:56.7890 00")}},
        TelegramCase{"en_US",
                     "7",
                     {{1, "9:05:03.1234"}, {2, "23:59:59.9999"}},
                     kOwnColumns,
                     Regional{".", ":"},
                     {Send(" 0007 C0  09:05:03.1234 00"), Send(" 0007 C1  23:59:59.9999 00")}},
        TelegramCase{"TwoCharacterTimeSeparator",
                     "7",
                     {{1, "9::05::03.1234"}, {2, "12::34::56.7890"}, {3, "12::34:56.7890"}},
                     kOwnColumns,
                     Regional{".", "::"},
                     {Send(" 0007 C0  09:05:03.1234 00"), Send(" 0007 C1  12:34:56.7890 00"),
                      Wrong("12::34:56.7890")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A column of 0, a negative column or one above 30 drops its channel without a read. Two channels
// on one column both send from that cell, each under its own channel number.
INSTANTIATE_TEST_SUITE_P(
    Columns, Telegrams,
    ::testing::Values(TelegramCase{"ChannelsWithoutAColumn",
                                   "3",
                                   {{1, "10:00:00.0000"}, {2, "10:00:01.0000"}},
                                   {0, 2, -1, 0, 0, 0, 0, 0, 0, 0},
                                   kDotColon,
                                   {Send(" 0003 C1  10:00:01.0000 00")}},
                      TelegramCase{"ColumnsBeyondTheGrid",
                                   "3",
                                   {{30, "10:00:00.0000"}, {31, "10:00:01.0000"}},
                                   {31, 30, 256, 0, 0, 0, 0, 0, 0, 0},
                                   kDotColon,
                                   {Send(" 0003 C1  10:00:00.0000 00")}},
                      TelegramCase{"TwoChannelsInOneColumn",
                                   "3",
                                   {{7, "10:00:00.0000"}},
                                   {7, 0, 0, 7, 0, 0, 0, 0, 0, 0},
                                   kDotColon,
                                   {Send(" 0003 C0  10:00:00.0000 00"),
                                    Send(" 0003 C3  10:00:00.0000 00")}}),
    [](const auto& info) { return std::string(info.param.name); });

// The window shows a box for a step before the next channel is read; whatever
// reaches the row meanwhile is sent.
TEST(TelegramSteps, EachEntryIsReadWhenItsChannelComesUp) {
    // Only the first channel's cell is filled at the start; the second is written from inside the
    // step callback.
    std::map<int, std::string> row = {{1, "9:05:03.12"}};
    std::vector<Step> steps;
    // Steps are handed out one at a time, and each cell is read only when its channel comes up.
    // The time written into column 2 during the first callback is therefore sent, as channel C1.
    ForEachResultTelegramStep(
        "8", [&row](int column) { return row[column]; }, kOwnColumns, kDotColon, kGridColumns,
        [&](const Step& step) {
            steps.push_back(step);
            if (steps.size() == 1)
                row[2] = "10:00:00.0500"; // a time arrives while the first box is open
        });
    EXPECT_EQ(steps, (std::vector<Step>{Wrong("9:05:03.12"), Send(" 0008 C1  10:00:00.0500 00")}));
}

// The bib is read exactly as the grid reads the number of a cell.
TEST(TelegramSteps, TheBibIsTheGridsNumber) {
    // Texts the grid may or may not read as numbers; whatever the grid makes of each, the steps
    // must agree.
    for (const char* bib : {"12", "12.9", " 7 ", "+3", "1e2", "0x10", "inf", "12abc", "5,5"}) {
        Workbook book;
        book.setText(1, 1, bib);
        // The workbook's own reading is the reference, so the check holds whatever it makes of
        // 0x10, inf or 5,5.
        const double number = book.number(1, 1);
        const auto steps = ResultTelegramSteps(
            bib, [](int) { return std::string("10:00:00.0000"); }, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            kDotColon, kGridColumns);
        // Same range as the Bibs cases. A sending bib gives one step that starts with a blank, the
        // number cut to an int and padded to four digits, and a blank.
        if (number > 0 && number < 9999) {
            ASSERT_EQ(steps.size(), 1U) << bib;
            // Six characters and a NUL fit, since the number is below 9999 and so has at most four
            // digits.
            char prefix[8];
            std::snprintf(prefix, sizeof prefix, " %04d ", static_cast<int>(number));
            EXPECT_EQ(steps[0].text.substr(0, 6), prefix) << bib;
        } else {
            EXPECT_TRUE(steps.empty()) << bib;
        }
    }
}

} // namespace
} // namespace tessaly
