// Serial ports by number. The program speaks of COM1 to COM99; on Linux the
// numbers map to devices in one place: /dev/ttyS<k> is COM<k+1>, /dev/ttyUSB<k>
// COM<33+k>, /dev/ttyACM<k> COM<65+k> (k from 0 to 31), and a user map in the
// settings store names further devices (a /dev/serial/by-id link, a
// pseudo-terminal) or overrides these.
#pragma once

#include "tools/regtools.h"

#include <map>
#include <string>
#include <vector>

namespace tessaly {

inline constexpr int kMinPort = 1;
inline constexpr int kMaxPort = 99;

// Where devices are looked for; tests point these at folders of their own.
struct PortDirectories {
    std::string dev = "/dev";
    std::string sysClassTty = "/sys/class/tty";
    std::string sys = "/sys"; // where a device is looked up by its number
};

class PortNames {
public:
    explicit PortNames(std::map<int, std::string> userMap = {}, PortDirectories dirs = {});

    // The device of port n; empty when the number names none.
    std::string DevicePath(int n) const;
    // Numbers of the ports whose devices are present now, ascending.
    std::vector<int> PresentPorts() const;

    const std::map<int, std::string>& userMap() const { return userMap_; }
    const PortDirectories& directories() const { return dirs_; }

private:
    std::string DefaultPath(int n) const;
    bool Present(int n, const std::string& path) const;

    std::map<int, std::string> userMap_;
    PortDirectories dirs_;
};

// "COM<n>" for every present port, in the order of their numbers.
std::vector<std::string> EnumComDevices(const PortNames& names);

// Reads the user map from values named "COM<n>" (n 1 to 99) holding device
// paths; other names and empty paths are ignored.
std::map<int, std::string> PortMapFromValues(const std::map<std::string, std::string>& values);

// Where the user map is stored: one text value per port, named "COM<n>".
inline constexpr std::string_view kPortsKey = "Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Ports";

// The user map from the settings store; values that are no text are passed
// over, and a store that cannot be read gives an empty map.
std::map<int, std::string> ReadUserPortMap(RegistryBackend& store);

// The program holding `device` by its lock file in one of `lockFolders`
// ("LCK.." and the device's name below /dev with '/' as '_', the toolkit's
// and the usual serial programs' convention): "NAME (process PID)" while that
// process runs; empty when no running process holds it.
std::string PortLockHolder(const std::string& device,
                           const std::vector<std::string>& lockFolders = {"/run/lock", "/var/lock",
                                                                          "/tmp"});

} // namespace tessaly
