/*
 * Checks ParseBackupLine against device backup lines built piece by piece. Each table case gives a
 * line and the verdict it must get. A record case also gives the start number, channel and time in
 * ticks. A rejected case gives a fragment the reason must contain. Accepted lines must come back
 * unchanged in the parsed buffer, with an empty reason. A separate sweep builds one time for each
 * minute of the day and compares the parsed ticks with the value computed from the same digits.
 */
#include "core/kivo/record_parser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tessaly {
namespace {

// A backup line as the device sends it: Info, start number, channel, mode and
// the time of day at their fixed positions, then the device's last field.
std::string Line(std::string_view info, std::string_view start, std::string_view channel,
                 std::string_view mode, std::string_view time) {
    // The pieces sit at fixed offsets: Info at 0, start number at 1 to 4, two blanks, channel at
    // 7, mode at 8, a blank, the 13-character time at 10 to 22, then " 00". That makes 26
    // characters when every piece has full width.
    return std::string(info) + std::string(start) + "  " + std::string(channel) +
           std::string(mode) + " " + std::string(time) + " 00";
}

// One row of the parameterised table. Rejected and device-text rows leave the numeric fields at
// their defaults, since the test reads them only for records.
struct ParseCase {
    const char* name;
    std::string line;
    LineVerdict verdict;
    int startNumber = 0;
    int channel = 0;
    int time = 0;
    const char* reason = ""; // a part of the reason a rejected line gets
};

// Lets googletest show a failing parameter by its case name rather than as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseBackup : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseBackup, DecodesFixedPositionsAndChecks) {
    const ParseCase& c = GetParam();
    const ParsedLine parsed = ParseBackupLine(c.line);
    // ASSERT stops the case on a wrong verdict, so the field checks below run only when the
    // verdict matched.
    ASSERT_EQ(parsed.verdict, c.verdict) << c.name << ": " << parsed.reason;
    if (c.verdict == LineVerdict::Record) {
        EXPECT_EQ(parsed.record.StartNumber, c.startNumber) << c.name;
        EXPECT_EQ(parsed.record.Channel, c.channel) << c.name;
        EXPECT_EQ(parsed.record.Time, c.time) << c.name;
        // The buffer is read as a C string, so it must hold the line followed by a NUL. The
        // comparison also covers the trailing ABCD of the 30-character case.
        EXPECT_EQ(std::string(parsed.buffer.data()), c.line) << c.name;
        EXPECT_TRUE(parsed.reason.empty());
    }
    if (c.verdict == LineVerdict::Rejected) {
        EXPECT_NE(parsed.reason.find(c.reason), std::string::npos)
            << c.name << ": " << parsed.reason;
    }
}

// 12:34:56 is 45296 seconds. Times 10000 that is 452960000, and adding the fraction 7890 gives
// 452967890, so a tick is a ten-thousandth of a second.
const std::string kWorked = Line(" ", "0012", "3", "M", "12:34:56.7890");

// Trailing blanks in the fraction read as zeros (".78  " gives 7800), but a blank before a
// fraction digit is rejected. A time of zero ticks is rejected, while one tick is a record. Lines
// of 23 to 30 characters parse, and 22 or 31 do not. KIVO: anywhere in a line makes it device
// text.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseBackup,
    ::testing::Values(
        ParseCase{"worked example", kWorked, LineVerdict::Record, 12, 3, 452967890},
        ParseCase{"two decimals and blanks", Line(" ", "0012", "3", "M", "12:34:56.78  "),
                  LineVerdict::Record, 12, 3, 452967800},
        ParseCase{"blanks before the number", Line(" ", "  12", "0", " ", "12:34:56.7890"),
                  LineVerdict::Record, 12, 0, 452967890},
        ParseCase{"sign accepted", Line(" ", "+012", "9", " ", "12:34:56.7890"),
                  LineVerdict::Record, 12, 9, 452967890},
        ParseCase{"zero is a start number", Line(" ", "0000", "1", " ", "00:00:00.0001"),
                  LineVerdict::Record, 0, 1, 1},
        ParseCase{"last tick of the day", Line(" ", "9999", "1", " ", "23:59:59.9999"),
                  LineVerdict::Record, 9999, 1, 863999999},
        ParseCase{"23 characters: the time is whole", " 0012  3M 12:34:56.7890",
                  LineVerdict::Record, 12, 3, 452967890},
        ParseCase{"30 characters", kWorked + "ABCD", LineVerdict::Record, 12, 3, 452967890},
        ParseCase{"number then blanks", Line(" ", "12  ", "0", " ", "12:34:56.7890"),
                  LineVerdict::Rejected, 0, 0, 0, "start number"},
        ParseCase{"four blanks", Line(" ", "    ", "0", " ", "12:34:56.7890"),
                  LineVerdict::Rejected, 0, 0, 0, "start number"},
        ParseCase{"negative number", Line(" ", "-001", "0", " ", "12:34:56.7890"),
                  LineVerdict::Rejected, 0, 0, 0, "not from 0 to 9999"},
        ParseCase{"letter in number", Line(" ", "00a1", "0", " ", "12:34:56.7890"),
                  LineVerdict::Rejected, 0, 0, 0, "start number"},
        ParseCase{"channel letter", Line(" ", "0012", "A", " ", "12:34:56.7890"),
                  LineVerdict::Rejected, 0, 0, 0, "channel"},
        ParseCase{"channel blank", Line(" ", "0012", " ", " ", "12:34:56.7890"),
                  LineVerdict::Rejected, 0, 0, 0, "channel"},
        ParseCase{"midnight", Line(" ", "0001", "1", " ", "00:00:00.0000"), LineVerdict::Rejected,
                  0, 0, 0, "00:00:00.0000"},
        ParseCase{"hour 24", Line(" ", "0001", "1", " ", "24:00:00.0000"), LineVerdict::Rejected, 0,
                  0, 0, "hours"},
        ParseCase{"hour 25", Line(" ", "0001", "1", " ", "25:00:00.0000"), LineVerdict::Rejected, 0,
                  0, 0, "hours"},
        ParseCase{"letter in the hours", Line(" ", "0001", "1", " ", "1a:00:00.0000"),
                  LineVerdict::Rejected, 0, 0, 0, "hours"},
        ParseCase{"minute 60", Line(" ", "0001", "1", " ", "12:60:00.0000"), LineVerdict::Rejected,
                  0, 0, 0, "minutes"},
        ParseCase{"second 60", Line(" ", "0001", "1", " ", "12:00:60.0000"), LineVerdict::Rejected,
                  0, 0, 0, "seconds"},
        ParseCase{"blank tenths", Line(" ", "0012", "3", "M", "12:34:56. 890"),
                  LineVerdict::Rejected, 0, 0, 0, "fraction"},
        ParseCase{"letter in the last decimal", Line(" ", "0012", "3", "M", "12:34:56.789x"),
                  LineVerdict::Rejected, 0, 0, 0, "fraction"},
        ParseCase{"byte 255 in the hours",
                  Line(" ", "0012", "3", "M", std::string(1, '\xFF') + "0:00:00.0000"),
                  LineVerdict::Rejected, 0, 0, 0, "printable"},
        ParseCase{"dots for colons", Line(" ", "0012", "3", "M", "12.34.56.7890"),
                  LineVerdict::Rejected, 0, 0, 0, "hh:mm:ss.ffff"},
        ParseCase{"comma for the point", Line(" ", "0012", "3", "M", "12:34:56,7890"),
                  LineVerdict::Rejected, 0, 0, 0, "hh:mm:ss.ffff"},
        ParseCase{"a digit for a colon", Line(" ", "0012", "3", "M", "12034:56.7890"),
                  LineVerdict::Rejected, 0, 0, 0, "hh:mm:ss.ffff"},
        ParseCase{"garbage in the time", "B00163 1234567890ABC90ABCDEF", LineVerdict::Rejected, 0,
                  0, 0, "hh:mm:ss.ffff"},
        ParseCase{"22 characters", " 0012  3M 12:34:56.789", LineVerdict::Rejected, 0, 0, 0,
                  "shorter"},
        ParseCase{"eight characters", " 0012  3", LineVerdict::Rejected, 0, 0, 0, "shorter"},
        ParseCase{"empty line", std::string(), LineVerdict::Rejected, 0, 0, 0, "shorter"},
        ParseCase{"longer than 30", kWorked + "ABCDE", LineVerdict::Rejected, 0, 0, 0, "longer"},
        ParseCase{"device text", "KIVO: backup ready", LineVerdict::DeviceText},
        ParseCase{"device text inside", "xxKIVO:", LineVerdict::DeviceText}));

// A letter and a blank at the Info and mode positions both give records that carry the character
// as it stood.
TEST(ParseBackup, InfoAndModePassUnchanged) {
    const ParsedLine withChars = ParseBackupLine(Line("R", "0012", "3", "Z", "12:34:56.7890"));
    EXPECT_EQ(withChars.record.Info, 'R');
    EXPECT_EQ(withChars.record.Mode, 'Z');
    const ParsedLine blanks = ParseBackupLine(Line(" ", "0012", "3", " ", "12:34:56.7890"));
    EXPECT_EQ(blanks.record.Info, ' ');
    EXPECT_EQ(blanks.record.Mode, ' ');
}

// Every time of day the device can stamp is read back exactly: the parser
// never turns a digit into another value.
TEST(ParseBackup, EveryMinuteOfTheDayReadsBack) {
    // Seconds and fraction are derived from h and m, so 1440 lines vary every field. For example,
    // 05:07 gives seconds 12 and fraction 307, that is 05:07:12.0307.
    for (int h = 0; h < 24; ++h) {
        for (int m = 0; m < 60; ++m) {
            // The 13 characters plus the terminating NUL fit in 16.
            char time[16];
            std::snprintf(time, sizeof time, "%02d:%02d:%02d.%04d", h, m, (h + m) % 60,
                          (h * 60 + m) % 10000);
            const int expected = h * kTicksPerHour + m * kTicksPerMinute +
                                 ((h + m) % 60) * kTicksPerSecond + (h * 60 + m) % 10000;
            const ParsedLine parsed = ParseBackupLine(Line(" ", "0001", "1", " ", time));
            // Only h = 0, m = 0 gives zero ticks, the all-zero time the parser rejects.
            if (expected == 0) {
                EXPECT_EQ(parsed.verdict, LineVerdict::Rejected);
                continue;
            }
            // ASSERT ends the sweep at the first mismatch, so one bad digit reports one time
            // instead of hundreds.
            ASSERT_EQ(parsed.verdict, LineVerdict::Record) << time << ": " << parsed.reason;
            ASSERT_EQ(parsed.record.Time, expected) << time;
        }
    }
}

} // namespace
} // namespace tessaly
