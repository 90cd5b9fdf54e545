/*
 * Drives text through a scripted USB link into a RecordRoad that is bound the way the main window
 * binds it. The link's input event feeds the road, and accepted lines reach
 * ChannelTable::BackupReceived, which places them in the detection and channel sheets of a
 * Workbook. Rejections go to a log callback, and message boxes are caught by a MessageBoxScript
 * instead of being shown. Each test sends blocks of text and then checks the sheets, the road's
 * counts, the boxes and the log.
 */
#include "core/channel_table.h"
#include "core/kivo/road_binding.h"
#include "tests/support/message_box_script.h"
#include "tests/support/scripted_kivo_usb.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessaly {
namespace {

const std::string kLine0 = " 0012  0M 12:34:56.7890 00";
const std::string kLine1 = " 0013  1M 12:34:57.0000 00";

// The USB link's input event bound to the USB record road and the record
// sink, as the main window binds them.
class UsbRoad : public ::testing::Test {
protected:
    // table is built from book, which is declared before it so it exists first; sheet setup is
    // finished before any record can be placed.
    UsbRoad() : table(book) {
        table.SetupSheets("DayTime", "LastDetection");
        table.FinishSheetSetup();
        BindUsbRoad(
            road, &usb,
            [this](const void* sender, char info, int start, int channel, char mode, int time,
                   const char* kivo) {
                senders.push_back(sender);
                kivoStrings.emplace_back(kivo);
                table.BackupReceived(sender, info, start, channel, mode, time, kivo);
            },
            [this](std::string_view line) { logged.emplace_back(line); });
        // Each block the scripted link delivers goes straight into the road, which splits it into
        // lines itself, as the two-line test relies on.
        usb.OnUSBInput = [this](TKivoUSB*, const std::string& data) { road.Feed(data); };
    }

    std::string Detection(int row, int col) const {
        return std::string(book.textAt(kDetectionListSheet, row, col));
    }

    test::MessageBoxScript boxes;
    test::ScriptedKivoUSB usb;
    Workbook book;
    ChannelTable table;
    RecordRoad road;
    std::vector<std::string> logged;
    std::vector<const void*> senders;
    std::vector<std::string> kivoStrings;
};

TEST_F(UsbRoad, ALineBecomesOneRecordInBothSheets) {
    usb.send(kLine0 + "\r\n");
    EXPECT_TRUE(boxes.shown.empty());
    // The channel field 0012 shows as 12 in column 2 of the first detection row, and the time as
    // sent in the channel sheet.
    EXPECT_EQ(Detection(1, 2), "12");
    EXPECT_EQ(book.textAt(kChannelTableSheet, 1, 1), "12:34:56.7890");
    ASSERT_EQ(kivoStrings.size(), 1U);
    EXPECT_EQ(kivoStrings[0], kLine0); // line ends are not passed on
    EXPECT_EQ(senders[0], &usb);
}

TEST_F(UsbRoad, DeviceTextIsDroppedSilently) {
    usb.send("KIVO: Backup V2.1\r\n");
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(road.counts().deviceText, 1);
    // DataRow is the next detection row to fill, so 1 means no record was placed.
    EXPECT_EQ(table.DataRow, 1);
}

TEST_F(UsbRoad, ABadLineIsToldAndLeavesTheTablesAlone) {
    // A channel field of only two digits, a 40-character line and a 300-character line ended by a
    // bare newline must each be rejected on its own.
    for (const std::string& block : {std::string(" 12    0M 12:34:56.7890 00\r\n"),
                                     std::string(40, 'x') + "\r\n", std::string(300, 'y') + "\n"}) {
        boxes.shown.clear();
        logged.clear();
        usb.send(block);
        ASSERT_EQ(boxes.shown.size(), 1U) << block;
        EXPECT_EQ(boxes.shown[0].text, "Be shure that you use Backup Program on Kivo");
        EXPECT_EQ(boxes.shown[0].flags, mb::Ok);
        ASSERT_EQ(logged.size(), 1U) << block;
        // rfind from position 0 only tests whether the log line begins with this prefix.
        EXPECT_EQ(logged[0].rfind("USB line rejected (", 0), 0U) << logged[0];
    }
    EXPECT_EQ(road.counts().rejected, 3);
    EXPECT_EQ(table.DataRow, 1);
    EXPECT_FALSE(book.modified());
}

TEST_F(UsbRoad, TwoLinesInOneBlockAreBothKept) {
    usb.send(kLine0 + "\r\n" + kLine1 + "\r\n");
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(road.counts().records, 2);
    EXPECT_EQ(Detection(1, 2), "12");
    EXPECT_EQ(Detection(2, 2), "13");
}

TEST_F(UsbRoad, AnErrorWhilePlacingIsToldAndTheNextLineStillCounts) {
    // With the next row at the grid's limit, the first line takes that row and the second fails:
    // one processing-error box, counted as failed rather than rejected.
    table.DataRow = kMaxRow; // the last row the grid has
    usb.send(kLine0 + "\r\n" + kLine1 + "\r\n");
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Error Processing Kivo Data");
    EXPECT_EQ(road.counts().records, 1);
    EXPECT_EQ(road.counts().failed, 1);
    EXPECT_EQ(Detection(kMaxRow, 2), "12"); // the first line found the last row
    EXPECT_EQ(book.textAt(kChannelTableSheet, 1, 1), "12:34:56.7890");
}

} // namespace
} // namespace tessaly

namespace tessaly {
namespace {

// A line cut off where the link broke (its end, or a new connection) is
// logged, but no box blames the device's program for it.
TEST_F(UsbRoad, ALineCutOffByTheLinksBreakIsLoggedWithoutABox) {
    // The first send ends mid-line and the break byte ends it before the full line arrives; only
    // the full line may be placed, in row 1.
    usb.send(" 0012  0M 12:3");
    usb.send(std::string(1, TKivoUSB::kBreakByte));
    usb.send(kLine1 + "\r\n");
    EXPECT_TRUE(boxes.shown.empty());
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_NE(logged[0].find("cut off"), std::string::npos) << logged[0];
    EXPECT_EQ(Detection(1, 2), "13");
    EXPECT_EQ(table.DataRow, 2);
}

} // namespace
} // namespace tessaly
