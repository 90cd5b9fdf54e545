// The same lines sent over the serial line (a pseudo-terminal read by the
// serial reader) and over USB (the USB link's input event) give the same
// records, and the same lines are refused on both: one framer and one parser
// serve both roads.
#include "core/kivo/road_binding.h"
#include "link/nv_com_thread.h"
#include "tests/support/message_box_script.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_kivo_usb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly {
namespace {

struct Placed {
    char info;
    int start;
    int channel;
    char mode;
    int time;
    std::string kivo;
    bool operator==(const Placed&) const = default;
};

void PrintTo(const Placed& p, std::ostream* os) {
    *os << p.kivo << " -> " << p.start << "/" << p.channel << "/" << p.time;
}

// Lines the roads once read by two different rules, among good ones.
const std::vector<std::string> kLines = {
    " 0012  3M 12:34:56.7890 00",      // good
    " 0013  3M 12:34:56.78   00",      // good: the last two decimals blank
    "R0014  0Z 00:00:00.0001 00",      // good: the first tick of the day
    " 9999  9  23:59:59.9999 00",      // good: the last one
    "       1M 12:00:00.0000 00",      // a start number of blanks
    " 0015  1M 25:00:00.0000 00",      // hour 25
    " 0016  1M 1a:00:00.0000 00",      // a letter in the hours
    " 0017  1M 12:60:00.0000 00",      // minute 60
    " 0018  1M 12:00:60.0000 00",      // second 60
    "B00163 1234567890ABC90ABCDEF",    // garbage
    " 0019  XM 12:00:00.0000 00",      // no channel digit
    " 0020  1M 00:00:00.0000 00",      // midnight
    "-0021  1M 12:00:00.0000 00",      // sign where Info stands: Info is '-', start 21
    " -021  1M 12:00:00.0000 00",      // a negative start number
    " 0022  1M 12:00:00.0000 0012345", // longer than a backup line
    "KIVO: Backup V2.1",               // the device about itself
    " 0023  2M 13:00:00.0000",         // 23 characters: the time is whole
};

struct RoadResult {
    std::vector<Placed> placed;
    long long rejected = 0;
};

RoadResult OverUsb(const std::string& bytes) {
    test::MessageBoxScript boxes;
    test::ScriptedKivoUSB usb;
    RecordRoad road;
    RoadResult result;
    BindUsbRoad(
        road, &usb,
        [&](const void*, char info, int start, int channel, char mode, int time, const char* kivo) {
            result.placed.push_back({info, start, channel, mode, time, kivo});
        },
        nullptr);
    usb.OnUSBInput = [&](TKivoUSB*, const std::string& data) { road.Feed(data); };
    // The link hands on what the device sent in pieces of any size.
    for (std::size_t at = 0; at < bytes.size(); at += 11)
        usb.send(bytes.substr(at, 11));
    result.rejected = road.counts().rejected;
    EXPECT_EQ(static_cast<long long>(boxes.shown.size()), result.rejected)
        << "USB tells every refused line in a box";
    return result;
}

RoadResult OverSerial(const std::string& bytes, std::size_t expectedRecords) {
    test::PtyPair pty;
    TNVComThread reader(nullptr, PortNames({{7, pty.slavePath()}}));
    reader.setPort(7);
    RecordRoad road;
    RoadResult result;
    std::vector<std::string> logged;
    BindSerialRoad(
        road, &reader,
        [&](const void*, char info, int start, int channel, char mode, int time, const char* kivo) {
            result.placed.push_back({info, start, channel, mode, time, kivo});
        },
        [&](std::string_view line) { logged.emplace_back(line); });
    reader.OnBytesReceived = [&](TNVComThread*, std::string_view data) { road.Feed(data); };
    reader.OpenPort();
    EXPECT_TRUE(reader.ok());
    pty.write(bytes);
    EXPECT_TRUE(test::WaitFor([&] {
        return result.placed.size() == expectedRecords &&
               road.counts().rejected + road.counts().deviceText + road.counts().records ==
                   static_cast<long long>(kLines.size());
    }));
    result.rejected = road.counts().rejected;
    EXPECT_EQ(static_cast<long long>(logged.size()), result.rejected + 1) // + the device text
        << "the serial road logs every refused line";
    return result;
}

TEST(BothRoads, TheSameLinesGiveTheSameRecordsAndTheSameRefusals) {
    std::string serial;
    std::string usb;
    for (std::size_t i = 0; i < kLines.size(); ++i) {
        serial += kLines[i] + "\r";                      // the serial line ends with CR
        usb += kLines[i] + (i % 2 == 0 ? "\r\n" : "\n"); // USB with CR LF or LF
    }
    const RoadResult overUsb = OverUsb(usb);
    const std::vector<Placed> expected = {
        {' ', 12, 3, 'M', 452967890, kLines[0]},  {' ', 13, 3, 'M', 452967800, kLines[1]},
        {'R', 14, 0, 'Z', 1, kLines[2]},          {' ', 9999, 9, ' ', 863999999, kLines[3]},
        {'-', 21, 1, 'M', 432000000, kLines[12]}, {' ', 23, 2, 'M', 468000000, kLines[16]},
    };
    EXPECT_EQ(overUsb.placed, expected);
    EXPECT_EQ(overUsb.rejected, 10);
    const RoadResult overSerial = OverSerial(serial, expected.size());
    EXPECT_EQ(overSerial.placed, expected);
    EXPECT_EQ(overSerial.rejected, overUsb.rejected);
}

} // namespace
} // namespace tessaly
