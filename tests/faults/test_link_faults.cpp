// The device's link breaking in the middle of the data, with the real main
// window and its real event loop: a serial adapter pulled out mid-telegram and
// put back (a pseudo-terminal behind a link the port map names, so that the
// "same" adapter comes back on a new terminal), and the USB device unplugged
// mid-line and plugged in again. A sysfs tree of the test's own presents each
// terminal as a USB serial adapter, which is how the program knows it for the
// same adapter. Every record that arrived whole before the
// break and after the return is placed, in order; a cut one never becomes a
// record.
#include "link/usb/libusb_kivo.h"
#include "tests/dialogs/program.h"
#include "tests/faults/faults_support.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/pty_pair.h"
#include "tools/regional.h"
#include "tools/sound.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <libusb.h>

#include <filesystem>
#include <thread>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::Expected;
using test::Shown;

std::vector<Shown> TableRecords(const TForm1& form) {
    return test::DetectionList(form.Backup->book().sheetAt(kDetectionListSheet));
}

std::vector<std::string> TableTimes(const TForm1& form) {
    return test::ChannelZeroTimes(form.Backup->book().sheetAt(kChannelTableSheet));
}

std::vector<std::string> TimesOf(const std::vector<int>& records) {
    std::vector<std::string> times;
    times.reserve(records.size());
    for (int i : records)
        times.push_back(test::RecordTimeText(i));
    return times;
}

// ---------------------------------------------------------------- serial adapter

struct SerialCut {
    const char* name;
    int arrived; // bytes of telegram 6 that arrive before the adapter goes
};

void PrintTo(const SerialCut& c, std::ostream* os) {
    *os << c.name;
}

class SerialAdapterLost : public ::testing::TestWithParam<SerialCut> {
protected:
    void SetUp() override {
        SetRegional({".", ":"});
        ASSERT_TRUE(dir.isValid());
        formerBeeps = SetBeepPlayer([this](int type) { beeps.push_back(type); });
        adapter = dir.filePath("adapter").toStdString();
        sys = std::make_unique<test::FakeSysfs>(fs::path(dir.path().toStdString()) / "sys");
        sys->PresentAsUsbAdapter(first->slavePath(), Kivo("1-2", "ttyUSB0"));
        PointAdapterAt(*first);
    }

    // The Kivo's adapter, in a socket and under a name of the kernel's.
    static test::FakeAdapter Kivo(const std::string& usbPort, const std::string& ttyName,
                                  const std::string& serial = "KV2040") {
        test::FakeAdapter a;
        a.serial = serial;
        a.usbPort = usbPort;
        a.ttyName = ttyName;
        return a;
    }

    // The adapter is pulled out, its device link goes with it, and the
    // window waits for it.
    void PullOut(TForm1& form) {
        first->closeMaster();
        fs::remove(adapter);
        ASSERT_TRUE(test::WaitFor([&] { return form.SerialReader->Reopening(); }));
    }

    test::ProgramOptions Options() const {
        test::ProgramOptions options;
        options.comPort = 9;
        options.ports = {{9, adapter}};
        options.sysRoot = sys->root().string();
        return options;
    }
    void TearDown() override {
        program.reset();
        SetBeepPlayer(std::move(formerBeeps));
    }

    // Where the adapter's stable name leads, as a device link does.
    void PointAdapterAt(const test::PtyPair& pty) const {
        const std::string next = adapter + ".next";
        fs::create_symlink(pty.slavePath(), next);
        fs::rename(next, adapter);
    }

    QTemporaryDir dir;
    std::string adapter;
    std::unique_ptr<test::FakeSysfs> sys;
    std::unique_ptr<test::PtyPair> first = std::make_unique<test::PtyPair>();
    test::MessageBoxScript boxes;
    std::vector<int> beeps;
    BeepPlayer formerBeeps;
    std::unique_ptr<test::Program> program;
};

TEST_P(SerialAdapterLost, IsReportedAndWhenItComesBackEveryWholeTelegramIsPlaced) {
    program = std::make_unique<test::Program>(Options());
    TForm1& form = *program->form;
    form.FillInterfaceList();
    ASSERT_TRUE(form.SerialReader->ok());
    EXPECT_EQ(form.PanelText(7), "Kivo on Com 9");

    first->write(test::SerialTelegrams(1, 5));
    ASSERT_TRUE(test::WaitFor([&] { return form.Table.DataRow == 6; }));
    // Part of telegram 6, read by the program before the adapter goes.
    first->write(test::SerialTelegram(6).substr(0, static_cast<std::size_t>(GetParam().arrived)));
    test::Pump(150);
    first->closeMaster();
    fs::remove(adapter); // the device link goes with the adapter

    // The loss is shown in the status bar, in warning colours, with one beep;
    // the port is closed; no box.
    ASSERT_TRUE(test::WaitFor([&] { return !form.SerialReader->ok(); }));
    EXPECT_EQ(form.PanelText(7),
              "Connection to serial port " + adapter + " lost; reconnecting when it is back");
    EXPECT_TRUE(form.LinkLost());
    EXPECT_TRUE(form.Panel(7)->property("linkLost").toBool());
    EXPECT_EQ(beeps.size(), 1U);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(TableRecords(form), test::ExpectedRange(1, 5));
    // While the device is away, nothing is opened and nothing is logged
    // every second.
    test::Pump(2500);
    EXPECT_FALSE(form.SerialReader->ok());
    EXPECT_TRUE(boxes.shown.empty());

    // The adapter comes back, under another name of the kernel's and in
    // another socket; its link names it again: the program opens it by
    // itself within a second or so, and says so with a beep.
    test::PtyPair second;
    sys->PresentAsUsbAdapter(second.slavePath(), Kivo("1-3", "ttyUSB1"));
    PointAdapterAt(second);
    ASSERT_TRUE(test::WaitFor([&] { return form.SerialReader->ok(); }, 5000));
    EXPECT_EQ(form.PanelText(7), "Kivo on Com 9");
    EXPECT_FALSE(form.LinkLost());
    EXPECT_FALSE(form.Panel(7)->property("linkLost").toBool());
    EXPECT_EQ(beeps.size(), 2U);

    // Telegrams after the return, the first in two pieces.
    const std::string after = test::SerialTelegrams(7, 11);
    second.write(after.substr(0, 10));
    test::Pump(50);
    second.write(after.substr(10));
    test::WaitFor([&] { return form.Table.DataRow >= 11; }, 3000);
    test::Pump(100);

    const std::vector<int> placed = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11};
    EXPECT_EQ(TableRecords(form), Expected(placed));
    EXPECT_EQ(TableTimes(form), TimesOf(placed));
    EXPECT_EQ(form.Table.DataRow, 11);
    EXPECT_TRUE(boxes.shown.empty());
}

// The operator chooses another interface while the port is lost: the lost
// port is no longer waited for, and coming back it is not opened.
TEST_F(SerialAdapterLost, AnotherChoiceStopsTheWaiting) {
    program = std::make_unique<test::Program>(Options());
    TForm1& form = *program->form;
    form.FillInterfaceList();
    ASSERT_TRUE(form.SerialReader->ok());
    ASSERT_NO_FATAL_FAILURE(PullOut(form));

    TInterface& dialog = program->interfaceDialog();
    test::WhileShown(
        dialog,
        [&] {
            test::Choose(dialog.ComPortCB, 0); // USB
            dialog.OK->click();
        },
        [&] { form.Interface1->trigger(); });
    EXPECT_FALSE(form.SerialReader->Reopening());
    test::PtyPair second;
    sys->PresentAsUsbAdapter(second.slavePath(), Kivo("1-2", "ttyUSB0"));
    PointAdapterAt(second);
    test::Pump(1500);
    EXPECT_FALSE(form.SerialReader->ok());
}

// The interface dialog opened while the port is lost shows that port, and
// OK alone does not give it up: the adapter is still waited for and read
// when it comes back.
TEST_F(SerialAdapterLost, OKInTheInterfaceDialogKeepsWaiting) {
    program = std::make_unique<test::Program>(Options());
    TForm1& form = *program->form;
    form.Autosave1->setChecked(false);
    form.Autosave1Click(nullptr);
    form.FillInterfaceList();
    ASSERT_TRUE(form.SerialReader->ok());
    ASSERT_NO_FATAL_FAILURE(PullOut(form));

    TInterface& dialog = program->interfaceDialog();
    std::string shown;
    test::WhileShown(
        dialog,
        [&] {
            shown = dialog.ComPortCB->currentText().toStdString();
            dialog.OK->click();
        },
        [&] { form.Interface1->trigger(); });
    EXPECT_EQ(shown, "COM9");
    EXPECT_TRUE(form.SerialReader->Reopening());
    EXPECT_TRUE(form.LinkLost());
    EXPECT_FALSE(program->usb->open) << "switched to USB";

    test::PtyPair second;
    sys->PresentAsUsbAdapter(second.slavePath(), Kivo("1-3", "ttyUSB1"));
    PointAdapterAt(second);
    ASSERT_TRUE(test::WaitFor([&] { return form.SerialReader->ok(); }, 5000));
    second.write(test::SerialTelegrams(1, 2));
    ASSERT_TRUE(test::WaitFor([&] { return form.Table.DataRow == 3; }));
}

// Another adapter plugged in where the Kivo's was, and taking its name: its
// bytes are never placed, the status bar says what is there, and the
// operator who chooses the port again in the interface dialog reads it.
TEST_F(SerialAdapterLost, AnotherAdapterAtItsNameIsNotReadUntilChosen) {
    program = std::make_unique<test::Program>(Options());
    TForm1& form = *program->form;
    form.Autosave1->setChecked(false); // no Save as while the test waits
    form.Autosave1Click(nullptr);
    form.FillInterfaceList();
    ASSERT_TRUE(form.SerialReader->ok());
    first->write(test::SerialTelegrams(1, 3));
    ASSERT_TRUE(test::WaitFor([&] { return form.Table.DataRow == 4; }));
    ASSERT_NO_FATAL_FAILURE(PullOut(form));

    test::PtyPair other;
    sys->PresentAsUsbAdapter(other.slavePath(), Kivo("1-2", "ttyUSB0", "GPS0815"));
    PointAdapterAt(other);
    other.write(test::SerialTelegrams(500, 503));
    ASSERT_TRUE(test::WaitFor(
        [&] { return form.PanelText(7).find("another device") != std::string::npos; }));
    EXPECT_EQ(form.PanelText(7),
              "Serial port " + adapter +
                  " now leads to another device, which is not read: USB serial adapter FTDI "
                  "FT232R USB UART 0403:6001 serial GPS0815 interface 00 in USB port 1-2, "
                  "ttyUSB0 at " +
                  other.slavePath() + ". Choose it in Options > Interface to read it.");
    EXPECT_TRUE(form.LinkLost());
    test::Pump(2500);
    EXPECT_FALSE(form.SerialReader->ok());
    EXPECT_EQ(TableRecords(form), test::ExpectedRange(1, 3));
    EXPECT_TRUE(boxes.shown.empty());

    // The operator chooses COM9 again: now it is read.
    TInterface& dialog = program->interfaceDialog();
    test::WhileShown(
        dialog,
        [&] {
            const int com9 = dialog.ComPortCB->findText("COM9");
            ASSERT_GE(com9, 0);
            test::Choose(dialog.ComPortCB, com9);
            dialog.OK->click();
        },
        [&] { form.Interface1->trigger(); });
    ASSERT_TRUE(form.SerialReader->ok());
    EXPECT_EQ(form.PanelText(7), "Kivo on Com 9");
    ASSERT_TRUE(test::WaitFor([&] { return form.Table.DataRow == 8; }));
    std::vector<test::Shown> expected = test::ExpectedRange(1, 3);
    for (const test::Shown& s : test::ExpectedRange(500, 503))
        expected.push_back(s);
    EXPECT_EQ(TableRecords(form), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, SerialAdapterLost,
    ::testing::Values(SerialCut{"BetweenTelegrams", 0}, SerialCut{"AfterTheFirstByte", 1},
                      SerialCut{"AfterThreeBytes", 3}, SerialCut{"MidTelegram", 14},
                      SerialCut{"BeforeTheCarriageReturn", 26}),
    [](const ::testing::TestParamInfo<SerialCut>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- USB device

// A USB bus with one device whose transfers the test plays. Its reports come
// from a thread of their own, as the libusb bus's do; the link below the
// window is the program's own.
class PlayedBus : public usb::UsbBus {
public:
    usb::ScanResult Start(usb::BusEvents& e) override {
        events_ = &e;
        return {0, present_};
    }
    usb::ScanResult Scan() override { return {0, present_}; }
    usb::OpenResult Open(int index) override {
        if (index < 0 || index >= static_cast<int>(present_.size()))
            return {LIBUSB_ERROR_NO_DEVICE, 0, {}};
        ++connection_;
        reading_ = true;
        ++opened;
        return {0, connection_, present_[static_cast<std::size_t>(index)]};
    }
    void Close() override {
        if (reading_) {
            reading_ = false;
            events_->Ended(connection_, 0);
        }
    }
    std::string StatusText(int status) const override { return "status " + std::to_string(status); }
    std::string ApiVersion() const override { return "played"; }
    std::string DriverVersion() const override { return "bus"; }

    // What the device does.
    void Transfer(const std::string& bytes) {
        FromDevice([&] { events_->Received(connection_, bytes); });
    }
    void Unplug() {
        FromDevice([&] {
            reading_ = false;
            events_->Ended(connection_, LIBUSB_ERROR_NO_DEVICE);
            present_.clear();
            events_->Present(present_);
        });
    }
    void PlugIn(usb::DeviceId device) {
        FromDevice([&] {
            present_ = {device};
            events_->Present(present_);
        });
    }

    int opened = 0;

private:
    static void FromDevice(const std::function<void()>& report) { std::thread(report).join(); }

    usb::BusEvents* events_ = nullptr;
    std::vector<usb::DeviceId> present_ = {{1, 5}};
    std::uint64_t connection_ = 0;
    bool reading_ = false;
};

struct UsbCut {
    const char* name;
    std::string arrived;     // what of line 3 arrives before the unplug
    bool placed;             // whether line 3 counts as whole
    std::string resentFirst; // what the device sends first after coming back
};

void PrintTo(const UsbCut& c, std::ostream* os) {
    *os << c.name;
}

class UsbDeviceUnplugged : public ::testing::TestWithParam<UsbCut> {
protected:
    void SetUp() override {
        SetRegional({".", ":"});
        formerBeeps = SetBeepPlayer([](int) {});
        formerStore = SetUserRegistry(std::make_shared<MemoryRegistry>());
        TRegTools regs;
        regs.WriteInteger(kSettingsKey, "Com Port", 0);
        regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
        regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
        regs.WriteInteger(kSettingsKey, "Autosave Enable", 0);
        TForm1::SetPortNamesFactory([] {
            return PortNames({}, PortDirectories{"/nonexistent", "/nonexistent"});
        });
        TForm1::SetUsbFactory([this] {
            auto played = std::make_unique<PlayedBus>();
            bus = played.get();
            return std::make_unique<LibusbKivoUSB>(std::move(played));
        });
        form = std::make_unique<TForm1>();
        form->FormCreate(form.get());
    }
    void TearDown() override {
        form.reset();
        TForm1::SetUsbFactory(nullptr);
        TForm1::SetPortNamesFactory(nullptr);
        SetUserRegistry(formerStore);
        SetBeepPlayer(std::move(formerBeeps));
    }

    bool ShownBox(const std::string& caption, const std::string& text) const {
        return std::any_of(boxes.shown.begin(), boxes.shown.end(), [&](const test::ShownBox& b) {
            return b.caption == caption && b.text == text;
        });
    }

    test::MessageBoxScript boxes;
    BeepPlayer formerBeeps;
    std::shared_ptr<RegistryBackend> formerStore;
    PlayedBus* bus = nullptr;
    std::unique_ptr<TForm1> form;
};

TEST_P(UsbDeviceUnplugged, MidLinePlacesEveryWholeLineAndPluggingInAgainResumes) {
    ASSERT_NE(bus, nullptr);
    ASSERT_EQ(bus->opened, 1);
    EXPECT_EQ(form->PanelText(7), "Kivo on USB API:played Driver Version:bus");

    bus->Transfer(test::UsbLine(1) + test::UsbLine(2).substr(0, 7));
    bus->Transfer(test::UsbLine(2).substr(7) + GetParam().arrived);
    bus->Unplug();
    ASSERT_TRUE(
        test::WaitFor([&] { return ShownBox("Kivo USB removed", "Surprise removal of Kivo!"); }));
    test::Pump(50);
    EXPECT_EQ(form->PanelText(7), "Kivo USB removed");
    std::vector<int> placed = {1, 2};
    if (GetParam().placed)
        placed.push_back(3);
    EXPECT_EQ(TableRecords(*form), Expected(placed));
    // The dropped rest of a line is told once the operator is free of the
    // removal box.
    const bool cutOff = !GetParam().placed && !GetParam().arrived.empty();
    const auto toldCutOff = [&] {
        return ShownBox("Message from Kivo USB",
                        "The Kivo was removed in the middle of a line; the incomplete line was "
                        "dropped: " +
                            GetParam().arrived);
    };
    if (cutOff) {
        EXPECT_TRUE(test::WaitFor(toldCutOff, 3000));
    } else {
        test::Pump(600);
        EXPECT_FALSE(toldCutOff());
    }

    // Plugged in again (with a new address): the window opens it by itself.
    boxes.shown.clear();
    bus->PlugIn({1, 6});
    ASSERT_TRUE(test::WaitFor([&] { return bus->opened == 2; }));
    test::Pump(20);
    EXPECT_EQ(form->PanelText(7), "Kivo on USB API:played Driver Version:bus");

    const std::string after = GetParam().resentFirst + test::UsbLine(4) + test::UsbLine(5);
    bus->Transfer(after.substr(0, after.size() / 2));
    bus->Transfer(after.substr(after.size() / 2));
    test::WaitFor([&] { return form->Table.DataRow >= static_cast<int>(placed.size()) + 3; }, 3000);
    test::Pump(50);
    placed.push_back(4);
    placed.push_back(5);
    EXPECT_EQ(TableRecords(*form), Expected(placed));
    EXPECT_EQ(TableTimes(*form), TimesOf(placed));
    EXPECT_EQ(form->Table.DataRow, static_cast<int>(placed.size()) + 1);
    // Only a rest of a line sent again is told about, as a line the program rejects.
    EXPECT_EQ(boxes.shown.empty(), GetParam().resentFirst.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, UsbDeviceUnplugged,
    ::testing::Values(UsbCut{"BetweenLines", "", false, ""},
                      UsbCut{"MidLine", test::RecordText(3).substr(0, 14), false, ""},
                      UsbCut{"MidLineAndTheRestSentAgain", test::RecordText(3).substr(0, 14), false,
                             test::UsbLine(3).substr(14)},
                      UsbCut{"TheWholeTextWithoutItsLineEnd", test::RecordText(3), false, ""},
                      UsbCut{"TheTextAndItsCarriageReturn", test::RecordText(3) + "\r", true, ""}),
    [](const ::testing::TestParamInfo<UsbCut>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tessaly
