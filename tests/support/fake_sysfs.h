// A sysfs tree of the test's own, in which a pseudo-terminal stands for a
// USB serial adapter or a built-in port: the device number of the terminal
// leads, below dev/char, to a tty folder placed as the kernel places that
// kind of device, with the attributes the program reads. The program's own
// code finds it there as it finds a real device in /sys.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tessaly::test {

struct FakeAdapter {
    std::string vendor = "0403";
    std::string product = "6001";
    std::string serial;           // empty: an adapter without serial number
    std::string usbPort = "1-2";  // the socket
    std::string interface = "00"; // bInterfaceNumber
    std::string ttyName = "ttyUSB0";
    std::string maker = "FTDI";
    std::string model = "FT232R USB UART";
};

class FakeSysfs {
public:
    explicit FakeSysfs(std::filesystem::path root) : root_(std::move(root)) {
        std::filesystem::create_directories(root_ / "dev" / "char");
        std::filesystem::create_directories(root_ / "class" / "tty");
    }

    const std::filesystem::path& root() const { return root_; }

    // The terminal `node` is the adapter `a` from now on.
    void PresentAsUsbAdapter(const std::string& node, const FakeAdapter& a) const {
        const std::filesystem::path usb = root_ / "devices" / "pci0000:00" / "usb1" / a.usbPort;
        const std::filesystem::path iface = usb / (a.usbPort + ":1." + Strip(a.interface));
        const std::filesystem::path tty = iface / a.ttyName / "tty" / a.ttyName;
        std::filesystem::create_directories(tty);
        Write(root_ / "devices" / "pci0000:00" / "usb1" / "idVendor", "1d6b"); // the root hub
        Write(root_ / "devices" / "pci0000:00" / "usb1" / "idProduct", "0002");
        Write(usb / "idVendor", a.vendor);
        Write(usb / "idProduct", a.product);
        if (!a.serial.empty())
            Write(usb / "serial", a.serial);
        Write(usb / "manufacturer", a.maker);
        Write(usb / "product", a.model);
        Write(iface / "bInterfaceNumber", a.interface);
        Write(tty / "dev", "188:" + std::to_string(Counter()++));
        Link(tty / "subsystem", root_ / "class" / "tty");
        Link(NumberLink(node), tty);
    }

    // The terminal `node` is the built-in port `ttyName` with device number
    // `number` ("4:64") from now on.
    void PresentAsBuiltIn(const std::string& node, const std::string& ttyName,
                          const std::string& number) const {
        const std::filesystem::path tty =
            root_ / "devices" / "platform" / "serial8250" / "tty" / ttyName;
        std::filesystem::create_directories(tty);
        Write(tty / "dev", number);
        Link(tty / "subsystem", root_ / "class" / "tty");
        Link(NumberLink(node), tty);
    }

private:
    static std::string Strip(const std::string& text) {
        return text.size() > 1 && text[0] == '0' ? text.substr(1) : text;
    }
    static int& Counter() {
        static int counter = 0;
        return counter;
    }
    static void Write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file) << text << "\n";
    }
    static void Link(const std::filesystem::path& at, const std::filesystem::path& to) {
        std::filesystem::remove(at);
        std::filesystem::create_directory_symlink(to, at);
    }
    std::filesystem::path NumberLink(const std::string& node) const {
        struct stat info {};
        if (::stat(node.c_str(), &info) != 0)
            throw std::runtime_error("no device at " + node);
        return root_ / "dev" / "char" /
               (std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev)));
    }

    std::filesystem::path root_;
};

} // namespace tessaly::test
