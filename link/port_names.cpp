/*
 * Turns port numbers 1 to 99 into device paths and finds which ports are present. DevicePath
 * prefers the user map and otherwise derives the path from the number's family, Present checks
 * that the file exists and, for default ttyS paths, asks the kernel's type file, and PresentPorts
 * walks every number through both. PortMapFromValues and ReadUserPortMap build the user map from
 * the store's text values, and PortLockHolder reads a device's lock file to name the process that
 * holds it.
 */
#include "link/port_names.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>

namespace tessaly {

namespace {

// One run of device names: numbers first to first+31 map to prefix followed by k = n - first.
struct Family {
    const char* prefix;
    int first; // number of k = 0
};
// The runs cover 1–32, 33–64 and 65–96 without overlap; 97 to 99 fall in none and have a path only
// through the user map.
constexpr Family kFamilies[] = {{"ttyS", 1}, {"ttyUSB", 33}, {"ttyACM", 65}};
constexpr int kPerFamily = 32;

// The error_code overload makes an unreadable path count as absent instead of throwing.
bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

} // namespace

PortNames::PortNames(std::map<int, std::string> userMap, PortDirectories dirs)
    : userMap_(std::move(userMap)), dirs_(std::move(dirs)) {}

// Example: n = 34 lies in the ttyUSB run and gives dev + "/ttyUSB1"; a number outside every run
// gives an empty path, which Present treats as absent.
std::string PortNames::DefaultPath(int n) const {
    for (const Family& f : kFamilies)
        if (n >= f.first && n < f.first + kPerFamily)
            return dirs_.dev + "/" + f.prefix + std::to_string(n - f.first);
    return {};
}

std::string PortNames::DevicePath(int n) const {
    if (const auto it = userMap_.find(n); it != userMap_.end())
        return it->second;
    return DefaultPath(n);
}

bool PortNames::Present(int n, const std::string& path) const {
    if (path.empty() || !Exists(path))
        return false;
    // A user-mapped device, or any default number from 33 up, is present once its file exists;
    // only default ttyS paths need the type check below.
    if (userMap_.count(n) != 0 || n >= 33)
        return true;
    // The kernel keeps placeholders /dev/ttyS0 to ttyS31 whether or not a UART
    // is there; only a port whose type is known is real.
    const std::string name = std::filesystem::path(path).filename().string();
    std::ifstream type(dirs_.sysClassTty + "/" + name + "/type");
    int value = 0;
    // A missing or unreadable type file, or type 0, means no UART behind the placeholder.
    return static_cast<bool>(type >> value) && value != 0;
}

std::vector<int> PortNames::PresentPorts() const {
    std::vector<int> ports;
    for (int n = kMinPort; n <= kMaxPort; ++n)
        if (Present(n, DevicePath(n)))
            ports.push_back(n);
    return ports;
}

std::vector<std::string> EnumComDevices(const PortNames& names) {
    std::vector<std::string> list;
    for (int n : names.PresentPorts())
        list.push_back("COM" + std::to_string(n));
    return list;
}

std::map<int, std::string> PortMapFromValues(const std::map<std::string, std::string>& values) {
    std::map<int, std::string> map;
    for (const auto& [name, path] : values) {
        // Only "COM" or "com" is accepted, not mixed case. With both "COM7" and "com7", both map
        // 7, and "com7" is assigned last because uppercase sorts first in the map, so it wins.
        if (name.size() < 4 || (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "com") != 0) ||
            path.empty())
            continue;
        int n = 0;
        const auto [end, ec] = std::from_chars(name.data() + 3, name.data() + name.size(), n);
        // The rest must be digits only and in range: "COM07" maps 7, while "COM7x", "COM+7",
        // "COM0" and "COM-1" are skipped.
        if (ec == std::errc() && end == name.data() + name.size() && n >= kMinPort && n <= kMaxPort)
            map[n] = path;
    }
    return map;
}

std::map<int, std::string> ReadUserPortMap(RegistryBackend& store) {
    std::map<std::string, std::string> texts;
    // A RegistryError while listing gives up the whole map instead of keeping part of it.
    try {
        for (const auto& [name, value] : store.Values(kPortsKey))
            if (value.type == RegType::Text)
                texts[name] = value.text;
    } catch (const RegistryError&) {
        return {};
    }
    return PortMapFromValues(texts);
}

std::string PortLockHolder(const std::string& device, const std::vector<std::string>& lockFolders) {
    // Example: "/dev/serial/by-id/x" becomes "serial_by-id_x", which is then looked up as
    // "/LCK..serial_by-id_x" in each folder.
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    std::replace(name.begin(), name.end(), '/', '_');
    name.insert(0, "/LCK..");
    for (const std::string& folder : lockFolders) {
        std::ifstream in(folder + name);
        if (!in)
            continue;
        long long pid = 0;
        std::string program;
        in >> pid;
        // Skips the single separator between the pid and the program name.
        in.ignore(1);
        std::getline(in, program);
        // Signal 0 only tests that the process exists; EPERM means it exists under another user,
        // so it still counts as holding the port.
        if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM))
            continue; // left behind by a program that ended
        return (program.empty() ? std::string("another program") : program) + " (process " +
               std::to_string(pid) + ")";
    }
    return {};
}

} // namespace tessaly
