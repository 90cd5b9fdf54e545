#include "link/device_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace tessaly {

namespace {

namespace fs = std::filesystem;

// Unix98 pseudo-terminal slaves: majors 136 to 143, fixed by the kernel.
constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kLastPtyMajor = 143;

// The first line of a sysfs attribute, printable ASCII only and short: the
// words of a USB device are the device's own and go into the log and the
// status bar.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    if (!in)
        return {};
    std::string line;
    char c = 0;
    while (line.size() < 96 && in.get(c) && c != '\n')
        if (c >= 0x20 && c < 0x7f)
            line.push_back(c);
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

bool IsFile(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec);
}

std::string Number(unsigned major, unsigned minor) {
    return std::to_string(major) + ":" + std::to_string(minor);
}

// Reads "MAJOR:MINOR" from a sysfs dev attribute.
bool ParseNumber(const std::string& text, unsigned& major, unsigned& minor) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size())
        return false;
    try {
        std::size_t used = 0;
        const unsigned long a = std::stoul(text.substr(0, colon), &used);
        if (used != colon)
            return false;
        const unsigned long b = std::stoul(text.substr(colon + 1), &used);
        if (used != text.size() - colon - 1 || a > 0xfffffU || b > 0xfffffU)
            return false;
        major = static_cast<unsigned>(a);
        minor = static_cast<unsigned>(b);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Fills in what sysfs knows of the device; false when it knows nothing.
bool FromSysfs(DeviceIdentity& id, const std::string& sysRoot) {
    std::error_code ec;
    const fs::path root = fs::canonical(sysRoot, ec);
    if (ec)
        return false;
    const fs::path dir = fs::canonical(root / "dev" / "char" / Number(id.major, id.minor), ec);
    if (ec || !fs::is_directory(dir, ec))
        return false;
    id.ttyName = dir.filename().string();
    unsigned major = 0;
    unsigned minor = 0;
    if (ParseNumber(Attribute(dir / "dev"), major, minor)) {
        id.major = major;
        id.minor = minor;
    }
    // The nearest USB device above the tty is the adapter (further up sit
    // hubs and the root hub); the folder just below it is the interface.
    fs::path below;
    for (fs::path at = dir; at != root && at.has_relative_path() && at != at.parent_path();
         at = at.parent_path()) {
        if (IsFile(at / "idVendor") && IsFile(at / "idProduct")) {
            id.kind = DeviceIdentity::Kind::UsbAdapter;
            id.vendor = Attribute(at / "idVendor");
            id.product = Attribute(at / "idProduct");
            id.serial = Attribute(at / "serial");
            id.maker = Attribute(at / "manufacturer");
            id.model = Attribute(at / "product");
            id.usbPort = at.filename().string();
            if (!below.empty())
                id.interface = Attribute(below / "bInterfaceNumber");
            return true;
        }
        below = at;
    }
    // Only a terminal is a port; a memory or sound device is something else,
    // and a terminal the kernel makes up is no port either.
    const fs::path subsystem = fs::canonical(dir / "subsystem", ec);
    const bool terminal = !ec && subsystem.filename() == "tty";
    const std::string where = dir.lexically_relative(root).generic_string();
    if (terminal && where.rfind("devices/virtual/", 0) == 0)
        id.kind = DeviceIdentity::Kind::SystemTerminal;
    else
        id.kind = terminal ? DeviceIdentity::Kind::BuiltIn : DeviceIdentity::Kind::Other;
    return true;
}

} // namespace

DeviceIdentity IdentifyDeviceNumber(dev_t number, const std::string& path,
                                    const std::string& sysRoot, const std::string& node) {
    DeviceIdentity id;
    id.path = path;
    if (node.empty()) {
        std::error_code ec;
        const fs::path canonical = fs::canonical(path, ec);
        id.node = ec ? path : canonical.string();
    } else {
        id.node = node;
    }
    id.major = ::major(number);
    id.minor = ::minor(number);
    // The system's own terminals by their fixed numbers, whatever sysfs says:
    // /dev/tty, /dev/console, /dev/ptmx (major 5) and the virtual consoles
    // (major 4 below 64).
    const bool systemTerminal = id.major == 5 || (id.major == 4 && id.minor < 64);
    if (FromSysfs(id, sysRoot)) {
        if (systemTerminal)
            id.kind = DeviceIdentity::Kind::SystemTerminal;
        return id;
    }
    if (systemTerminal)
        id.kind = DeviceIdentity::Kind::SystemTerminal;
    else
        id.kind = id.major >= kFirstPtyMajor && id.major <= kLastPtyMajor
                      ? DeviceIdentity::Kind::PseudoTerminal
                      : DeviceIdentity::Kind::Other;
    return id;
}

DeviceIdentity IdentifyDevice(const std::string& path, const std::string& sysRoot) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        DeviceIdentity id;
        id.path = path;
        id.node = path;
        const int error = errno;
        id.kind = error == ENOENT || error == ENOTDIR ? DeviceIdentity::Kind::Missing
                                                      : DeviceIdentity::Kind::NotADevice;
        id.why = std::strerror(error);
        return id;
    }
    if (!S_ISCHR(info.st_mode)) {
        DeviceIdentity id;
        id.path = path;
        std::error_code ec;
        const fs::path node = fs::canonical(path, ec);
        id.node = ec ? path : node.string();
        id.kind = DeviceIdentity::Kind::NotADevice;
        return id;
    }
    return IdentifyDeviceNumber(info.st_rdev, path, sysRoot);
}

std::string DeviceIdentity::Describe() const {
    const std::string number = " (device " + Number(major, minor) + ")";
    switch (kind) {
    case Kind::Missing:
        return "nothing at " + path;
    case Kind::NotADevice:
        return why.empty() ? node + ", which is no device" : path + " (" + why + ")";
    case Kind::PseudoTerminal:
        return "pseudo-terminal " + node + number;
    case Kind::UsbAdapter: {
        std::string text = "USB serial adapter";
        if (!maker.empty())
            text += " " + maker;
        if (!model.empty())
            text += " " + model;
        text += " " + vendor + ":" + product;
        text += serial.empty() ? std::string(" without serial number") : " serial " + serial;
        if (!interface.empty())
            text += " interface " + interface;
        text += " in USB port " + usbPort;
        if (!ttyName.empty())
            text += ", " + ttyName;
        return text + " at " + node;
    }
    case Kind::BuiltIn:
        return "built-in serial port " + ttyName + number + " at " + node;
    case Kind::Other:
        return "device " + node + number;
    case Kind::SystemTerminal:
        return "the system's terminal " + node + number + ", which is no serial port";
    }
    return node;
}

bool DeviceIdentity::SameDevice(const DeviceIdentity& other) const {
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::Missing:
    case Kind::NotADevice:
    case Kind::PseudoTerminal:
    case Kind::SystemTerminal:
        return false;
    case Kind::UsbAdapter:
        if (vendor != other.vendor || product != other.product || interface != other.interface ||
            serial != other.serial)
            return false;
        // Adapters without a serial number are told apart by their socket.
        return !serial.empty() || usbPort == other.usbPort;
    case Kind::BuiltIn:
    case Kind::Other:
        return major == other.major && minor == other.minor;
    }
    return false;
}

} // namespace tessaly
