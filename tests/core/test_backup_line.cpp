#include "core/backup_line.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// A backup line as the device sends it: Info, start number, channel, mode and
// the time of day at their fixed positions.
std::string Line(std::string_view info, std::string_view start, std::string_view channel,
                 std::string_view mode, std::string_view time) {
    return std::string(info) + std::string(start) + "  " + std::string(channel) +
           std::string(mode) + " " + std::string(time) + " 00";
}

struct ParseCase {
    const char* name;
    std::string line;
    LineVerdict verdict;
    int startNumber;
    int channel;
    int time;
};

class ParseBackup : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseBackup, DecodesFixedPositionsAndChecks) {
    const ParseCase& c = GetParam();
    const ParsedLine parsed = ParseBackupLine(c.line);
    ASSERT_EQ(parsed.verdict, c.verdict) << c.name;
    if (c.verdict == LineVerdict::Record) {
        EXPECT_EQ(parsed.record.StartNumber, c.startNumber) << c.name;
        EXPECT_EQ(parsed.record.Channel, c.channel) << c.name;
        EXPECT_EQ(parsed.record.Time, c.time) << c.name;
        EXPECT_EQ(std::string(parsed.buffer.data()), c.line) << c.name;
    }
}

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
        ParseCase{"empty line", std::string(), LineVerdict::Rejected, 0, 0, 0},
        ParseCase{"longer than 30", Line(" ", "0012", "3", "M", "12:34:56.7890") + "ABCDE",
                  LineVerdict::Rejected, 0, 0, 0},
        ParseCase{"device text", std::string("KIVO: backup ready"), LineVerdict::DeviceText, 0, 0,
                  0},
        ParseCase{"device text inside", std::string("xxKIVO:"), LineVerdict::DeviceText, 0, 0, 0}));

TEST(ParseBackup, InfoAndModePassUnchanged) {
    const ParsedLine withChars = ParseBackupLine(Line("R", "0012", "3", "Z", "12:34:56.7890"));
    EXPECT_EQ(withChars.record.Info, 'R');
    EXPECT_EQ(withChars.record.Mode, 'Z');
    const ParsedLine blanks = ParseBackupLine(Line(" ", "0012", "3", " ", "12:34:56.7890"));
    EXPECT_EQ(blanks.record.Info, ' ');
    EXPECT_EQ(blanks.record.Mode, ' ');
}

struct SplitCase {
    const char* name;
    std::string block;
    std::vector<std::string> lines;
};

class SplitBlock : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitBlock, KeepsEveryLine) {
    EXPECT_EQ(SplitUsbBlock(GetParam().block), GetParam().lines) << GetParam().name;
}

const std::string kA = Line(" ", "0001", "0", " ", "10:00:00.0000");
const std::string kB = Line(" ", "0002", "1", " ", "10:00:01.0000");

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
