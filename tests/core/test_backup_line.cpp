/*
 * Checks how the device's fixed-width backup lines are read, in three stages. DecodeBackupFields
 * takes the fields at fixed positions without judging them. ParseBackupLine adds the checks that
 * make a line a Record, Rejected or DeviceText. SplitUsbBlock cuts a block read from USB into
 * lines. The first two tables share many inputs, so they show where the raw reading and the
 * checked verdict part. A time counts ten-thousandths of a second: 12:34:56.7890 is 12*36000000 +
 * 34*600000 + 56*10000 + 7890 = 452967890.
 */
#include "core/backup_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tessaly {
namespace {

// A backup line as the device sends it: Info, start number, channel, mode and
// the time of day at their fixed positions.
std::string Line(std::string_view info, std::string_view start, std::string_view channel,
                 std::string_view mode, std::string_view time) {
    // The pieces land at offsets 0 (info), 1 to 4 (start number), 7 (channel), 8 (mode) and 10 to
    // 22 (time). The trailing " 00" makes 26 characters, so kWorked plus four characters is
    // exactly 30.
    return std::string(info) + std::string(start) + "  " + std::string(channel) +
           std::string(mode) + " " + std::string(time) + " 00";
}

// What the decoder reads at the fixed positions, before either road checks it.
struct FieldsCase {
    const char* name;
    std::string line;
    // Whether DecodeBackupFields returns a value at all; when false, the remaining fields of the
    // case are not compared.
    bool record;
    char info;
    char mode;
    int channel;
    // The start number read as a decimal, allowing leading blanks and a sign. It is empty when the
    // four characters are no such number, as with a letter, trailing blanks or code 0.
    std::optional<int> startNumber;
    // Each of the four characters minus the code of '0', weighted 1000, 100, 10 and 1, so a blank
    // adds -16 times its weight: "  12" gives -16000 - 1600 + 10 + 2 = -17588.
    int startNumberByCodes;
    // Sum of the time digits, each as its code minus that of '0' times its place value in
    // ten-thousandths. It is 64 bits wide: the byte-255 case reaches 74520000000.
    std::int64_t timeSum;
};

// GoogleTest calls this to print a parameter in failure output, so a failing case shows by its
// name instead of its bytes.
void PrintTo(const FieldsCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeFields : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(DecodeFields, ReadsTheFixedPositionsForBothRoads) {
    const FieldsCase& c = GetParam();
    const std::optional<BackupFields> fields = DecodeBackupFields(c.line);
    // A line with no record stops here; the other expected values of such cases are not
    // meaningful.
    ASSERT_EQ(fields.has_value(), c.record) << c.name;
    if (!c.record)
        return;
    EXPECT_EQ(fields->Info, c.info) << c.name;
    EXPECT_EQ(fields->Mode, c.mode) << c.name;
    EXPECT_EQ(fields->Channel, c.channel) << c.name;
    EXPECT_EQ(fields->StartNumber, c.startNumber) << c.name;
    EXPECT_EQ(fields->StartNumberByCodes, c.startNumberByCodes) << c.name;
    EXPECT_EQ(fields->TimeSum, c.timeSum) << c.name;
}

// 26 characters with time 452967890; the cases that append characters start from it.
const std::string kWorked = Line(" ", "0012", "3", "M", "12:34:56.7890");
// Byte 255 for the tens of hours: its code minus that of "0" is 207.
const std::string kByte255Hours = std::string(1, '\xFF') + "0:00:00.0000";

// 'z' is 74 above '0', and the place values sum to 402711111, so "zz:zz:zz.zzzz" gives 74 *
// 402711111 = 29800622214. In the short line the last two time digits are code 0: 452967800 - 480
// - 48 = 452967272, while blanks there count as 0. Eight characters leave the mode and all ten
// time digits at code 0: -48 * 402711111 = -19330133328. "\0" and "012" are split because "\0012"
// would be read as the octal escape \001 followed by '2'.
INSTANTIATE_TEST_SUITE_P(
    Lines, DecodeFields,
    ::testing::Values(
        FieldsCase{"worked example", kWorked, true, ' ', 'M', 3, 12, 12, 452967890},
        FieldsCase{"info and mode as they come", Line("R", "0012", "3", "Z", "12:34:56.7890"), true,
                   'R', 'Z', 3, 12, 12, 452967890},
        FieldsCase{"nothing past position 23 is read", kWorked + "\r", true, ' ', 'M', 3, 12, 12,
                   452967890},
        // Where the start number is not four digits its two readings part: a
        // decimal number on the USB road, character codes on the serial road.
        FieldsCase{"blanks before the number", Line(" ", "  12", "0", " ", "12:34:56.7890"), true,
                   ' ', ' ', 0, 12, -17588, 452967890},
        FieldsCase{"sign", Line(" ", "+012", "9", " ", "12:34:56.7890"), true, ' ', ' ', 9, 12,
                   -4988, 452967890},
        FieldsCase{"negative number", Line(" ", "-001", "0", " ", "12:34:56.7890"), true, ' ', ' ',
                   0, -1, -2999, 452967890},
        FieldsCase{"letter in the number", Line(" ", "00a1", "0", " ", "12:34:56.7890"), true, ' ',
                   ' ', 0, std::nullopt, 491, 452967890},
        FieldsCase{"number then blanks", Line(" ", "12  ", "0", " ", "12:34:56.7890"), true, ' ',
                   ' ', 0, std::nullopt, 1024, 452967890},
        // Code 0 is neither a digit nor a blank: no number on the USB road.
        FieldsCase{"code 0 in the number",
                   Line(" ", std::string("12\0\0", 4), "3", "M", "12:34:56.7890"), true, ' ', 'M',
                   3, std::nullopt, 672, 452967890},
        FieldsCase{"code 0 before the number",
                   Line(" ",
                        std::string("\0"
                                    "012",
                                    4),
                        "3", "M", "12:34:56.7890"),
                   true, ' ', 'M', 3, std::nullopt, -48000 + 12, 452967890},
        FieldsCase{"blank tenths", Line(" ", "0012", "3", "M", "12:34:56. 890"), true, ' ', 'M', 3,
                   12, 12, 452944890},
        FieldsCase{"blanks at the last two places", Line(" ", "0012", "3", "M", "12:34:56.78  "),
                   true, ' ', 'M', 3, 12, 12, 452967800},
        FieldsCase{"letter in the hours", Line(" ", "0012", "3", "M", "<0:00:00.0000"), true, ' ',
                   'M', 3, 12, 12, 4320000000},
        FieldsCase{"letters at every time position", Line(" ", "0012", "3", "M", "zz:zz:zz.zzzz"),
                   true, ' ', 'M', 3, 12, 12, 29800622214},
        FieldsCase{"byte 255 in the hours", Line(" ", "0012", "3", "M", kByte255Hours), true, ' ',
                   'M', 3, 12, 12, 74520000000},
        FieldsCase{"short line: code 0 counts -48", " 0012  3M 12:34:56.78", true, ' ', 'M', 3, 12,
                   12, 452967272},
        FieldsCase{"eight characters", " 0012  3", true, ' ', '\0', 3, 12, 12, -19330133328},
        FieldsCase{"30 characters", kWorked + "ABCD", true, ' ', 'M', 3, 12, 12, 452967890},
        FieldsCase{"31 characters", kWorked + "ABCDE", false, 0, 0, 0, 0, 0, 0},
        FieldsCase{"channel letter", Line(" ", "0012", "A", "M", "12:34:56.7890"), false, 0, 0, 0,
                   0, 0, 0},
        FieldsCase{"channel blank", Line(" ", "0012", " ", "M", "12:34:56.7890"), false, 0, 0, 0, 0,
                   0, 0},
        FieldsCase{"seven characters", " 0012  ", false, 0, 0, 0, 0, 0, 0},
        FieldsCase{"empty line", std::string(), false, 0, 0, 0, 0, 0, 0}));

// The verdict expected from ParseBackupLine; start number, channel and time are compared only when
// it is Record.
struct ParseCase {
    const char* name;
    std::string line;
    LineVerdict verdict;
    int startNumber;
    int channel;
    // Ten-thousandths of a second since midnight, the same sum the decoder builds.
    int time;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseBackup : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseBackup, DecodesFixedPositionsAndChecks) {
    const ParseCase& c = GetParam();
    const ParsedLine parsed = ParseBackupLine(c.line);
    ASSERT_EQ(parsed.verdict, c.verdict) << c.name;
    if (c.verdict == LineVerdict::Record) {
        EXPECT_EQ(parsed.record.StartNumber, c.startNumber) << c.name;
        EXPECT_EQ(parsed.record.Channel, c.channel) << c.name;
        EXPECT_EQ(parsed.record.Time, c.time) << c.name;
        // The parsed buffer holds the whole line as a terminated string; past the end of a short
        // line it holds code 0, which is why a missing time digit counts -48.
        EXPECT_EQ(std::string(parsed.buffer.data()), c.line) << c.name;
    }
}

// Blanks before the number and a leading plus are accepted. A number the decoder could not read, a
// negative one and four blanks are rejected. The time must lie within a day: 0 and 864000000
// (24:00) are rejected, while 863999999 passes. A sum at or above 2^32 is rejected, not cut:
// 4320000000 would wrap to 25032704, about 41 minutes. Any line holding "KIVO:", even after other
// characters, is DeviceText.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseBackup,
    ::testing::Values(
        ParseCase{"worked example", Line(" ", "0012", "3", "M", "12:34:56.7890"),
                  LineVerdict::Record, 12, 3, 452967890},
        ParseCase{"two decimals and blanks", Line(" ", "0012", "3", "M", "12:34:56.78  "),
                  LineVerdict::Record, 12, 3, 452967800},
        ParseCase{"blanks before the number", Line(" ", "  12", "0", " ", "12:34:56.7890"),
                  LineVerdict::Record, 12, 0, 452967890},
        ParseCase{"sign accepted", Line(" ", "+012", "9", " ", "12:34:56.7890"),
                  LineVerdict::Record, 12, 9, 452967890},
        ParseCase{"number then blanks", Line(" ", "12  ", "0", " ", "12:34:56.7890"),
                  LineVerdict::Rejected, 0, 0, 0},
        ParseCase{"four blanks", Line(" ", "    ", "0", " ", "12:34:56.7890"),
                  LineVerdict::Rejected, 0, 0, 0},
        ParseCase{"negative number", Line(" ", "-001", "0", " ", "12:34:56.7890"),
                  LineVerdict::Rejected, 0, 0, 0},
        ParseCase{"letter in number", Line(" ", "00a1", "0", " ", "12:34:56.7890"),
                  LineVerdict::Rejected, 0, 0, 0},
        ParseCase{"code 0 in number", Line(" ", std::string(" 12\0", 4), "0", " ", "12:34:56.7890"),
                  LineVerdict::Rejected, 0, 0, 0},
        ParseCase{"codes 0 after the number",
                  Line(" ", std::string("12\0\0", 4), "0", " ", "12:34:56.7890"),
                  LineVerdict::Rejected, 0, 0, 0},
        ParseCase{"channel letter", Line(" ", "0012", "A", " ", "12:34:56.7890"),
                  LineVerdict::Rejected, 0, 0, 0},
        ParseCase{"channel blank", Line(" ", "0012", " ", " ", "12:34:56.7890"),
                  LineVerdict::Rejected, 0, 0, 0},
        ParseCase{"midnight", Line(" ", "0001", "1", " ", "00:00:00.0000"), LineVerdict::Rejected,
                  0, 0, 0},
        ParseCase{"last tick of the day", Line(" ", "9999", "1", " ", "23:59:59.9999"),
                  LineVerdict::Record, 9999, 1, 863999999},
        ParseCase{"24 hours", Line(" ", "0001", "1", " ", "24:00:00.0000"), LineVerdict::Rejected,
                  0, 0, 0},
        // Tenths and hundredths are always counted: a blank there is -16 times the weight.
        ParseCase{"blank tenths", Line(" ", "0012", "3", "M", "12:34:56. 890"), LineVerdict::Record,
                  12, 3, 452944890},
        // Past the end of a short line the buffer holds code 0, which counts as -48.
        ParseCase{"short line", std::string(" 0012  3M 12:34:56.78"), LineVerdict::Record, 12, 3,
                  452967272},
        // 12 * 360000000 wraps a 32-bit sum into a plausible time; the line is garbage.
        ParseCase{"no wrap into range", Line(" ", "0012", "3", "M", "<0:00:00.0000"),
                  LineVerdict::Rejected, 0, 0, 0},
        // 74520000000 in 64 bits; cut to 32 bits it would still be no time of day.
        ParseCase{"byte 255 in the hours", Line(" ", "0012", "3", "M", kByte255Hours),
                  LineVerdict::Rejected, 0, 0, 0},
        ParseCase{"eight characters", std::string(" 0012  3"), LineVerdict::Rejected, 0, 0, 0},
        ParseCase{"seven characters", std::string(" 0012  "), LineVerdict::Rejected, 0, 0, 0},
        ParseCase{"empty line", std::string(), LineVerdict::Rejected, 0, 0, 0},
        ParseCase{"30 characters", Line(" ", "0012", "3", "M", "12:34:56.7890") + "ABCD",
                  LineVerdict::Record, 12, 3, 452967890},
        ParseCase{"longer than 30", Line(" ", "0012", "3", "M", "12:34:56.7890") + "ABCDE",
                  LineVerdict::Rejected, 0, 0, 0},
        ParseCase{"device text", std::string("KIVO: backup ready"), LineVerdict::DeviceText, 0, 0,
                  0},
        ParseCase{"device text inside", std::string("xxKIVO:"), LineVerdict::DeviceText, 0, 0, 0}));

// Info and mode are copied as they come, blanks included; the table above never checks them.
TEST(ParseBackup, InfoAndModePassUnchanged) {
    const ParsedLine withChars = ParseBackupLine(Line("R", "0012", "3", "Z", "12:34:56.7890"));
    EXPECT_EQ(withChars.record.Info, 'R');
    EXPECT_EQ(withChars.record.Mode, 'Z');
    const ParsedLine blanks = ParseBackupLine(Line(" ", "0012", "3", " ", "12:34:56.7890"));
    EXPECT_EQ(blanks.record.Info, ' ');
    EXPECT_EQ(blanks.record.Mode, ' ');
}

// A block as read from USB and the lines SplitUsbBlock must return for it, in order.
struct SplitCase {
    const char* name;
    std::string block;
    std::vector<std::string> lines;
};

class SplitBlock : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitBlock, KeepsEveryLine) {
    // Whole vectors are compared, so an extra, missing or reordered line fails.
    EXPECT_EQ(SplitUsbBlock(GetParam().block), GetParam().lines) << GetParam().name;
}

// Two 26-character lines that differ in start number, channel and time, so a merge or a swap would
// show.
const std::string kA = Line(" ", "0001", "0", " ", "10:00:00.0000");
const std::string kB = Line(" ", "0002", "1", " ", "10:00:01.0000");

// CR LF, a lone LF and a lone CR each end a full line. In the short block "ab\r\ncd\n" the line
// ends are dropped and the pieces joined into "abcd". A block of only CR LF still gives one empty
// line, and 40 characters with no end pass whole.
INSTANTIATE_TEST_SUITE_P(
    Blocks, SplitBlock,
    ::testing::Values(SplitCase{"CR LF at the end", kA + "\r\n", {kA}},
                      SplitCase{
                          "line ends inside a short block are dropped", "ab\r\ncd\n", {"abcd"}},
                      SplitCase{"only line ends", "\r\n", {""}},
                      SplitCase{"two lines in one block", kA + "\r\n" + kB + "\r\n", {kA, kB}},
                      SplitCase{"lone LF and CR", kA + "\n" + kB + "\r", {kA, kB}},
                      SplitCase{"one long line", std::string(40, 'x'), {std::string(40, 'x')}}));

} // namespace
} // namespace tessaly
