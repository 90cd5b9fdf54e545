// Number formats of workbooks: which format codes and built-in formats show a
// date, a time, both or an elapsed time, and the text a stored number becomes
// under each, at the ends of the date range and of the day, in both date
// systems and under two regional forms.
#include "core/cell_format.h"
#include "core/channel_table.h"
#include "tools/regional.h"

#include "tests/support/regional_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace tessaly {
namespace {

using test::RegionalGuard;

// Gives each shape a name so a failed EXPECT_STREQ prints it readably. A value outside the five
// cases yields "?".
const char* ShapeName(NumberShape shape) {
    switch (shape) {
    case NumberShape::Plain:
        return "Plain";
    case NumberShape::Date:
        return "Date";
    case NumberShape::Time:
        return "Time";
    case NumberShape::DateTime:
        return "DateTime";
    case NumberShape::Duration:
        return "Duration";
    }
    return "?";
}

struct CodeCase {
    const char* code;
    NumberShape shape;
};

// Lets gtest print a failing case by its format code.
std::ostream& operator<<(std::ostream& os, const CodeCase& c) {
    return os << c.code;
}

class FormatCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(FormatCode, HasItsShape) {
    EXPECT_STREQ(ShapeName(ShapeOfFormatCode(GetParam().code)), ShapeName(GetParam().shape));
}

using S = NumberShape;

// Only the first section of a code decides its shape. Bracketed colours, conditions and [$…]
// prefixes add no date. "mmm" alone is a date, "mm:ss" a time, and a bracketed hour, minute or
// second makes an elapsed time.
INSTANTIATE_TEST_SUITE_P(
    Codes, FormatCode,
    ::testing::Values(
        CodeCase{"General", S::Plain}, CodeCase{"GENERAL", S::Plain}, CodeCase{"0.00", S::Plain},
        CodeCase{"#,##0.00;[Red]-#,##0.00", S::Plain}, CodeCase{"0.00E+00", S::Plain},
        CodeCase{"##0.0e-0", S::Plain}, CodeCase{"@", S::Plain},
        CodeCase{"\"Day \"0", S::Plain},         // quoted letters are no date
        CodeCase{"0\\h", S::Plain},              // nor an escaped one
        CodeCase{"_-* #,##0 \"€\"_-", S::Plain}, // room and fill characters
        CodeCase{"[Red]0.00", S::Plain}, CodeCase{"[>=100]0;0.0", S::Plain},
        CodeCase{"0;[h]:mm", S::Plain}, // only the first section counts
        CodeCase{"[$€-2] #,##0.00", S::Plain}, CodeCase{"", S::Plain},
        CodeCase{"yyyy-mm-dd", S::Date}, CodeCase{"DD.MM.YYYY", S::Date},
        CodeCase{"d-mmm-yy", S::Date}, CodeCase{"mmm", S::Date}, CodeCase{"mmmm yyyy", S::Date},
        CodeCase{"m/d/yy", S::Date}, CodeCase{"[$-F800]dddd, mmmm dd, yyyy", S::Date},
        CodeCase{"[$-411]ge.m.d", S::Date}, CodeCase{"e\"年\"m\"月\"d\"日\"", S::Date},
        CodeCase{"hh:mm:ss.000", S::Time}, CodeCase{"hh:mm:ss.0000", S::Time},
        CodeCase{"h:mm AM/PM", S::Time}, CodeCase{"h:mm a/p", S::Time}, CodeCase{"mm:ss", S::Time},
        CodeCase{"mm:ss.0", S::Time}, CodeCase{"[$-409]h:mm:ss AM/PM", S::Time},
        CodeCase{"h\"h\"mm", S::Time}, CodeCase{"ss.00", S::Time},
        CodeCase{"yyyy-mm-dd hh:mm:ss", S::DateTime}, CodeCase{"m/d/yy h:mm", S::DateTime},
        CodeCase{"[$-409]m/d/yy h:mm AM/PM", S::DateTime},
        CodeCase{"dd/mm/yyyy\\ hh:mm", S::DateTime}, CodeCase{"[h]:mm:ss", S::Duration},
        CodeCase{"[HH]:MM:SS.000", S::Duration}, CodeCase{"[mm]:ss", S::Duration},
        CodeCase{"[ss].00", S::Duration}, CodeCase{"[Red][h]:mm", S::Duration}),
    [](const ::testing::TestParamInfo<CodeCase>& info) {
        // Cases are named by their index, since codes hold characters a test name cannot.
        return "code" + std::to_string(info.index);
    });

// Built-in indices, with 164 and -1 among those that come out Plain.
TEST(BuiltInFormat, DatesTimesAndElapsedTimesHaveTheirShapes) {
    const struct {
        int index;
        NumberShape shape;
    } cases[] = {
        {0, S::Plain},   {1, S::Plain},  {2, S::Plain}, {9, S::Plain},     {13, S::Plain},
        {14, S::Date},   {15, S::Date},  {16, S::Date}, {17, S::Date},     {18, S::Time},
        {19, S::Time},   {20, S::Time},  {21, S::Time}, {22, S::DateTime}, {23, S::Plain},
        {27, S::Date},   {31, S::Date},  {32, S::Time}, {33, S::Time},     {36, S::Date},
        {37, S::Plain},  {44, S::Plain}, {45, S::Time}, {46, S::Duration}, {47, S::Time},
        {48, S::Plain},  {49, S::Plain}, {50, S::Date}, {58, S::Date},     {59, S::Plain},
        {164, S::Plain}, {-1, S::Plain},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ShapeName(ShapeOfBuiltInFormat(c.index)), ShapeName(c.shape)) << c.index;
}

// One stored number and its expected text under each of two regional forms.
struct NumberCase {
    double value;
    NumberShape shape;
    DateSystem system;
    const char* dotColon; // with "." and ":"
    const char* commaDot; // with "," and "."; nullptr: the same
};

std::ostream& operator<<(std::ostream& os, const NumberCase& c) {
    return os << ShapeName(c.shape) << " " << c.value;
}

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, IsWhatTheCellShows) {
    // Each RegionalGuard sits in its own scope, so the first is gone before the second is made.
    // The second form uses "," for decimals and "." between time parts.
    const NumberCase& c = GetParam();
    {
        RegionalGuard guard({".", ":"});
        EXPECT_EQ(NumberCellText(c.value, c.shape, c.system), c.dotColon);
    }
    RegionalGuard guard({",", "."});
    EXPECT_EQ(NumberCellText(c.value, c.shape, c.system),
              c.commaDot != nullptr ? c.commaDot : c.dotColon);
}

constexpr auto k1900 = DateSystem::From1900;
constexpr auto k1904 = DateSystem::From1904;
// One second as a fraction of a day, the unit stored numbers use.
constexpr double kSecond = 1.0 / 86400;

// Plain numbers print in full up to 1234567890123456, but 1e15 and 1e21 print in exponent form. -0
// prints as 0, and an infinite or NaN value gives #NUM! even under the Time shape.
INSTANTIATE_TEST_SUITE_P(
    Plain, NumberText,
    ::testing::Values(
        NumberCase{10000000000.0, S::Plain, k1900, "10000000000", nullptr},
        NumberCase{123456789012345.0, S::Plain, k1900, "123456789012345", nullptr},
        NumberCase{-123456789012345.0, S::Plain, k1900, "-123456789012345", nullptr},
        NumberCase{1e15, S::Plain, k1900, "1e+15", nullptr},
        NumberCase{1234567890123456.0, S::Plain, k1900, "1234567890123456", nullptr},
        NumberCase{1e21, S::Plain, k1900, "1e+21", nullptr},
        NumberCase{12.5, S::Plain, k1900, "12.5", nullptr},
        NumberCase{0.1, S::Plain, k1900, "0.1", nullptr},
        NumberCase{-0.25, S::Plain, k1900, "-0.25", nullptr},
        NumberCase{-42.0, S::Plain, k1900, "-42", nullptr},
        NumberCase{0.0, S::Plain, k1900, "0", nullptr},
        NumberCase{-0.0, S::Plain, k1900, "0", nullptr},
        NumberCase{1.5e-7, S::Plain, k1900, "1.5e-07", nullptr},
        NumberCase{45413.5, S::Plain, k1904, "45413.5", nullptr},
        NumberCase{std::numeric_limits<double>::infinity(), S::Plain, k1900, "#NUM!", nullptr},
        NumberCase{std::numeric_limits<double>::quiet_NaN(), S::Time, k1900, "#NUM!", nullptr}));

INSTANTIATE_TEST_SUITE_P(
    Times, NumberText,
    ::testing::Values(
        NumberCase{36001.1234 * kSecond, S::Time, k1900, "10:00:01.1234", "10.00.01,1234"},
        NumberCase{(12 * 3600 + 34 * 60 + 56.789) * kSecond, S::Time, k1900, "12:34:56.7890",
                   "12.34.56,7890"},
        NumberCase{86399.9999 * kSecond, S::Time, k1900, "23:59:59.9999", "23.59.59,9999"},
        // Rounding to the next midnight stays within the day.
        NumberCase{86399.99995 * kSecond, S::Time, k1900, "23:59:59.9999", "23.59.59,9999"},
        NumberCase{0.9999999999999, S::Time, k1900, "23:59:59.9999", "23.59.59,9999"},
        NumberCase{0.0, S::Time, k1900, "0.0000", nullptr}, // midnight, as the program writes it
        NumberCase{1.5 * kSecond, S::Time, k1900, "1.5000", "1,5000"},
        NumberCase{754.25 * kSecond, S::Time, k1900, "12:34.2500", "12.34,2500"},
        NumberCase{0.00004 * kSecond, S::Time, k1900, "0.0000", nullptr},  // rounds down
        NumberCase{0.00006 * kSecond, S::Time, k1900, "0.0001", "0,0001"}, // rounds up
        // Whole days are dropped, as the time formats do.
        NumberCase{45413.5, S::Time, k1900, "12:00:00.0000", "12.00.00,0000"},
        NumberCase{2958465.75, S::Time, k1900, "18:00:00.0000", "18.00.00,0000"},
        NumberCase{2958466.0, S::Time, k1900, "2958466", nullptr},
        NumberCase{-0.5, S::Time, k1900, "-0.5", nullptr}));

// Elapsed hours run past 24: 1.5 days gives 36 hours and 1000/24 gives 1000 hours. A negative
// value prints plain.
INSTANTIATE_TEST_SUITE_P(
    Durations, NumberText,
    ::testing::Values(
        NumberCase{0.5, S::Duration, k1900, "12:00:00.0000", "12.00.00,0000"},
        NumberCase{3.25 * kSecond, S::Duration, k1900, "3.2500", "3,2500"},
        NumberCase{1.0, S::Duration, k1900, "24:00:00.0000", "24.00.00,0000"},
        NumberCase{1.0 + 0.1234 * kSecond, S::Duration, k1900, "24:00:00.1234", "24.00.00,1234"},
        NumberCase{1.5, S::Duration, k1900, "36:00:00.0000", "36.00.00,0000"},
        NumberCase{1000.0 / 24, S::Duration, k1900, "1000:00:00.0000", "1000.00.00,0000"},
        NumberCase{-1.0, S::Duration, k1900, "-1", nullptr}));

// In the 1900 system, 60 is 1900-02-29 and 45413 is 2024-05-01; a fraction of a day does not
// change the date, and a value a hair short of 45413 still gives 2024-05-01. 9999-12-31 (2958465)
// is the last date, and values below 1 print plain. In the 1904 system, 0 is 1904-01-01, and
// 2024-05-01 falls 1462 days earlier in the count, at 43951.
INSTANTIATE_TEST_SUITE_P(
    Dates, NumberText,
    ::testing::Values(
        NumberCase{1.0, S::Date, k1900, "1900-01-01", nullptr},
        NumberCase{59.0, S::Date, k1900, "1900-02-28", nullptr},
        NumberCase{60.0, S::Date, k1900, "1900-02-29", nullptr}, // the day Excel counts
        NumberCase{61.0, S::Date, k1900, "1900-03-01", nullptr},
        NumberCase{45413.0, S::Date, k1900, "2024-05-01", nullptr},
        NumberCase{45413.75, S::Date, k1900, "2024-05-01", nullptr},
        NumberCase{45413.0 - 1e-11, S::Date, k1900, "2024-05-01", nullptr}, // a hair short
        NumberCase{2958465.0, S::Date, k1900, "9999-12-31", nullptr},
        NumberCase{2958465.9999999, S::Date, k1900, "9999-12-31", nullptr},
        NumberCase{2958466.0, S::Date, k1900, "2958466", nullptr},
        NumberCase{0.5, S::Date, k1900, "0.5", nullptr}, // before the first day
        NumberCase{-3.0, S::Date, k1900, "-3", nullptr},
        NumberCase{0.0, S::Date, k1904, "1904-01-01", nullptr},
        NumberCase{1.0, S::Date, k1904, "1904-01-02", nullptr},
        NumberCase{43951.0, S::Date, k1904, "2024-05-01", nullptr},
        NumberCase{2957003.0, S::Date, k1904, "9999-12-31", nullptr},
        NumberCase{2957004.0, S::Date, k1904, "2957004", nullptr}));

// Date and time round to whole seconds, so 0.6 seconds makes 13:45:01 and 45413.99999999 rolls
// over to the next day. 0.25 is a date only in the 1904 system; in the 1900 system it prints
// plain.
INSTANTIATE_TEST_SUITE_P(
    DateTimes, NumberText,
    ::testing::Values(
        NumberCase{45413.5, S::DateTime, k1900, "2024-05-01 12:00:00", nullptr},
        NumberCase{45413 + (13 * 3600 + 45 * 60 + 0.6) * kSecond, S::DateTime, k1900,
                   "2024-05-01 13:45:01", nullptr},
        NumberCase{45413.99999999, S::DateTime, k1900, "2024-05-02 00:00:00", nullptr},
        NumberCase{2958465.99999999, S::DateTime, k1900, "9999-12-31 23:59:59", nullptr},
        NumberCase{1.0, S::DateTime, k1900, "1900-01-01 00:00:00", nullptr},
        NumberCase{60.25, S::DateTime, k1900, "1900-02-29 06:00:00", nullptr},
        NumberCase{0.25, S::DateTime, k1904, "1904-01-01 06:00:00", nullptr},
        NumberCase{0.25, S::DateTime, k1900, "0.25", nullptr}));

TEST(NumberText, ATimeIsTheProgramsOwnTimeText) {
    // Every tenth of a millisecond over one minute of the day, and the hours
    // past 24 of a duration in the same form as the program's long times.
    RegionalGuard guard({",", "."});
    // A day has 864000000 ticks, so one tick is a tenth of a millisecond. 450000000 ticks is
    // 12:30:00, and the loop covers 600000 ticks, one minute, in steps of 7.
    for (int ticks = 450000000; ticks < 450600000; ticks += 7)
        ASSERT_EQ(NumberCellText(ticks / 864000000.0, S::Time, k1900), TimeCellText(ticks, 4))
            << ticks;
    // 864000000 ticks is 24 hours and 1296000000 is 36 hours; 2147483647, the largest int, is
    // 59:39:08.3647.
    for (const int ticks : {864000000, 1296000000, 1296001234, 2147483647})
        EXPECT_EQ(NumberCellText(ticks / 864000000.0, S::Duration, k1900), TimeCellText(ticks, 4))
            << ticks;
}

TEST(NumberText, BooleansReadAsTheSpreadsheetsShowThem) {
    // Booleans read as upper-case TRUE and FALSE.
    EXPECT_EQ(BooleanCellText(true), "TRUE");
    EXPECT_EQ(BooleanCellText(false), "FALSE");
}

} // namespace
} // namespace tessaly
