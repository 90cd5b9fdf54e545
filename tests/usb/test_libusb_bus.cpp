// The libusb bus without a device: its worker's requests and shutdown, its
// texts for the operator, and the udev rule built with it.
#include "link/usb/libusb_bus.h"

#include <gtest/gtest.h>

#include <libusb.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tessaly::usb {
namespace {

// Counts every callback the bus makes. With no device of the configured vendor present, the test
// expects the count to stay at zero.
class NoEvents : public BusEvents {
public:
    void Received(std::uint64_t, std::string) override { ++reports; }
    void Ended(std::uint64_t, int) override { ++reports; }
    void Present(std::vector<DeviceId>) override { ++reports; }
    int reports = 0;
};

// Builds bus options for one vendor id and, when given, a product id. StatusText is expected to
// name the udev rule path set here.
LibusbBusOptions Options(int vendor, int product = 0) {
    LibusbBusOptions options;
    options.vendorId = vendor;
    options.productId = product;
    options.udevRuleFile = "/usr/lib/udev/rules.d/70-tessaly-kivo.rules";
    return options;
}

// No device has this vendor id; the bus runs as it would with none plugged in.
constexpr int kNobody = 0xFFFE;

// Three rounds show that the worker answers request after request. Scan finds nothing, Open of
// index 0 fails with LIBUSB_ERROR_NO_DEVICE and connection 0, and Close with nothing open is
// accepted.
TEST(LibusbBus, RequestsRunOnItsWorkerAndItStopsCleanly) {
    NoEvents events;
    auto bus = std::make_unique<LibusbBus>(Options(kNobody));
    EXPECT_EQ(bus->Start(events).devices.size(), 0U);
    for (int i = 0; i < 3; ++i) {
        const ScanResult scan = bus->Scan();
        EXPECT_EQ(scan.status, 0);
        EXPECT_TRUE(scan.devices.empty());
        const OpenResult open = bus->Open(0);
        EXPECT_EQ(open.status, LIBUSB_ERROR_NO_DEVICE);
        EXPECT_EQ(open.connection, 0U);
        bus->Close(); // nothing open: allowed
    }
    // The bus is destroyed here, before the count is checked, so any report sent during shutdown
    // would show up in events.reports.
    bus.reset();
    EXPECT_EQ(events.reports, 0);
}

TEST(LibusbBus, APermissionFailureNamesTheUdevRuleAndTheId) {
    const std::string text = LibusbBus(Options(0x1a2b)).StatusText(LIBUSB_ERROR_ACCESS);
    // rfind with position 0 can only match at the start, so this checks that the text begins with
    // libusb's own message.
    EXPECT_EQ(text.rfind(libusb_strerror(LIBUSB_ERROR_ACCESS), 0), 0U) << text;
    EXPECT_NE(text.find("/usr/lib/udev/rules.d/70-tessaly-kivo.rules"), std::string::npos);
    EXPECT_NE(text.find("vendor id 0x1a2b"), std::string::npos);
    // The vendor id appears as 0x1a2b in the prose and as the four lowercase hex digits 1a2b
    // inside the suggested rule.
    EXPECT_NE(text.find("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1a2b\", TAG+=\"uaccess\""),
              std::string::npos)
        << text;
}

TEST(LibusbBus, StatusTextsAreLibusbsWithAHintWhereOneHelps) {
    const LibusbBus bus(Options(0xFFFF, 0x0007));
    // Status 0 and LIBUSB_ERROR_IO get libusb's message unchanged. The missing-device and busy
    // cases carry extra text, with the product id padded to four hex digits as 0x0007.
    EXPECT_EQ(bus.StatusText(0), libusb_strerror(0));
    EXPECT_EQ(bus.StatusText(LIBUSB_ERROR_IO), libusb_strerror(LIBUSB_ERROR_IO));
    EXPECT_NE(bus.StatusText(LIBUSB_ERROR_NO_DEVICE)
                  .find("no USB device with vendor id 0xffff and product id 0x0007"),
              std::string::npos);
    EXPECT_NE(bus.StatusText(LIBUSB_ERROR_BUSY).find("Another program"), std::string::npos);
}

TEST(LibusbBus, VersionsNameLibusbAndTheKernelDriver) {
    const LibusbBus bus(Options(kNobody));
    const libusb_version* v = libusb_get_version();
    // The expected text is built from libusb_get_version as major.minor.micro.
    EXPECT_EQ(bus.ApiVersion(), "libusb " + std::to_string(v->major) + "." +
                                    std::to_string(v->minor) + "." + std::to_string(v->micro));
    EXPECT_EQ(bus.DriverVersion().rfind("usbfs, Linux ", 0), 0U) << bus.DriverVersion();
}

TEST(UdevRule, GivesTheLoggedInUserTheConfiguredVendor) {
    std::ifstream in(UDEV_RULE_FILE);
    ASSERT_TRUE(in) << UDEV_RULE_FILE;
    std::string rules;
    // Empty lines and lines starting with # are skipped, so the rule file must hold exactly this
    // one rule line.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            rules += line + "\n";
    EXPECT_EQ(rules, std::string("SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", "
                                 "ATTR{idVendor}==\"") +
                         UDEV_VENDOR_ID + "\", TAG+=\"uaccess\"\n");
}

} // namespace
} // namespace tessaly::usb
