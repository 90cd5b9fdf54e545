// The link's own logic over a scripted bus: lines, the order and thread of its
// events, removal, and the status it reports. The bus's reports come from a
// thread of their own, as the libusb bus's do.
#include "core/kivo/line_framer.h"
#include "link/usb/libusb_kivo.h"
#include "tests/support/qt_wait.h"
#include "tests/usb/scripted_bus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <libusb.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tessaly {
namespace {

using test::ScriptedBus;
using usb::DeviceId;

struct Raised {
    std::string what;
    bool onLinkThread;
};

class Link : public ::testing::Test {
protected:
    void SetUp() override { Make({}); }

    // Reopening waits an hour unless a test asks for less, so that only the
    // tests about it see it happen.
    void Make(std::vector<DeviceId> atStart,
              ReopenTiming reopen = {std::chrono::hours(1), std::chrono::hours(1)}) {
        auto owned = std::make_unique<ScriptedBus>();
        owned->atStart.devices = std::move(atStart);
        bus = owned.get();
        link.reset();
        link = std::make_unique<LibusbKivoUSB>(std::move(owned), reopen);
        const auto record = [this](std::string what) {
            raised.push_back({std::move(what), QThread::currentThread() == qApp->thread()});
        };
        // The link hands on bytes; the program's framer shows which lines
        // they make, and where the link broke a line off.
        link->OnUSBInput = [this, record](TKivoUSB*, const std::string& data) {
            for (const LineFramer::Piece& piece : framer.Feed(data)) {
                switch (piece.kind) {
                case LineFramer::Piece::Kind::Line:
                    record("line " + piece.text);
                    break;
                case LineFramer::Piece::Kind::Broken:
                    record("cut " + piece.text);
                    break;
                case LineFramer::Piece::Kind::TooLong:
                    record("long");
                    break;
                }
            }
        };
        link->OnPnPConnect = [record](TKivoUSB*) { record("connect"); };
        link->OnPnPRemove = [record](TKivoUSB*) { record("remove"); };
        link->OnMessage = [record](TKivoUSB*, const std::string& text) {
            record("message " + text);
        };
        link->OnError = [record](TKivoUSB*, int code, const std::string& text) {
            record("error " + std::to_string(code) + " " + text);
        };
        link->OnConnectionClosed = [record](TKivoUSB* sender) {
            record("closed " + std::to_string(sender->USBStatusLast()));
        };
        link->OnConnectionOpen = [record](TKivoUSB*) { record("open"); };
    }

    // Runs the loop until `count` events were raised.
    bool WaitForEvents(std::size_t count) {
        return test::WaitFor([&] { return raised.size() >= count; });
    }
    std::vector<std::string> What() const {
        std::vector<std::string> out;
        for (const auto& r : raised)
            out.push_back(r.what);
        return out;
    }

    ScriptedBus* bus = nullptr;
    std::unique_ptr<LibusbKivoUSB> link;
    std::vector<Raised> raised;
    LineFramer framer;
};

using Texts = std::vector<std::string>;

TEST_F(Link, BytesFromTheBusThreadAreHandedOnInOrderOnTheLinkThread) {
    link->OpenConnection(0);
    ASSERT_TRUE(link->Connected());
    bus->Bytes(" 0012  0M 12:34:56.7890 00\r\n 0013  1M 12:3");
    bus->Bytes("5:00.1230 00\r");
    bus->Bytes("\n");
    ASSERT_TRUE(WaitForEvents(2));
    test::Pump(50);
    EXPECT_EQ(What(),
              (Texts{"line  0012  0M 12:34:56.7890 00", "line  0013  1M 12:35:00.1230 00"}));
    for (const auto& r : raised)
        EXPECT_TRUE(r.onLinkThread) << r.what;
}

TEST_F(Link, AnEventWaitsUntilTheHandlerBeforeItHasReturned) {
    int depth = 0;
    int deepest = 0;
    std::vector<std::string> lines;
    link->OnUSBInput = [&](TKivoUSB*, const std::string& data) {
        ++depth;
        deepest = std::max(deepest, depth);
        lines.push_back(data);
        if (data == "first\r\n") {
            // As a modal message box does: a nested loop while more arrives.
            bus->Bytes("second\r\nthird\r\n");
            test::Pump(50);
            EXPECT_EQ(lines.size(), 1U);
        }
        --depth;
    };
    link->OpenConnection(0);
    bus->Bytes("first\r\n");
    ASSERT_TRUE(test::WaitFor([&] { return lines.size() == 2; }));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(lines, (Texts{"first\r\n", "second\r\nthird\r\n"}));
}

TEST_F(Link, UnplugWhileReadingKeepsEveryWholeLineAndTellsTheCutOne) {
    link->OpenConnection(0);
    bus->Bytes("whole 1\r\nwhole 2\r\ncut o");
    bus->StopsReading(LIBUSB_ERROR_NO_DEVICE);
    ASSERT_TRUE(WaitForEvents(5));
    test::Pump(50);
    EXPECT_EQ(What(), (Texts{"line whole 1", "line whole 2", "cut cut o", "remove",
                             "message The Kivo was removed in the middle of a line; the "
                             "incomplete line was dropped: cut o"}));
    EXPECT_FALSE(link->Connected());
    EXPECT_EQ(bus->calls.back(), "Close"); // the device is released
    EXPECT_EQ(link->NumDevices(), 0);

    // The bus still lists the device for a moment, then no more: nothing new.
    bus->Plugged({{1, 5}});
    bus->Plugged({});
    test::Pump(50);
    EXPECT_EQ(raised.size(), 5U);
    // Plugged in again, it has a new address.
    bus->Plugged({{1, 6}});
    ASSERT_TRUE(WaitForEvents(6));
    EXPECT_EQ(raised.back().what, "connect");
}

TEST_F(Link, RemovalSeenFirstByALookIsReportedOnce) {
    // The window's removal handler closes the connection, as the program does.
    link->OnPnPRemove = [this](TKivoUSB* sender) {
        raised.push_back({"remove", true});
        sender->CloseConnection();
    };
    link->OpenConnection(0);
    bus->Bytes("whole\r\n");
    bus->Plugged({});
    ASSERT_TRUE(WaitForEvents(2));
    bus->StopsReading(LIBUSB_ERROR_NO_DEVICE); // the failed read comes in late
    test::Pump(50);
    EXPECT_EQ(What(), (Texts{"line whole", "remove"}));
    EXPECT_FALSE(link->Connected());
}

TEST_F(Link, ReadingThatFailsForAnotherReasonIsAnError) {
    link->OpenConnection(0);
    bus->Bytes("whole\r\n");
    bus->StopsReading(LIBUSB_ERROR_IO);
    ASSERT_TRUE(WaitForEvents(2));
    test::Pump(50);
    EXPECT_EQ(What(), (Texts{"line whole", "closed -1",
                             "error -1 Reading from the Kivo stopped: status -1"}));
    EXPECT_FALSE(link->Connected());
    EXPECT_TRUE(link->Reopening());
    EXPECT_EQ(bus->calls.back(), "Close");
}

TEST_F(Link, ClosingBreaksACutLineOffAndKeepsWholeOnes) {
    link->OpenConnection(0);
    bus->Bytes("whole\r\nhalf");
    link->CloseConnection();
    EXPECT_FALSE(link->Connected());
    EXPECT_EQ(link->USBStatusLast(), 0);
    ASSERT_TRUE(WaitForEvents(2));
    test::Pump(50);
    EXPECT_EQ(What(), (Texts{"line whole", "cut half"}));

    // A new connection starts with no remains of the former one.
    link->OpenConnection(0);
    bus->Bytes("fresh\r\n");
    ASSERT_TRUE(WaitForEvents(3));
    EXPECT_EQ(raised.back().what, "line fresh");
}

// The link hands on whatever the device sends; the record road refuses it.
TEST_F(Link, AnOverLongLineIsHandedOnForTheRoadToRefuse) {
    link->OpenConnection(0);
    bus->Bytes(std::string(300, 'x') + "\r\nok\r\n");
    ASSERT_TRUE(WaitForEvents(2));
    EXPECT_EQ(What(), (Texts{"long", "line ok"}));
}

TEST_F(Link, PluggingAndUnpluggingAreReportedOncePerDevice) {
    bus->Plugged({{1, 5}});
    bus->Plugged({{1, 5}});
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(link->NumDevices(), 1);
    bus->Plugged({{1, 5}, {2, 3}});
    bus->Plugged({{2, 3}});
    bus->Plugged({{2, 4}}); // unplugged and plugged in again between two looks
    ASSERT_TRUE(WaitForEvents(5));
    test::Pump(50);
    EXPECT_EQ(What(), (Texts{"connect", "connect", "remove", "remove", "connect"}));
    EXPECT_EQ(link->NumDevices(), 1);
}

TEST_F(Link, DevicesPresentAtTheStartAreNotReportedAsPluggedIn) {
    Make({{1, 5}});
    bus->Plugged({{1, 5}, {1, 7}});
    ASSERT_TRUE(WaitForEvents(1));
    test::Pump(50);
    EXPECT_EQ(What(), Texts{"connect"});
    EXPECT_EQ(link->NumDevices(), 2);
}

TEST_F(Link, InitCountsAndReportsNoDeviceAsAFailure) {
    bus->scan.devices = {};
    link->Init();
    EXPECT_EQ(link->NumDevices(), 0);
    EXPECT_EQ(link->USBStatusLast(), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(link->USBStatusLastAsString(), "status -4");

    bus->scan.status = LIBUSB_ERROR_NO_MEM;
    link->Init();
    EXPECT_EQ(link->NumDevices(), 0);
    EXPECT_EQ(link->USBStatusLast(), LIBUSB_ERROR_NO_MEM);

    bus->scan = {0, {{1, 2}, {1, 9}}};
    link->Init();
    EXPECT_EQ(link->NumDevices(), 2);
    EXPECT_EQ(link->USBStatusLast(), 0);
    EXPECT_EQ(link->USBStatusLastAsString(), "status 0");
    EXPECT_EQ(link->DriverInfoAPIVersionAsString(), "api 1");
    EXPECT_EQ(link->DriverInfoDriverVersionAsString(), "driver 2");
}

TEST_F(Link, OpenAndCloseReportTheirStatus) {
    bus->openStatus = LIBUSB_ERROR_ACCESS;
    link->OpenConnection(0);
    EXPECT_FALSE(link->Connected());
    EXPECT_EQ(link->USBStatusLast(), LIBUSB_ERROR_ACCESS);
    EXPECT_EQ(link->USBStatusLastAsString(), "status -3");

    link->CloseConnection(); // nothing open: allowed, and nothing reaches the bus
    EXPECT_EQ(link->USBStatusLast(), 0);
    EXPECT_EQ(bus->calls, (Texts{"Start", "Open(0)"}));

    bus->openStatus = 0;
    link->OpenConnection(0);
    EXPECT_TRUE(link->Connected());
    EXPECT_EQ(link->NumDevices(), 1); // the open device counts although no look saw it yet
    link->OpenConnection(0);          // already open: kept
    EXPECT_EQ(link->USBStatusLast(), 0);
    EXPECT_EQ(bus->calls, (Texts{"Start", "Open(0)", "Open(0)"}));
    // A look that lists the open device does not report it as new.
    bus->Plugged({{1, 5}});
    test::Pump(50);
    EXPECT_TRUE(raised.empty());
}

TEST_F(Link, DestroyedWithReportsInFlightNothingIsRaisedAfterwards) {
    link->OpenConnection(0);
    std::atomic<bool> stop = false;
    std::thread device([&] {
        while (!stop)
            bus->events->Received(bus->connection, "line\r\n");
    });
    // The bus stops its thread before it goes, as the libusb bus does.
    bus->onDestroy = [&] {
        stop = true;
        device.join();
    };
    ASSERT_TRUE(WaitForEvents(1));
    link.reset();
    const std::size_t before = raised.size();
    test::Pump(50);
    EXPECT_EQ(raised.size(), before);
}

// ------------------------------------------------------------ other devices

// Product id 0: the Kivo being read shares its ids with another device.
TEST_F(Link, OtherDevicesComingAndGoingLeaveTheOpenOneAlone) {
    Make({{1, 5}, {1, 6}});
    link->OpenConnection(0);
    ASSERT_TRUE(link->Connected());
    bus->Plugged({{1, 5}});         // the other one unplugged
    bus->Plugged({{1, 5}, {2, 9}}); // a third plugged in
    bus->Bytes("still read\r\n");
    ASSERT_TRUE(WaitForEvents(1));
    test::Pump(50);
    EXPECT_EQ(What(), Texts{"line still read"});
    EXPECT_TRUE(link->Connected());
    EXPECT_EQ(link->NumDevices(), 2);
    EXPECT_EQ(bus->calls, (Texts{"Start", "Open(0)"}));

    // The open one itself going is told once, the other one staying.
    bus->Plugged({{2, 9}});
    ASSERT_TRUE(WaitForEvents(2));
    test::Pump(50);
    EXPECT_EQ(What(), (Texts{"line still read", "remove"}));
    EXPECT_EQ(link->NumDevices(), 1);
    link->CloseConnection();

    // With nothing open, every device counts again.
    bus->Plugged({});
    bus->Plugged({{3, 1}});
    ASSERT_TRUE(WaitForEvents(4));
    EXPECT_EQ(What(), (Texts{"line still read", "remove", "remove", "connect"}));
}

// ------------------------------------------------------------ reopening

class Reopen : public Link {
protected:
    void SetUp() override {
        // A stop after a reopening counts as soon however slow the machine:
        // the intervals, not the clock, are what the tests look at.
        Make({{1, 5}},
             {std::chrono::milliseconds(1), std::chrono::milliseconds(8), std::chrono::hours(1)});
        bus->scan.devices = {{1, 5}};
    }
    std::size_t Count(const std::string& call) const {
        return static_cast<std::size_t>(std::count(bus->calls.begin(), bus->calls.end(), call));
    }
    std::size_t Raised(const std::string& what) const {
        return static_cast<std::size_t>(std::count_if(
            raised.begin(), raised.end(), [&](const auto& r) { return r.what == what; }));
    }
};

TEST_F(Reopen, TheDeviceIsOpenedAgainAndOnlyWholeLinesOfEitherConnectionCount) {
    link->OpenConnection(0);
    const std::uint64_t first = bus->connection;
    bus->Bytes("before\r\ncut o");
    bus->StopsReading(LIBUSB_ERROR_PIPE);
    ASSERT_TRUE(test::WaitFor([&] { return Raised("open") == 1; }));
    EXPECT_TRUE(link->Connected());
    EXPECT_NE(bus->connection, first);
    bus->Bytes("ff\r\nafter\r\n"); // the rest of the cut line, then a whole one
    ASSERT_TRUE(WaitForEvents(8));
    test::Pump(20);
    const std::string dropped = "message Reading from the Kivo stopped in the middle of a "
                                "line; the incomplete line was dropped: cut o";
    EXPECT_EQ(What(), (Texts{"line before", "cut cut o", "closed -9",
                             "error -9 Reading from the Kivo stopped: status -9", dropped, "open",
                             "line ff", "line after"}));
    EXPECT_FALSE(link->Reopening());
    EXPECT_EQ(link->NumDevices(), 1);
}

TEST_F(Reopen, OnlyTheFirstStopAfterTheProgramOpenedIsAnError) {
    link->OpenConnection(0);
    for (int round = 0; round < 3; ++round) {
        bus->StopsReading(LIBUSB_ERROR_IO);
        ASSERT_TRUE(test::WaitFor([&] { return Raised("open") == round + 1U; })) << round;
    }
    ASSERT_TRUE(WaitForEvents(7));
    test::Pump(20);
    EXPECT_EQ(What(), (Texts{"closed -1", "error -1 Reading from the Kivo stopped: status -1",
                             "open", "closed -1", "open", "closed -1", "open"}));

    // Opened anew by the program, the next stop is told again.
    link->CloseConnection();
    link->OpenConnection(0);
    bus->StopsReading(LIBUSB_ERROR_IO);
    ASSERT_TRUE(WaitForEvents(9));
    EXPECT_EQ(raised[8].what, "error -1 Reading from the Kivo stopped: status -1");
}

TEST_F(Reopen, AttemptsComeLessOftenUpToTheLongestInterval) {
    std::vector<long long> waited; // before each attempt, in milliseconds
    bus->onScan = [&] { waited.push_back(link->ReopenDelay().count()); };
    link->OpenConnection(0);
    bus->openStatus = LIBUSB_ERROR_BUSY; // held by another program for a while
    bus->StopsReading(LIBUSB_ERROR_IO);
    ASSERT_TRUE(test::WaitFor([&] { return waited.size() >= 6; }));
    bus->openStatus = 0;
    ASSERT_TRUE(test::WaitFor([&] { return Raised("open") == 1; }));
    EXPECT_EQ(std::vector<long long>(waited.begin(), waited.begin() + 6),
              (std::vector<long long>{1, 2, 4, 8, 8, 8}));

    // Failing again at once after the reopening, it waits longer still.
    waited.clear();
    bus->StopsReading(LIBUSB_ERROR_IO);
    ASSERT_TRUE(test::WaitFor([&] { return Raised("open") == 2; }));
    EXPECT_EQ(waited.front(), 8);
}

TEST_F(Reopen, ADeviceGoneMeanwhileIsRemovedOnceAndNoLongerTried) {
    struct Case {
        const char* name;
        bool byLook; // a look reports it gone; else the attempt's own scan misses it
    };
    for (const Case& c : {Case{"look", true}, Case{"scan", false}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        raised.clear();
        link->OpenConnection(0);
        if (c.byLook) {
            bus->openStatus = LIBUSB_ERROR_IO; // fails until the look comes
            bus->StopsReading(LIBUSB_ERROR_IO);
            ASSERT_TRUE(test::WaitFor([&] { return Count("Open(0)") >= 2; }));
            bus->Plugged({});
        } else {
            bus->scan.devices = {{1, 6}}; // another one, at another address
            bus->StopsReading(LIBUSB_ERROR_IO);
        }
        ASSERT_TRUE(test::WaitFor([&] { return Raised("remove") == 1; }));
        EXPECT_FALSE(link->Reopening());
        const std::size_t attempts = Count("Scan");
        test::Pump(50);
        EXPECT_EQ(Count("Scan"), attempts);
        EXPECT_FALSE(link->Connected());
        EXPECT_EQ(What(), (Texts{"closed -1", "error -1 Reading from the Kivo stopped: status -1",
                                 "remove"}));
        // A late look listing it still is no new device.
        bus->Plugged({{1, 5}});
        test::Pump(20);
        EXPECT_EQ(raised.size(), 3U);
    }
}

TEST_F(Reopen, ClosingEndsItAndOpeningTriesThatDeviceAtOnce) {
    link->OpenConnection(0);
    bus->openStatus = LIBUSB_ERROR_BUSY;
    bus->StopsReading(LIBUSB_ERROR_IO);
    ASSERT_TRUE(test::WaitFor([&] { return Count("Scan") >= 2; }));

    // The program opens while the link is at it: the device that stopped,
    // not device 0 of the bus.
    bus->scan.devices = {{1, 2}, {1, 5}};
    bus->openStatus = 0;
    link->OpenConnection(0);
    EXPECT_EQ(link->USBStatusLast(), 0);
    EXPECT_TRUE(link->Connected());
    EXPECT_EQ(bus->calls.back(), "Open(1)");

    bus->openStatus = LIBUSB_ERROR_BUSY;
    bus->StopsReading(LIBUSB_ERROR_IO);
    ASSERT_TRUE(test::WaitFor([&] { return Raised("closed -1") == 2; }));
    EXPECT_TRUE(link->Reopening());
    link->CloseConnection();
    EXPECT_FALSE(link->Reopening());
    const std::size_t calls = bus->calls.size();
    test::Pump(50);
    EXPECT_EQ(bus->calls.size(), calls);
}

} // namespace
} // namespace tessaly
