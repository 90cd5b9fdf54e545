/*
 * Tests the byte-stream side of a backup. LineFramer cuts raw bytes into lines, broken pieces and
 * over-long pieces. RecordRoad turns fed bytes into calls to its record, rejection and failure
 * handlers and keeps counts of each outcome. The tests check that the way reads are split never
 * changes the result. They also check that End turns an unfinished line into a cut-off rejection,
 * and that a handler that throws or feeds the road again loses no line.
 */
#include "core/kivo/record_road.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly {
namespace {

using Kind = LineFramer::Piece::Kind;

// Copies kind and text out of each piece so a whole result compares in one EXPECT_EQ.
std::vector<std::pair<Kind, std::string>> Pieces(LineFramer& framer, std::string_view bytes) {
    std::vector<std::pair<Kind, std::string>> out;
    for (auto& p : framer.Feed(bytes))
        out.emplace_back(p.kind, p.text);
    return out;
}

TEST(LineFramer, EveryKindOfLineEndEndsALineAndNoEmptyLineIsMade) {
    LineFramer framer;
    // CR, LF, CR LF and LF CR each end a line. The extra ends in the trailing \r\r\n\n create no
    // empty lines.
    EXPECT_EQ(Pieces(framer, "a\rb\nc\r\nd\n\re\r\r\n\n"),
              (std::vector<std::pair<Kind, std::string>>{{Kind::Line, "a"},
                                                         {Kind::Line, "b"},
                                                         {Kind::Line, "c"},
                                                         {Kind::Line, "d"},
                                                         {Kind::Line, "e"}}));
    EXPECT_FALSE(framer.HasPartial());
}

TEST(LineFramer, AControlCharacterBreaksTheLineItInterrupts) {
    LineFramer framer;
    EXPECT_EQ(Pieces(framer, "cut sho"), (std::vector<std::pair<Kind, std::string>>{}));
    EXPECT_TRUE(framer.HasPartial());
    // A control byte arrives while seven bytes of a line are held from the previous feed. Those
    // bytes come out as Broken, and the text after the byte starts a fresh line.
    EXPECT_EQ(Pieces(framer, std::string("\x18whole\r", 7)),
              (std::vector<std::pair<Kind, std::string>>{{Kind::Broken, "cut sho"},
                                                         {Kind::Line, "whole"}}));
    // A control character between lines breaks nothing.
    EXPECT_TRUE(Pieces(framer, std::string("\0\x7F", 2)).empty());
}

TEST(LineFramer, AnOverLongLineIsDroppedUpToItsEndAndToldOnce) {
    LineFramer framer;
    // Exactly kMaxLine characters is still a line. Anything longer gives one TooLong piece holding
    // the first kMaxLine characters, and the rest is swallowed up to the line end, so no y reaches
    // the next line.
    const std::string longest(LineFramer::kMaxLine, 'x');
    EXPECT_EQ(Pieces(framer, longest + "\n"),
              (std::vector<std::pair<Kind, std::string>>{{Kind::Line, longest}}));
    const auto pieces = Pieces(framer, longest + std::string(1000, 'y') + "\nnext\n");
    ASSERT_EQ(pieces.size(), 2U);
    EXPECT_EQ(pieces[0].first, Kind::TooLong);
    EXPECT_EQ(pieces[0].second, longest);
    EXPECT_EQ(pieces[1], std::make_pair(Kind::Line, std::string("next")));
}

// The same bytes give the same records, however the reads cut them.
TEST(RecordRoad, EverySplitOfTheStreamGivesTheSameRecords) {
    // Records end with CR, CR LF and trailing blanks in place of " 00". One device-text line and
    // one garbage line each reach their counter once.
    const std::string stream = std::string(" 0012  3M 12:34:56.7890 00\r") + "KIVO: Backup\r\n" +
                               " 0013  4M 12:34:57.0000 00\r\n" + "garbage line\n" +
                               " 0014  5M 12:34:58.1200   \n";
    for (std::size_t a = 0; a <= stream.size(); ++a) {
        // a takes every offset, so every line end and every CR LF pair is cut somewhere. Stepping
        // b by 7 keeps the number of pairs down.
        for (std::size_t b = a; b <= stream.size(); b += 7) {
            RecordRoad road;
            std::vector<int> starts;
            road.OnRecord = [&](const BackupRecord& r, const char*) {
                starts.push_back(r.StartNumber);
            };
            road.Feed(std::string_view(stream).substr(0, a));
            road.Feed(std::string_view(stream).substr(a, b - a));
            road.Feed(std::string_view(stream).substr(b));
            ASSERT_EQ(starts, (std::vector<int>{12, 13, 14})) << a << " " << b;
            ASSERT_EQ(road.counts().rejected, 1) << a << " " << b;
            ASSERT_EQ(road.counts().deviceText, 1) << a << " " << b;
        }
    }
}

TEST(RecordRoad, TheConnectionsEndDropsTheLineBegunAsCutShort) {
    RecordRoad road;
    std::vector<std::string> rejected;
    road.OnRejected = [&](std::string_view line, const std::string& reason,
                          RecordRoad::Rejection kind) {
        if (kind == RecordRoad::Rejection::CutOff)
            rejected.push_back(std::string(line) + " / " + reason);
    };
    road.Feed(" 0012  3M 12:34");
    // End arrives with a partial line held. That line is reported once as CutOff, and the bytes
    // fed afterwards begin a new line.
    road.End();
    road.Feed("56.7890 00\r");
    ASSERT_EQ(rejected.size(), 1U);
    EXPECT_EQ(rejected[0], " 0012  3M 12:34 / cut short where the connection ended");
    EXPECT_EQ(road.counts().records, 0);
    EXPECT_EQ(road.counts().rejected, 2); // the rest, too short, is no record either
}

// A handler that fails, or one that feeds the road while it runs (a modal box
// lets the loop deliver the next read), loses no line.
TEST(RecordRoad, AFailingOrReenteringHandlerLosesNoLine) {
    RecordRoad road;
    std::vector<int> starts;
    int failures = 0;
    bool fedInside = false;
    road.OnRecord = [&](const BackupRecord& r, const char*) {
        // The road must catch this, call OnRecordFailed and go on to record 2.
        if (r.StartNumber == 1)
            throw std::runtime_error("sheet full");
        starts.push_back(r.StartNumber);
        if (!fedInside) {
            fedInside = true;
            // Fed while record 2 is being handled. The expected order 2, 4, 3 shows the nested
            // line is handled at once, before record 3 from the outer feed.
            road.Feed(" 0004  1M 10:00:04.0000 00\r");
        }
    };
    road.OnRecordFailed = [&](std::string_view, const std::exception_ptr&) { ++failures; };
    road.Feed(" 0001  1M 10:00:01.0000 00\r 0002  1M 10:00:02.0000 00\r"
              " 0003  1M 10:00:03.0000 00\r");
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(starts, (std::vector<int>{2, 4, 3}));
    // The throwing record counts under failed, not records, so the two counts together cover all
    // four lines fed.
    EXPECT_EQ(road.counts().records, 3);
    EXPECT_EQ(road.counts().failed, 1);
}

} // namespace
} // namespace tessaly
