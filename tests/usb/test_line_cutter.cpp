/*
 * LineCutter is fed byte strings the way reads arrive, and the lines it hands back are checked. A
 * carriage return, a line feed or any run of them ends a line, and empty lines vanish. A line
 * split over reads is joined, and the unfinished tail waits in Partial until TakePartial takes it.
 * A line longer than kMaxLine is discarded through its line end, and TakeDropped reports how many
 * such lines there were.
 */
#include "link/usb/line_cutter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::usb {
namespace {

using Lines = std::vector<std::string>;

TEST(LineCutter, EveryKindOfLineEndEndsALineAndNoEmptyLineIsMade) {
    LineCutter cutter;
    // "d\n\re" gives d and e: the empty line between the line feed and the carriage return is
    // dropped.
    EXPECT_EQ(cutter.Feed("a\r\nb\rc\nd\n\re\r\n\r\n"), (Lines{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(cutter.Partial(), "");
    EXPECT_EQ(cutter.Feed("\r\n\n\r"), Lines{});
}

TEST(LineCutter, ALineSplitAcrossReadsIsJoined) {
    LineCutter cutter;
    EXPECT_EQ(cutter.Feed(" 0012  0M 12:3"), Lines{});
    EXPECT_EQ(cutter.Partial(), " 0012  0M 12:3");
    EXPECT_EQ(cutter.Feed("4:56.7890 00"), Lines{});
    // The carriage return ends it; the line feed in the next read adds nothing.
    EXPECT_EQ(cutter.Feed("\r"), (Lines{" 0012  0M 12:34:56.7890 00"}));
    EXPECT_EQ(cutter.Feed("\n 0013"), Lines{});
    EXPECT_EQ(cutter.Partial(), " 0013");
}

TEST(LineCutter, BlanksAndOtherBytesStayAsSent) {
    LineCutter cutter;
    // The NUL is appended as a char, so it stays inside the string instead of ending a literal.
    const std::string line = std::string("  \t\x01\xE9 x ") + '\0' + "y  ";
    EXPECT_EQ(cutter.Feed(line + "\n"), Lines{line});
}

TEST(LineCutter, TakingThePartialLineForgetsIt) {
    LineCutter cutter;
    cutter.Feed("whole\r\ncut off");
    EXPECT_EQ(cutter.TakePartial(), "cut off");
    EXPECT_EQ(cutter.Partial(), "");
    EXPECT_EQ(cutter.Feed("next\r"), Lines{"next"});
}

TEST(LineCutter, AnOverLongLineIsDroppedUpToItsEndAndCounted) {
    LineCutter cutter;
    const std::string longest(LineCutter::kMaxLine, 'x');
    // A line of exactly kMaxLine bytes still passes whole.
    EXPECT_EQ(cutter.Feed(longest + "\n"), Lines{longest});
    EXPECT_EQ(cutter.TakeDropped(), 0);

    EXPECT_EQ(cutter.Feed(longest), Lines{});
    // Now kMaxLine + 2 bytes: the partial line is thrown away and the rest up to the next line end
    // is skipped.
    EXPECT_EQ(cutter.Feed("yz"), Lines{}); // one past the limit: dropped from here on
    EXPECT_EQ(cutter.Partial(), "");
    EXPECT_EQ(cutter.Feed(std::string(1000, 'w')), Lines{});
    // "tail" still belongs to the dropped line. Its CRLF ends it, so only "next" is returned.
    EXPECT_EQ(cutter.Feed("tail\r\nnext\r\n"), Lines{"next"});
    // However many bytes it had, the dropped line counts once, and taking the count resets it to
    // 0.
    EXPECT_EQ(cutter.TakeDropped(), 1);
    EXPECT_EQ(cutter.TakeDropped(), 0);
}

} // namespace
} // namespace tessaly::usb
