// The libusb bus, and the link and main window on it, against USB devices
// that umockdev puts into /sys and /dev. libusb enumerates, opens and claims
// them as real devices; their bulk IN transfers are answered from a list
// replayed by umockdev, which ends with the status the kernel gives the
// transfers of a device being unplugged. Runs under umockdev-wrapper.

// GLib's headers before Qt's, which would take their member "signals" for a keyword.
#include <umockdev.h>

#include "app/form1.h"
#include "app/settings.h"
#include "core/kivo/line_framer.h"
#include "link/usb/libusb_bus.h"
#include "link/usb/libusb_kivo.h"
#include "tests/support/message_box_script.h"
#include "tests/support/qt_wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <dlfcn.h>
#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// One bulk IN transfer as Replay scripts it: the status it completes with and the bytes it
// returns.
struct Urb {
    int status; // as the kernel reports it: 0, or a negative errno
    std::string data;
};

// Turns each byte into two uppercase hex digits, so a carriage return and line feed become 0D0A.
// Reading through unsigned char keeps bytes above 0x7F from going negative.
std::string Hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (const unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X", c);
        out += two;
    }
    return out;
}

// Keeps the low eight bits: Byte(0x1a2b) is 0x2b and Byte(0x1a2b >> 8) is 0x1a. The descriptors
// below put the low byte of each id first.
char Byte(int value) {
    return static_cast<char>(value & 0xFF);
}

// Descriptors of a made-up full-speed device: one configuration, one vendor
// interface with a bulk OUT endpoint and, unless `withBulkIn` is false, a bulk
// IN endpoint 0x81 of 64 bytes.
std::string Descriptors(int vendor, int product, bool withBulkIn) {
    std::string device = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40};
    device += {Byte(vendor), Byte(vendor >> 8), Byte(product), Byte(product >> 8)};
    device += {0x00, 0x01, 0x00, 0x00, 0x00, 0x01};
    const std::string in = {0x07, 0x05, Byte(0x81), 0x02, 0x40, 0x00, 0x00};
    const std::string out = {0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00};
    const std::string endpoints = withBulkIn ? in + out : out;
    // total is the length of the configuration block: the two nine-byte blocks written below plus
    // the endpoints. That is 9 + 9 + 14 = 32 with bulk input and 25 without, stored low byte
    // first.
    const int total = 9 + 9 + static_cast<int>(endpoints.size());
    std::string config = {0x09, 0x02,       Byte(total), Byte(total >> 8), 0x01, 0x01,
                          0x00, Byte(0x80), 0x32};
    // The byte chosen by withBulkIn matches the number of seven-byte endpoint blocks appended, 2
    // or 1.
    config += {0x09, 0x04, 0x00, 0x00, Byte(withBulkIn ? 2 : 1), Byte(0xFF), 0x00, 0x00, 0x00};
    return device + config + endpoints;
}

// Fixture giving each test its own umockdev testbed. Everything the link reports is collected as
// text in events. One framer serves every transfer of a test, so a line split across transfers is
// joined.
class Emulated : public ::testing::Test {
protected:
    void SetUp() override {
        // umockdev's own check wants the library named by its path; the wrapper
        // names it by its file name alone. Whether it is loaded is what counts.
        if (dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD) == nullptr)
            GTEST_SKIP() << "umockdev's preload library is not active: run this program "
                            "under umockdev-wrapper (as the test suite does)";
        testbed = umockdev_testbed_new();
        ASSERT_NE(testbed, nullptr);
    }
    void TearDown() override {
        // A skipped SetUp leaves testbed null, hence the check.
        if (testbed != nullptr)
            g_object_unref(testbed);
    }

    static std::string Node(int bus, int address) {
        char node[32];
        // Zero-padded node path: bus 1 and address 5 give /dev/bus/usb/001/005.
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, address);
        return node;
    }

    // Plugs in a device; returns its sysfs path.
    std::string Plug(int bus, int address, int vendor, int product, bool withBulkIn = true) {
        char head[512];
        // For bus 1 and address 5 the path ends in usb1/1-5.
        const std::string devpath = "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus) +
                                    "/" + std::to_string(bus) + "-" + std::to_string(address);
        // umockdev's record text: P is the path, N the node, E the properties and A the
        // attributes. MINOR is (bus - 1) * 128 + address - 1, which gives 4 for bus 1, address 5
        // and 130 for bus 2, address 3.
        std::snprintf(head, sizeof head,
                      "P: %s\nN: bus/usb/%03d/%03d\nE: DEVNAME=/dev/bus/usb/%03d/%03d\n"
                      "E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: PRODUCT=%x/%x/100\n"
                      "E: TYPE=0/0/0\nE: BUSNUM=%03d\nE: DEVNUM=%03d\nE: MAJOR=189\n"
                      "E: MINOR=%d\nE: SUBSYSTEM=usb\nA: idVendor=%04x\nA: idProduct=%04x\n"
                      "A: busnum=%d\nA: devnum=%d\nA: bConfigurationValue=1\n"
                      "A: bNumConfigurations=1\nA: speed=12\n",
                      devpath.c_str(), bus, address, bus, address, vendor, product, bus, address,
                      (bus - 1) * 128 + address - 1, vendor, product, bus, address);
        // The descriptors go in hex-encoded on an H line.
        const std::string text = std::string(head) +
                                 "H: descriptors=" + Hex(Descriptors(vendor, product, withBulkIn)) +
                                 "\n";
        GError* error = nullptr;
        const bool added = umockdev_testbed_add_from_string(testbed, text.c_str(), &error);
        // A failed add fails the test without stopping it. The GError is freed either way.
        EXPECT_TRUE(added) << (error != nullptr ? error->message : "");
        if (error != nullptr)
            g_error_free(error);
        // Uevent and Unplug take this /sys path, for example
        // /sys/devices/pci0000:00/0000:00:14.0/usb1/1-5.
        return "/sys" + devpath;
    }

    void Uevent(const std::string& syspath, const char* action) {
        umockdev_testbed_uevent(testbed, syspath.c_str(), action);
    }

    void Unplug(const std::string& syspath) {
        // The remove uevent goes out while the device is still in the testbed, and only then is
        // its entry taken away.
        Uevent(syspath, "remove");
        umockdev_testbed_remove_device(testbed, syspath.c_str());
    }

    // What the device's bulk IN endpoint 0x81 gives, transfer by transfer.
    void Replay(int bus, int address, const std::vector<Urb>& urbs) {
        const std::string node = Node(bus, address);
        std::string text = "@DEV " + node + " (usbdevfs)\n";
        // Each script line answers one USBDEVFS_REAPURBNDELAY on the node. 129 is endpoint 0x81,
        // and each Urb supplies its status, byte count and bytes in hex.
        for (const Urb& urb : urbs)
            text += "USBDEVFS_REAPURBNDELAY 0 3 129 " + std::to_string(urb.status) + " 0 64 " +
                    std::to_string(urb.data.size()) + " 0 " + Hex(urb.data) + "\n";
        // The script passes through one file in the temporary directory, which every Replay
        // rewrites before umockdev_testbed_load_ioctl reads it.
        const QString path = QDir::temp().filePath("kivo.ioctl");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
        file.close();
        GError* error = nullptr;
        const bool loaded =
            umockdev_testbed_load_ioctl(testbed, node.c_str(), path.toStdString().c_str(), &error);
        ASSERT_TRUE(loaded) << (error != nullptr ? error->message : "");
    }

    // Scans every 100ms unless told otherwise. One test passes a much longer interval.
    static usb::LibusbBusOptions Options(int vendor, int product = 0,
                                         std::chrono::milliseconds interval = 100ms) {
        usb::LibusbBusOptions options;
        options.vendorId = vendor;
        options.productId = product;
        options.scanInterval = interval;
        options.udevRuleFile = "/usr/lib/udev/rules.d/70-tessaly-kivo.rules";
        return options;
    }

    // Creates a link on a new LibusbBus and records each callback as one entry in events, such as
    // "connect" or "error <code> <text>".
    std::unique_ptr<LibusbKivoUSB> MakeLink(const usb::LibusbBusOptions& options) {
        auto link = std::make_unique<LibusbKivoUSB>(std::make_unique<usb::LibusbBus>(options));
        // The link hands on bytes; the program's framer shows which lines
        // they make, and where the link broke a line off.
        link->OnUSBInput = [this](TKivoUSB*, const std::string& data) {
            // A piece the framer calls a line becomes "line <text>"; any other piece becomes "cut
            // <text>".
            for (const LineFramer::Piece& piece : framer.Feed(data))
                events.push_back((piece.kind == LineFramer::Piece::Kind::Line ? "line " : "cut ") +
                                 piece.text);
        };
        link->OnPnPConnect = [this](TKivoUSB*) { events.emplace_back("connect"); };
        link->OnPnPRemove = [this](TKivoUSB*) { events.emplace_back("remove"); };
        link->OnMessage = [this](TKivoUSB*, const std::string& text) {
            events.push_back("message " + text);
        };
        link->OnError = [this](TKivoUSB*, int code, const std::string& text) {
            events.push_back("error " + std::to_string(code) + " " + text);
        };
        link->OnConnectionClosed = [this](TKivoUSB*) { events.emplace_back("closed"); };
        link->OnConnectionOpen = [this](TKivoUSB*) { events.emplace_back("open"); };
        return link;
    }

    bool WaitForEvents(std::size_t count) {
        // Waits, with a limit of 10000, until at least count entries have arrived. It returns
        // false on time-out, so ASSERT_TRUE stops the test instead of it reading entries that
        // never came.
        return test::WaitFor([&] { return events.size() >= count; }, 10000);
    }

    // Reference from umockdev_testbed_new, released in TearDown.
    UMockdevTestbed* testbed = nullptr;
    std::vector<std::string> events;
    LineFramer framer;
};

using Texts = std::vector<std::string>;

// Three of the four devices have vendor 0xFFFF. Product 0 accepts each of them across both buses,
// product 2 accepts only the one at 1-6, and a vendor no device has finds nothing.
TEST_F(Emulated, AScanFindsTheConfiguredIdsOnly) {
    Plug(1, 5, 0xFFFF, 0x0001);
    Plug(1, 6, 0xFFFF, 0x0002);
    Plug(1, 7, 0x1234, 0x0001);
    Plug(2, 3, 0xFFFF, 0x0001);

    const usb::ScanResult any = usb::LibusbBus(Options(0xFFFF)).Scan();
    EXPECT_EQ(any.status, 0);
    EXPECT_EQ(any.devices, (std::vector<usb::DeviceId>{{1, 5}, {1, 6}, {2, 3}}));
    const usb::ScanResult product = usb::LibusbBus(Options(0xFFFF, 2)).Scan();
    EXPECT_EQ(product.devices, (std::vector<usb::DeviceId>{{1, 6}}));
    EXPECT_TRUE(usb::LibusbBus(Options(0xABCD)).Scan().devices.empty());
}

TEST_F(Emulated, TheDevicesLinesReachOnUSBInputUntilItIsUnplugged) {
    Plug(1, 5, 0xFFFF, 0x0001);
    Plug(1, 9, 0x1234, 0x0001); // another maker's device is left alone
    // The second and third transfers split one record, which the framer joins. The third transfer
    // also begins a record that never ends. -ESHUTDOWN then ends reading, as an unplug would.
    Replay(1, 5,
           {{0, " 0012  0M 12:34:56.7890 00\r\n"},
            {0, " 0013  1M 12:35:0"},
            {0, "0.1230 00\r\n 0014  2M 12:3"},
            {-ESHUTDOWN, ""}});
    auto link = MakeLink(Options(0xFFFF));
    // Init scans; only the device of vendor 0xFFFF is counted.
    link->Init();
    EXPECT_EQ(link->NumDevices(), 1);
    EXPECT_EQ(link->USBStatusLast(), 0);
    link->OpenConnection(0);
    ASSERT_EQ(link->USBStatusLast(), 0) << link->USBStatusLastAsString();
    EXPECT_EQ(link->USBStatusLastAsString(), "Success");
    EXPECT_EQ(link->DriverInfoAPIVersionAsString().rfind("libusb 1.0.", 0), 0U);
    EXPECT_EQ(link->DriverInfoDriverVersionAsString().rfind("usbfs, Linux ", 0), 0U);

    // Five entries: two lines, the unfinished piece as cut, the removal, and the message quoting
    // the dropped piece.
    ASSERT_TRUE(WaitForEvents(5)) << events.size();
    EXPECT_EQ(events, (Texts{"line  0012  0M 12:34:56.7890 00", "line  0013  1M 12:35:00.1230 00",
                             "cut  0014  2M 12:3", "remove",
                             "message The Kivo was removed in the middle of a line; the "
                             "incomplete line was dropped:  0014  2M 12:3"}));
    // After the shutdown status the link counts no device, although the testbed keeps the entry
    // until the Unplug below.
    EXPECT_FALSE(link->Connected());
    EXPECT_EQ(link->NumDevices(), 0);

    // The system takes the device away a little later: nothing more is said.
    Unplug("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-5");
    // Pumping for 400 gives any report of the later removal time to arrive; the count must stay at
    // five.
    test::Pump(400);
    EXPECT_EQ(events.size(), 5U);
}

TEST_F(Emulated, PluggingInAndUnpluggingAreReported) {
    auto link = MakeLink(Options(0xFFFF));
    link->Init();
    EXPECT_EQ(link->NumDevices(), 0);
    // With nothing plugged in, Init leaves LIBUSB_ERROR_NO_DEVICE and a text naming the vendor id.
    EXPECT_EQ(link->USBStatusLast(), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_NE(link->USBStatusLastAsString().find("no USB device with vendor id 0xffff"),
              std::string::npos)
        << link->USBStatusLastAsString();

    const std::string kivo = Plug(1, 5, 0xFFFF, 0x0001);
    // The add uevent announces the device. connect must follow with a count of 1, and after
    // Unplug, remove with a count of 0.
    Uevent(kivo, "add");
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(events, Texts{"connect"});
    EXPECT_EQ(link->NumDevices(), 1);

    Unplug(kivo);
    ASSERT_TRUE(WaitForEvents(2));
    EXPECT_EQ(events, (Texts{"connect", "remove"}));
    EXPECT_EQ(link->NumDevices(), 0);
}

TEST_F(Emulated, ADevicePluggedInLaterIsReadAndRidesOutASingleTransferError) {
    auto link = MakeLink(Options(0xFFFF));
    const std::string kivo = Plug(1, 7, 0xFFFF, 0x0001);
    // One -EPROTO between two good transfers is ridden out, so "second" still arrives. The five in
    // a row that follow end the reading.
    std::vector<Urb> urbs = {{0, "first\r\n"}, {-EPROTO, ""}, {0, "second\r\n"}};
    for (int i = 0; i < 5; ++i)
        urbs.push_back({-EPROTO, ""}); // a device that keeps failing
    Replay(1, 7, urbs);
    Uevent(kivo, "add");
    ASSERT_TRUE(WaitForEvents(1));
    link->OpenConnection(0);
    ASSERT_EQ(link->USBStatusLast(), 0) << link->USBStatusLastAsString();
    ASSERT_TRUE(WaitForEvents(5));
    // Only the first five entries are compared, because the link may reopen the still attached
    // device and add more.
    EXPECT_EQ(Texts(events.begin(), events.begin() + 5),
              (Texts{"connect", "line first", "line second", "closed",
                     "error -1 Reading from the Kivo stopped: Input/Output Error"}));
    EXPECT_EQ(link->NumDevices(), 1); // still plugged in
}

TEST_F(Emulated, ClosingWhileTheDeviceSendsKeepsWholeLinesAndReleasesIt) {
    Plug(1, 5, 0xFFFF, 0x0001);
    Replay(1, 5, {{0, "again\r\n"}}); // replayed over and over
    auto link = MakeLink(Options(0xFFFF));
    link->OpenConnection(0);
    ASSERT_EQ(link->USBStatusLast(), 0);
    ASSERT_TRUE(WaitForEvents(3));
    // Closed while transfers are still coming in.
    link->CloseConnection();
    EXPECT_FALSE(link->Connected());
    // Lets entries already under way arrive. Each must be a whole line, with no cut piece, closed
    // entry or error.
    test::Pump(100);
    const std::size_t lines = events.size();
    for (const std::string& e : events)
        EXPECT_EQ(e, "line again");
    // A further pause must add nothing, showing that reading stopped at the close.
    test::Pump(300);
    EXPECT_EQ(events.size(), lines); // nothing after the close
    // A second open succeeding shows that the close released the device.
    link->OpenConnection(0);         // and it can be opened again
    EXPECT_EQ(link->USBStatusLast(), 0) << link->USBStatusLastAsString();
}

TEST_F(Emulated, LibusbHotplugReportsWithoutWaitingForTheNextLook) {
    // Looks so rare that only libusb's own report can bring the news in time.
    auto link = MakeLink(Options(0xFFFF, 0, std::chrono::hours(1)));
    const std::string kivo = Plug(1, 5, 0xFFFF, 0x0001);
    Uevent(kivo, "add");
    ASSERT_TRUE(WaitForEvents(1)) << "libusb reported no hotplug event from umockdev's uevent";
    EXPECT_EQ(events, Texts{"connect"});
}

TEST_F(Emulated, ADeviceWithoutBulkInputCannotBeOpened) {
    // false leaves out the bulk IN endpoint.
    Plug(1, 5, 0xFFFF, 0x0001, false);
    auto link = MakeLink(Options(0xFFFF));
    link->OpenConnection(0);
    EXPECT_EQ(link->USBStatusLast(), LIBUSB_ERROR_NOT_SUPPORTED);
    EXPECT_NE(link->USBStatusLastAsString().find("has no bulk input"), std::string::npos);
    EXPECT_FALSE(link->Connected());
}

TEST_F(Emulated, OpeningWithNoDeviceSaysWhichIdsItLookedFor) {
    // The only device has another vendor, so nothing matches. The text names both ids that were
    // looked for, the product as 0x0042.
    Plug(1, 5, 0x1234, 0x0001);
    auto link = MakeLink(Options(0xFFFF, 0x0042));
    link->OpenConnection(0);
    EXPECT_EQ(link->USBStatusLast(), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_NE(link->USBStatusLastAsString().find("vendor id 0xffff and product id 0x0042"),
              std::string::npos)
        << link->USBStatusLastAsString();
}

// The whole road: the main window opens the emulated device at start-up,
// places its records, and tells the operator when it is unplugged.
TEST_F(Emulated, TheMainWindowReadsTheDeviceAndSeesItGo) {
    Plug(1, 5, 0xFFFF, 0x0001);
    // Two records, then -ENODEV, which the window must report as a surprise removal.
    Replay(1, 5,
           {{0, " 0012  0M 12:34:56.7890 00\r\n"},
            {0, " 0013  1M 12:35:00.1230 00\r\n"},
            {-ENODEV, ""}});
    {
        // Settings the window reads when it is created, written in their own scope so the
        // TRegTools object is gone before the window exists.
        TRegTools regs;
        regs.WriteInteger(kSettingsKey, "Com Port", 0);
        regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
        regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
    }
    // The window builds its USB link through this factory: a libusb link for vendor 0xFFFF and any
    // product. The factory is cleared at the end so it does not carry over into later tests.
    TForm1::SetUsbFactory([] { return MakeLibusbKivoUSB(0xFFFF, 0); });
    // Collects in boxes.shown each message box the window shows.
    test::MessageBoxScript boxes;
    auto form = std::make_unique<TForm1>();
    form->FormCreate(form.get());
    // Panel 7 names the libusb API version and the usbfs driver as soon as FormCreate returns.
    EXPECT_EQ(form->PanelText(7).rfind("Kivo on USB API:libusb 1.0.", 0), 0U) << form->PanelText(7);
    EXPECT_NE(form->PanelText(7).find(" Driver Version:usbfs, Linux "), std::string::npos);

    // The removal comes after both records in the replay, so waiting for its message box also
    // waits for the records.
    ASSERT_TRUE(test::WaitFor([&] { return !boxes.shown.empty(); }, 10000));
    // Each record's time lands in the window's backup book; the second record's number 0013 reads
    // there as 13.
    EXPECT_EQ(form->Backup->book().textAt(1, 1, 1), "12:34:56.7890");
    EXPECT_EQ(form->Backup->book().textAt(1, 2, 2), "12:35:00.1230");
    EXPECT_EQ(form->Backup->book().textAt(2, 2, 2), "13");
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Surprise removal of Kivo!");
    EXPECT_EQ(boxes.shown[0].caption, "Kivo USB removed");
    EXPECT_EQ(form->PanelText(7), "Kivo USB removed");
    // The window is destroyed before the factory is cleared.
    form.reset();
    TForm1::SetUsbFactory(nullptr);
}

// Product id 0 matches the Kivo and another device of its maker: unplugging
// and plugging in the other one leaves the Kivo's reading alone.
TEST_F(Emulated, AnotherDeviceOfTheSameIdsComesAndGoesWhileTheKivoIsRead) {
    // Vendor 0xFFFF with product 0 matches both devices; only the device at 1-5 gets a replay.
    Plug(1, 5, 0xFFFF, 0x0001);
    const std::string other = Plug(1, 6, 0xFFFF, 0x0002);
    Replay(1, 5, {{0, "kivo\r\n"}}); // replayed over and over
    auto link = MakeLink(Options(0xFFFF));
    link->Init();
    // Both are counted, and index 0 opens the device at 1-5, whose replay yields kivo lines.
    ASSERT_EQ(link->NumDevices(), 2);
    link->OpenConnection(0);
    ASSERT_EQ(link->USBStatusLast(), 0) << link->USBStatusLastAsString();
    ASSERT_TRUE(WaitForEvents(1));

    Unplug(other);
    // Once the other device is gone the count drops to 1, and three more lines must still arrive.
    ASSERT_TRUE(test::WaitFor([&] { return link->NumDevices() == 1; }, 10000));
    const std::size_t seen = events.size();
    ASSERT_TRUE(WaitForEvents(seen + 3)); // still read afterwards
    // A third device of the same vendor on bus 2 brings the count back to 2.
    const std::string third = Plug(2, 3, 0xFFFF, 0x0003);
    Uevent(third, "add");
    ASSERT_TRUE(test::WaitFor([&] { return link->NumDevices() == 2; }, 10000));
    ASSERT_TRUE(WaitForEvents(events.size() + 3));
    // While the Kivo is read, the other devices coming and going must add no connect, remove or
    // closed entry.
    for (const std::string& e : events)
        EXPECT_EQ(e, "line kivo"); // no removal, no arrival, no stop
    EXPECT_TRUE(link->Connected());
}

// umockdev replays a device's transfers from the start at every open: each
// reopening reads the record again and then fails again, as a device with a
// flaky cable would.
TEST_F(Emulated, ReadingThatKeepsFailingIsReopenedWhileTheDeviceIsAttached) {
    Plug(1, 7, 0xFFFF, 0x0001);
    std::vector<Urb> failing = {{0, " 0012  0M 12:34:56.7890 00\r\n"}};
    for (int i = 0; i < 5; ++i)
        failing.push_back({-EPROTO, ""});
    Replay(1, 7, failing);
    auto link = MakeLink(Options(0xFFFF));
    link->OpenConnection(0);
    ASSERT_EQ(link->USBStatusLast(), 0) << link->USBStatusLastAsString();
    // The first OpenConnection adds no "open" entry, so three of them mean the link reopened the
    // device three times by itself.
    const auto opens = [&] { return std::count(events.begin(), events.end(), "open"); };
    ASSERT_TRUE(test::WaitFor([&] { return opens() >= 3; }, 10000));
    const std::string line = "line  0012  0M 12:34:56.7890 00";
    const std::string error = "error -1 Reading from the Kivo stopped: Input/Output Error";
    // Each opening replays the script from the start: the record, then failures that end reading
    // with closed. The error is reported only at the first stop; later stops show just closed
    // before the next open.
    EXPECT_EQ(Texts(events.begin(), events.begin() + 9),
              (Texts{line, "closed", error, "open", line, "closed", "open", line, "closed"}));
    EXPECT_EQ(std::count(events.begin(), events.end(), error), 1);
    // The device stays counted throughout.
    EXPECT_EQ(link->NumDevices(), 1);
}

TEST_F(Emulated, AKivoPluggedInAgainAtANewAddressIsReportedAndReadAgain) {
    const std::string first = Plug(1, 5, 0xFFFF, 0x0001);
    Replay(1, 5, {{0, "at five\r\n"}, {-ENODEV, ""}});
    auto link = MakeLink(Options(0xFFFF));
    // These handlers replace the fixture's: a removal closes the link, and an arrival reopens
    // index 0 and records its status as "opened <status>".
    link->OnPnPRemove = [&](TKivoUSB* sender) {
        events.emplace_back("remove");
        sender->CloseConnection(); // as the window does
    };
    link->OnPnPConnect = [&](TKivoUSB* sender) {
        events.emplace_back("connect");
        sender->OpenConnection(0);
        events.push_back("opened " + std::to_string(sender->USBStatusLast()));
    };
    link->OpenConnection(0);
    // The two entries are the line at five and the removal that -ENODEV brings.
    ASSERT_TRUE(WaitForEvents(2));
    Unplug(first);
    // The device leaves 1-5 and comes back at 1-8 with its own replay, announced by the add
    // uevent.
    const std::string again = Plug(1, 8, 0xFFFF, 0x0001);
    Replay(1, 8, {{0, "at eight\r\n"}});
    Uevent(again, "add");
    // The last entry being the line from the new address shows that the reopen on connect worked.
    ASSERT_TRUE(
        test::WaitFor([&] { return !events.empty() && events.back() == "line at eight"; }, 10000));
    EXPECT_EQ(Texts(events.begin(), events.begin() + 5),
              (Texts{"line at five", "remove", "connect", "opened 0", "line at eight"}));
    EXPECT_TRUE(link->Connected());
}

} // namespace
} // namespace tessaly
