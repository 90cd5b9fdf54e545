/*
 * Tests that port numbers map to device paths, that only present ports are listed, that a user
 * port map is read from a settings store, and that the holder of a port is found by its lock file.
 * The Ports fixture builds its own dev and sys folders in the temporary directory, hands them to
 * PortNames through PortDirectories, and removes them when it is destroyed. Each PortLock case
 * writes its lock file, if any, into a fresh folder and compares what PortLockHolder says.
 */
#include "link/port_names.h"
#include "tools/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// A /dev and /sys/class/tty of the test's own.
class Ports : public ::testing::Test {
protected:
    Ports() {
        // The process id in the name keeps two test runs at the same time out of each other's
        // folders.
        root = fs::temp_directory_path() / ("ports-" + std::to_string(::getpid()));
        fs::create_directories(root / "dev");
        fs::create_directories(root / "sys");
        dirs = {(root / "dev").string(), (root / "sys").string()};
    }
    ~Ports() override { fs::remove_all(root); }

    // Writes a one-byte file under dev; the listing test finds ttyUSB1 and ttyACM0 with no more
    // than this.
    void Device(const std::string& name) { std::ofstream(root / "dev" / name).put('x'); }
    // Writes the type number and a newline to sys/<name>/type; in the listing test type 4 is
    // listed, while type 0 and a missing file are not.
    void Uart(const std::string& name, int type) {
        fs::create_directories(root / "sys" / name);
        std::ofstream(root / "sys" / name / "type") << type << "\n";
    }

    fs::path root;
    PortDirectories dirs;
};

// Worked ranges: 2 gives ttyS1, 33 gives ttyUSB0, 65 gives ttyACM0. Past 96, or at 0, the path is
// empty. Entries of the map take the place of these.
TEST_F(Ports, NumbersMapToDevicesInOnePlace) {
    const PortNames names({{7, "/dev/pts/3"}, {1, "/dev/serial/by-id/usb-x"}}, dirs);
    EXPECT_EQ(names.DevicePath(1), "/dev/serial/by-id/usb-x"); // the user map wins
    EXPECT_EQ(names.DevicePath(2), dirs.dev + "/ttyS1");
    EXPECT_EQ(names.DevicePath(7), "/dev/pts/3");
    EXPECT_EQ(names.DevicePath(32), dirs.dev + "/ttyS31");
    EXPECT_EQ(names.DevicePath(33), dirs.dev + "/ttyUSB0");
    EXPECT_EQ(names.DevicePath(64), dirs.dev + "/ttyUSB31");
    EXPECT_EQ(names.DevicePath(65), dirs.dev + "/ttyACM0");
    EXPECT_EQ(names.DevicePath(96), dirs.dev + "/ttyACM31");
    EXPECT_EQ(names.DevicePath(97), "");
    EXPECT_EQ(names.DevicePath(0), "");
}

TEST_F(Ports, OnlyPresentDevicesAreListed) {
    Device("ttyS0");
    Uart("ttyS0", 4); // a real UART
    Device("ttyS1");
    Uart("ttyS1", 0); // a placeholder the kernel keeps
    Device("ttyS2");  // no type known: not listed
    Device("ttyUSB1");
    Device("ttyACM0");
    Device("mapped");
    const PortNames names({{99, (root / "dev" / "mapped").string()}, {50, "/nonexistent/tty"}},
                          dirs);
    // COM34 is ttyUSB1 (33 + 1). COM99 is listed because its mapped file exists; COM50 is dropped
    // because its path does not.
    EXPECT_EQ(EnumComDevices(names), (std::vector<std::string>{"COM1", "COM34", "COM65", "COM99"}));
}

TEST(PortMap, ReadFromTheStoreByName) {
    MemoryRegistry store;
    store.Write(kPortsKey, "COM7", RegValue::Text("/dev/pts/4"));
    store.Write(kPortsKey, "com12", RegValue::Text("/dev/serial/by-id/usb-FTDI"));
    store.Write(kPortsKey, "COM100", RegValue::Text("/dev/x"));
    store.Write(kPortsKey, "COM8", RegValue::Integer(3));
    store.Write(kPortsKey, "COM9", RegValue::Text(""));
    store.Write(kPortsKey, "Printer", RegValue::Text("/dev/lp0"));
    // Only text values under names of the form COM<n> are kept, with the letters in any case.
    // COM100, an integer, an empty text and a name that is not a port are all dropped.
    const auto map = ReadUserPortMap(store);
    EXPECT_EQ(map,
              (std::map<int, std::string>{{7, "/dev/pts/4"}, {12, "/dev/serial/by-id/usb-FTDI"}}));
}

TEST_F(Ports, TheSettingsFileListsTheValuesOfAKey) {
    SettingsFile file((root / "registry.conf").string());
    file.Write(kPortsKey, "COM3", RegValue::Text("/dev/pts/9"));
    file.Write("Software\\Other", "COM4", RegValue::Text("/dev/pts/10"));
    // A second object on the same path reads back only what the first one wrote to the file.
    SettingsFile again((root / "registry.conf").string()); // read back from the file
    EXPECT_EQ(ReadUserPortMap(again), (std::map<int, std::string>{{3, "/dev/pts/9"}}));
    EXPECT_TRUE(again.Values("Software\\Missing").empty());
}

} // namespace
} // namespace tessaly

namespace tessaly {
namespace {

// Who holds a port, by the lock file that programs leave beside it.
struct LockCase {
    const char* name;
    const char* device;
    const char* lockFile; // empty: none
    bool running;         // the pid in the file is this process; else one that ended
    const char* program;
    std::string holder; // "" for none; "%" stands for this process's pid
};

class PortLock : public ::testing::TestWithParam<LockCase> {};

TEST_P(PortLock, NamesTheRunningHolderOnly) {
    const LockCase& c = GetParam();
    char folder[] = "/tmp/tessaly-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    if (*c.lockFile != 0) {
        // A process that has ended: a child that exits at once.
        pid_t pid = ::getpid();
        // The child exits at once and waitpid reaps it, so the pid written belongs to a process
        // that has ended.
        if (!c.running) {
            pid = ::fork();
            if (pid == 0)
                ::_exit(0);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        // The lock file holds the pid, the program and the host, one per line.
        std::ofstream(std::string(folder) + "/" + c.lockFile) << pid << "\n"
                                                              << c.program << "\nhost\n";
    }
    std::string expected = c.holder;
    if (const auto at = expected.find('%'); at != std::string::npos)
        expected.replace(at, 1, std::to_string(::getpid()));
    // The first lock folder does not exist, so the lock is looked for in the second. A device path
    // becomes a lock name such as LCK..pts_3. An empty program is named "another program".
    EXPECT_EQ(PortLockHolder(c.device, {"/nonexistent", folder}), expected);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortLock,
    ::testing::Values(
        LockCase{"NoLock", "/dev/ttyUSB0", "", true, "", ""},
        LockCase{"UnderDev", "/dev/ttyUSB0", "LCK..ttyUSB0", true, "minicom",
                 "minicom (process %)"},
        LockCase{"BelowDevPts", "/dev/pts/3", "LCK..pts_3", true, "tessaly", "tessaly (process %)"},
        LockCase{"ElsewhereByPath", "/run/adapters/kivo", "LCK.._run_adapters_kivo", true, "",
                 "another program (process %)"},
        LockCase{"LeftByAnEndedProgram", "/dev/ttyUSB0", "LCK..ttyUSB0", false, "minicom", ""},
        LockCase{"AnotherDevice", "/dev/ttyUSB1", "LCK..ttyUSB0", true, "minicom", ""}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tessaly
