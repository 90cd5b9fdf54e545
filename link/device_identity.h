// What a serial device is, beyond the name it was opened by: a USB serial
// adapter (vendor, product, serial number, the USB socket it sits in and its
// interface), a built-in port (its device number), or a pseudo-terminal.
//
// A lost device must only be read again when the same device is back: names
// are handed out again (ttyUSB0 to the next adapter plugged in, /dev/pts/3 to
// the next terminal window), and reading another device's bytes as timing
// records puts foreign times into the table.
//
// The facts come from the device node (its number) and from sysfs, found by
// that number below <sys>/dev/char; tests give a sysfs tree of their own.
#pragma once

#include <sys/types.h>

#include <string>

namespace tessaly {

struct DeviceIdentity {
    enum class Kind {
        Missing,        // nothing at the path
        NotADevice,     // a file, a folder, a FIFO: no character device
        PseudoTerminal, // never comes back: its number is another terminal's later
        UsbAdapter,
        BuiltIn,        // a port of the computer itself (a UART on the board or a card)
        Other,          // a character device sysfs says nothing of
        // A terminal of the system itself (the console, the controlling
        // terminal, the pseudo-terminal multiplexer, the virtual consoles):
        // never a serial port, and each open may give another terminal.
        SystemTerminal,
    };

    Kind kind = Kind::Missing;
    std::string path;     // the path it was found by
    std::string node;     // the device node the path leads to, links followed
    std::string ttyName;  // the kernel's name (ttyUSB0, ttyS0), when sysfs has it
    unsigned major = 0;   // the device number
    unsigned minor = 0;
    // USB adapters only.
    std::string vendor;    // idVendor, four hex digits
    std::string product;   // idProduct
    std::string serial;    // the adapter's serial number; empty when it has none
    std::string usbPort;   // the socket it sits in, as the kernel names it (1-2.4)
    std::string interface; // bInterfaceNumber: which port of a multi-port adapter
    std::string maker;     // the adapter's own words, for the operator
    std::string model;
    std::string why; // why nothing could be looked at there (Missing, NotADevice)

    // One line for the log and the status bar: what the device is and where.
    std::string Describe() const;
    // Whether `other` is this same device again. A pseudo-terminal is never
    // the same again; a USB adapter is the same by its serial number (or,
    // without one, by the socket it sits in) wherever the kernel names it; any
    // other device by its device number.
    bool SameDevice(const DeviceIdentity& other) const;
};

// The device at `path` now. `sysRoot` is where sysfs is mounted.
DeviceIdentity IdentifyDevice(const std::string& path, const std::string& sysRoot = "/sys");

// The device whose node has the number `number`, found by `path`; `node`
// is the node it leads to (found by the caller; empty: from the path).
DeviceIdentity IdentifyDeviceNumber(dev_t number, const std::string& path,
                                    const std::string& sysRoot = "/sys",
                                    const std::string& node = {});

} // namespace tessaly
