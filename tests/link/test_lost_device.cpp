// A lost serial device is read again only when the same device is back at the
// port's path: the real reader on real pseudo-terminals, which a sysfs tree of
// the test's own presents as USB adapters or built-in ports.
#include "core/kivo/record_road.h"
#include "link/device_identity.h"
#include "link/nv_com_thread.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"
#include "tests/support/serial_records.h"
#include "tools/sound.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

std::string Telegram(int start) {
    char line[32];
    std::snprintf(line, sizeof line, " %04d  1M 12:34:56.7890 00\r", start);
    return line;
}

// How the device that goes and the one that comes are seen.
using Presenter = std::function<void(const test::FakeSysfs&, const std::string& node)>;

Presenter Usb(test::FakeAdapter adapter) {
    return [adapter](const test::FakeSysfs& sys, const std::string& node) {
        sys.PresentAsUsbAdapter(node, adapter);
    };
}

test::FakeAdapter Adapter(std::string serial, std::string usbPort, std::string ttyName) {
    test::FakeAdapter a;
    a.serial = std::move(serial);
    a.usbPort = std::move(usbPort);
    a.ttyName = std::move(ttyName);
    return a;
}

Presenter BuiltIn(std::string ttyName, std::string number) {
    return [ttyName, number](const test::FakeSysfs& sys, const std::string& node) {
        sys.PresentAsBuiltIn(node, ttyName, number);
    };
}

// A pseudo-terminal: sysfs knows nothing of it.
void Plain(const test::FakeSysfs&, const std::string&) {}

struct Return {
    const char* name;
    Presenter lost;
    Presenter comes;
    bool resumes;
    const char* told; // what the reader tells of the device it does not read
};

void PrintTo(const Return& r, std::ostream* os) {
    *os << r.name;
}

class LostDevice : public ::testing::TestWithParam<Return> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        formerBeeper = SetBeepPlayer([](int) {});
        link = dir.filePath("kivo").toStdString();
        sys = std::make_unique<test::FakeSysfs>(fs::path(dir.path().toStdString()) / "sys");
        PortDirectories dirs;
        dirs.sys = sys->root().string();
        reader = std::make_unique<TNVComThread>(nullptr, PortNames({{9, link}}, dirs));
        test::OnRecords(*reader, [this](TNVComThread*, char, int start, int, char, int,
                                        const char*) { records.push_back(start); });
        reader->OnPortForeign = [this](TNVComThread*, const DeviceIdentity& found) {
            told.push_back(found);
        };
        reader->OnLog = [this](std::string_view line) { log.emplace_back(line); };
        reader->setPort(9);
    }
    void TearDown() override {
        reader.reset();
        SetBeepPlayer(std::move(formerBeeper));
    }

    // Where the port's path leads, as a device link does.
    void PointAt(const test::PtyPair& pty) const {
        const std::string next = link + ".next";
        fs::create_symlink(pty.slavePath(), next);
        fs::rename(next, link);
    }

    QTemporaryDir dir;
    std::string link;
    std::unique_ptr<test::FakeSysfs> sys;
    std::unique_ptr<TNVComThread> reader;
    std::vector<int> records;
    std::vector<DeviceIdentity> told;
    std::vector<std::string> log;
    BeepPlayer formerBeeper;
};

TEST_P(LostDevice, IsReadAgainOnlyWhenTheSameDeviceIsBack) {
    test::PtyPair first;
    GetParam().lost(*sys, first.slavePath());
    PointAt(first);
    reader->OpenPort();
    ASSERT_TRUE(reader->ok());
    first.write(Telegram(1));
    ASSERT_TRUE(test::WaitFor([&] { return records.size() == 1; }));

    first.closeMaster();
    fs::remove(link);
    ASSERT_TRUE(test::WaitFor([&] { return reader->Reopening(); }));

    test::PtyPair second;
    GetParam().comes(*sys, second.slavePath());
    PointAt(second);
    second.write(Telegram(2));

    if (GetParam().resumes) {
        ASSERT_TRUE(test::WaitFor([&] { return reader->ok(); }, 5000));
        ASSERT_TRUE(test::WaitFor([&] { return records.size() == 2; }));
        EXPECT_EQ(records, (std::vector<int>{1, 2}));
        EXPECT_TRUE(told.empty());
        return;
    }
    // Three looks at the path, and nothing read.
    test::Pump(3 * TNVComThread::kReopenIntervalMs + 500);
    EXPECT_FALSE(reader->ok());
    EXPECT_TRUE(reader->Reopening());
    EXPECT_EQ(records, std::vector<int>{1});
    ASSERT_EQ(told.size(), 1U) << "told once, not at every look";
    EXPECT_NE(told[0].Describe().find(GetParam().told), std::string::npos) << told[0].Describe();
    // The device that is there keeps its bytes: nothing took them.
    EXPECT_EQ(second.unread(), Telegram(2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostDevice,
    ::testing::Values(
        Return{"TheSameAdapterUnderANewName", Usb(Adapter("KV01", "1-2", "ttyUSB0")),
               Usb(Adapter("KV01", "1-4", "ttyUSB1")), true, ""},
        Return{"AnotherAdapterAtTheSameName", Usb(Adapter("KV01", "1-2", "ttyUSB0")),
               Usb(Adapter("OTHER7", "1-2", "ttyUSB0")), false, "serial OTHER7"},
        Return{"AnAdapterWithoutSerialNumberInItsSocket", Usb(Adapter("", "1-2", "ttyUSB0")),
               Usb(Adapter("", "1-2", "ttyUSB3")), true, ""},
        Return{"AnAdapterWithoutSerialNumberInAnotherSocket", Usb(Adapter("", "1-2", "ttyUSB0")),
               Usb(Adapter("", "1-3", "ttyUSB0")), false, "without serial number"},
        Return{"ARecycledPseudoTerminal", Plain, Plain, false, "pseudo-terminal"},
        Return{"TheBuiltInPortBack", BuiltIn("ttyS0", "4:64"), BuiltIn("ttyS0", "4:64"), true, ""},
        Return{"AnotherBuiltInPort", BuiltIn("ttyS0", "4:64"), BuiltIn("ttyS1", "4:65"), false,
               "built-in serial port ttyS1"},
        Return{"AnAdapterWhereAPortWas", BuiltIn("ttyS0", "4:64"),
               Usb(Adapter("KV01", "1-2", "ttyUSB0")), false, "USB serial adapter"}),
    [](const ::testing::TestParamInfo<Return>& info) { return std::string(info.param.name); });

// Another device first, then the lost one: the reader keeps waiting for its
// own and takes it when it comes; the log names each device.
TEST_F(LostDevice, WaitsPastAnotherDeviceForItsOwn) {
    test::PtyPair first;
    sys->PresentAsUsbAdapter(first.slavePath(), Adapter("KV01", "1-2", "ttyUSB0"));
    PointAt(first);
    reader->OpenPort();
    ASSERT_TRUE(reader->ok());
    EXPECT_EQ(reader->Device().kind, DeviceIdentity::Kind::UsbAdapter);
    first.closeMaster();
    fs::remove(link);
    ASSERT_TRUE(test::WaitFor([&] { return reader->Reopening(); }));

    test::PtyPair other;
    sys->PresentAsUsbAdapter(other.slavePath(), Adapter("OTHER7", "1-2", "ttyUSB0"));
    PointAt(other);
    ASSERT_TRUE(test::WaitFor([&] { return told.size() == 1; }));
    other.write(Telegram(50));

    // The foreign adapter goes: the reader says nothing is there.
    fs::remove(link);
    ASSERT_TRUE(test::WaitFor([&] { return told.size() == 2; }));
    EXPECT_EQ(told[1].kind, DeviceIdentity::Kind::Missing);

    test::PtyPair back;
    sys->PresentAsUsbAdapter(back.slavePath(), Adapter("KV01", "1-5", "ttyUSB2"));
    PointAt(back);
    back.write(Telegram(2));
    ASSERT_TRUE(test::WaitFor([&] { return records.size() == 1; }, 5000));
    EXPECT_EQ(records, std::vector<int>{2});
    EXPECT_TRUE(reader->ok());

    const auto logged = [&](const std::string& part) {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(logged("Serial port COM9 open: " + link +
                       " is USB serial adapter FTDI FT232R USB "
                       "UART 0403:6001 serial KV01 interface 00 in USB port 1-2, ttyUSB0 at " +
                       first.slavePath()));
    EXPECT_TRUE(logged("leads to another device, not read: USB serial adapter FTDI FT232R USB UART "
                       "0403:6001 serial OTHER7"));
    EXPECT_TRUE(logged("Serial device back: COM9 " + link +
                       " is USB serial adapter FTDI FT232R "
                       "USB UART 0403:6001 serial KV01 interface 00 in USB port 1-5, ttyUSB2"));
}

// A telegram cut by the loss is dropped, and the capture shows the break, so
// that a replay of it drops the same telegram and places the same records.
TEST_F(LostDevice, TheCaptureShowsWhereATelegramWasCut) {
    const std::string capture = dir.filePath("serial.capture").toStdString();
    reader->setDebugFile(capture);
    test::PtyPair first;
    sys->PresentAsUsbAdapter(first.slavePath(), Adapter("KV01", "1-2", "ttyUSB0"));
    PointAt(first);
    reader->OpenPort();
    ASSERT_TRUE(reader->ok());
    first.write(Telegram(1) + Telegram(2).substr(0, 12));
    ASSERT_TRUE(test::WaitFor([&] { return records.size() == 1; }));
    test::Pump(100); // the half telegram is read too
    first.closeMaster();
    fs::remove(link);
    ASSERT_TRUE(test::WaitFor([&] { return reader->Reopening(); }));

    test::PtyPair back;
    sys->PresentAsUsbAdapter(back.slavePath(), Adapter("KV01", "1-3", "ttyUSB1"));
    PointAt(back);
    ASSERT_TRUE(test::WaitFor([&] { return reader->ok(); }));
    back.write(Telegram(2).substr(12) + Telegram(3));
    ASSERT_TRUE(test::WaitFor([&] { return records.size() == 2; }));
    test::Pump(100);
    EXPECT_EQ(records, (std::vector<int>{1, 3}));
    reader->setDebugFile({}); // closed: everything is in the file

    std::ifstream in(capture, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(bytes.find(TNVComThread::kBreakByte), std::string::npos);
    RecordRoad replay;
    std::vector<int> replayed;
    replay.OnRecord = [&](const BackupRecord& r, const char*) {
        replayed.push_back(r.StartNumber);
    };
    replay.Feed(bytes);
    EXPECT_EQ(replayed, records);
}

// The system's own terminals are never read as a serial port: the
// pseudo-terminal multiplexer (each open another terminal) and the
// controlling terminal (the operator's typing).
TEST_F(LostDevice, TheSystemsOwnTerminalsAreNoPort) {
    for (const char* path : {"/dev/ptmx", "/dev/tty"}) {
        const DeviceIdentity id = IdentifyDevice(path);
        if (id.kind == DeviceIdentity::Kind::Missing)
            continue;
        EXPECT_EQ(id.kind, DeviceIdentity::Kind::SystemTerminal) << path << ": " << id.Describe();
        EXPECT_FALSE(id.SameDevice(IdentifyDevice(path))) << path;
        fs::remove(link);
        fs::create_symlink(path, link);
        EXPECT_ANY_THROW(reader->OpenPort()) << path;
        EXPECT_FALSE(reader->ok()) << path;
        EXPECT_NE(reader->OpenFailure().find("which is no serial port"), std::string::npos)
            << reader->OpenFailure();
    }
}

// What the kernel itself says, without a sysfs of the test's: a terminal is a
// pseudo-terminal, a file no device, a missing path nothing.
TEST(DeviceIdentityOfTheSystem, TellsTheKindsApart) {
    test::PtyPair pty;
    const DeviceIdentity terminal = IdentifyDevice(pty.slavePath());
    EXPECT_EQ(terminal.kind, DeviceIdentity::Kind::PseudoTerminal);
    EXPECT_FALSE(terminal.SameDevice(IdentifyDevice(pty.slavePath())))
        << "a pseudo-terminal is never taken for the same device again";

    QTemporaryDir dir;
    const std::string file = dir.filePath("plain").toStdString();
    std::ofstream(file) << "x";
    EXPECT_EQ(IdentifyDevice(file).kind, DeviceIdentity::Kind::NotADevice);
    EXPECT_EQ(IdentifyDevice(dir.filePath("none").toStdString()).kind,
              DeviceIdentity::Kind::Missing);
    // /dev/null is a character device but no terminal.
    const DeviceIdentity null = IdentifyDevice("/dev/null");
    EXPECT_EQ(null.kind, DeviceIdentity::Kind::Other);
    EXPECT_TRUE(null.SameDevice(IdentifyDevice("/dev/null")));
}

// Words from the device go to the log and the status bar: only printable
// characters, and not without end.
TEST(DeviceIdentityOfTheSystem, AnAdaptersOwnWordsAreCleaned) {
    QTemporaryDir dir;
    test::FakeSysfs sys(fs::path(dir.path().toStdString()) / "sys");
    test::PtyPair pty;
    test::FakeAdapter a = Adapter("KV\x1b[2J01", "1-2", "ttyUSB0");
    a.model = std::string(500, 'M');
    sys.PresentAsUsbAdapter(pty.slavePath(), a);
    const DeviceIdentity id = IdentifyDevice(pty.slavePath(), sys.root().string());
    EXPECT_EQ(id.kind, DeviceIdentity::Kind::UsbAdapter);
    EXPECT_EQ(id.serial, "KV[2J01");
    EXPECT_LE(id.model.size(), 96U);
}

} // namespace
} // namespace tessaly
