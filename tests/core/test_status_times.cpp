/*
 * Checks how StatusTimeValue turns status-panel time text into a whole count of ten-thousandths of
 * a second. Also checks that StatusTimeDifference gives the absolute gap between two such texts,
 * with the decimal separator taken from the current regional settings.
 */
#include "core/status_times.h"
#include "tools/regional.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

struct StatusCase {
    const char* text;
    int value;
};

class StatusTime : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTime, ReadsThePanelText) {
    EXPECT_EQ(StatusTimeValue(GetParam().text), GetParam().value) << GetParam().text;
}

// Expected values count ten-thousandths of a second: 12:34:56.7890 gives (12·3600 + 34·60 +
// 56)·10000 + 7890 = 452967890, 10:12.3456 gives 612·10000 + 3456 = 6123456, and text that does
// not parse gives 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, StatusTime,
    ::testing::Values(StatusCase{"12:34:56.7890", 452967890}, StatusCase{"9:05:03.1234", 327031234},
                      StatusCase{"10:12.3456", 6123456}, StatusCase{"12.3456", 123456},
                      StatusCase{"1.2345", 12345},
                      StatusCase{".5", 5},                     // the fraction is a plain number
                      StatusCase{"1:00:00 PM", 0},             // no separator after " PM" is gone
                      StatusCase{"1:00:00.0000 PM", 36000000}, // no 12 hours for PM
                      StatusCase{"1'234.5", 940005},           // apostrophes go first
                      StatusCase{"", 0}, StatusCase{"abc", 0}, StatusCase{"ab:cd.ef", 0},
                      StatusCase{"123:45:67.8901", 0})); // separator at 10: nothing counts

TEST(StatusTime, DifferenceIsAbsoluteAndFollowsTheRegionalSeparator) {
    EXPECT_EQ(StatusTimeDifference("12:34:56.7890", "12:35:06.7890"), 100000);
    EXPECT_EQ(StatusTimeDifference("12:35:06.7890", "12:34:56.7890"), 100000);
    EXPECT_EQ(StatusTimeDifference("", "12:34:56.7890"), 452967890);
    // Regional settings are shared by every test, so the former ones are put back afterwards; with
    // a comma as decimal separator a point no longer parses.
    const Regional former = CurrentRegional();
    SetRegional({",", ":"});
    EXPECT_EQ(StatusTimeValue("12:34:56,7890"), 452967890);
    EXPECT_EQ(StatusTimeValue("12:34:56.7890"), 0);
    SetRegional(former);
}

} // namespace
} // namespace tessaly
