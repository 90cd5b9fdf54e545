// How the main window drives the USB link: opening at start-up, after the
// operator chose USB and when a device is plugged in; removal, messages and
// errors of the link; closing. The link is a scripted double; message boxes
// and beeps are recorded.
#include "app/form1.h"
#include "app/settings.h"
#include "tests/support/message_box_script.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_kivo_usb.h"
#include "tools/sound.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <functional>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using test::ScriptedKivoUSB;
using Calls = std::vector<std::string>;

// The double, with a hook that sees the stored "Com Port" when the
// connection is closed, and an optional failure of Init.
class HookedUsb : public ScriptedKivoUSB {
public:
    std::function<void()> onClose;
    bool initThrows = false;
    void Init() override {
        ScriptedKivoUSB::Init();
        if (initThrows)
            throw std::runtime_error("the link broke");
    }
    void CloseConnection() override {
        if (onClose)
            onClose();
        ScriptedKivoUSB::CloseConnection();
    }
};

class UsbHandling : public ::testing::Test {
protected:
    void SetUp() override {
        formerBeeps = SetBeepPlayer([this](int type) { beeps.push_back(type); });
    }
    void TearDown() override {
        form.reset();
        TForm1::SetUsbFactory(nullptr);
        TForm1::SetPortNamesFactory(nullptr);
        SetBeepPlayer(std::move(formerBeeps));
    }

    // Starts the window with "Com Port" = comPort; `script` sets up the link
    // double before the start-up uses it. COM3 is a pseudo-terminal.
    void Start(int comPort, const std::function<void(HookedUsb&)>& script = {}) {
        TRegTools regs;
        regs.WriteInteger(kSettingsKey, "Com Port", comPort);
        regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
        regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
        TForm1::SetPortNamesFactory([path = pty.slavePath()] {
            return PortNames({{3, path}}, {"/nonexistent", "/nonexistent"});
        });
        if (!factory)
            factory = [this, script] {
                auto made = std::make_unique<HookedUsb>();
                if (script)
                    script(*made);
                usb = made.get();
                return made;
            };
        TForm1::SetUsbFactory(factory);
        form = std::make_unique<TForm1>();
        form->FormCreate(form.get());
    }

    int StoredComPort() {
        TRegTools regs;
        return regs.ReadInteger(kSettingsKey, "Com Port", -99);
    }

    std::string Connected() const { return "Kivo on USB API:1.0.26 Driver Version:usbfs"; }

    test::PtyPair pty;
    test::MessageBoxScript boxes;
    std::vector<int> beeps;
    BeepPlayer formerBeeps;
    std::function<std::unique_ptr<TKivoUSB>()> factory;
    HookedUsb* usb = nullptr;
    std::unique_ptr<TForm1> form;
};

TEST_F(UsbHandling, StartUpOpensTheChosenLinkAndBindsItsEvents) {
    Start(0);
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(usb->calls, (Calls{"Init", "NumDevices", "OpenConnection(0)"}));
    EXPECT_EQ(form->PanelText(7), Connected());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(usb->OnPnPConnect && usb->OnPnPRemove && usb->OnMessage && usb->OnError &&
                usb->OnUSBInput);
    // Reading that stopped and was reopened by the link itself.
    EXPECT_TRUE(usb->OnConnectionOpen && usb->OnConnectionClosed);
    EXPECT_FALSE(usb->OnSendComplete);
    usb->send(" 0012  0M 12:34:56.7890 00\r\n");
    EXPECT_EQ(form->Backup->book().textAt(1, 1, 1), "12:34:56.7890");
}

TEST_F(UsbHandling, StartUpWithoutADeviceSaysSoAndPluggingInConnects) {
    Start(0, [](HookedUsb& u) { u.devices = 0; });
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Error Opening Kivo USB Port");
    EXPECT_EQ(boxes.shown[0].caption, "Kivo on USB");
    EXPECT_EQ(boxes.shown[0].flags, mb::Ok);
    EXPECT_EQ(form->PanelText(7), "No Interface open");
    EXPECT_EQ(usb->calls, (Calls{"Init", "NumDevices"}));

    usb->calls.clear();
    usb->plugIn();
    EXPECT_EQ(beeps, std::vector<int>{beep::Default});
    EXPECT_EQ(usb->calls, Calls{"OpenConnection(0)"}); // neither Init nor NumDevices
    EXPECT_EQ(form->PanelText(7), Connected());
    EXPECT_EQ(boxes.shown.size(), 1U);
}

TEST_F(UsbHandling, StartUpOpenFailureShowsTheLinksStatusText) {
    Start(0, [](HookedUsb& u) {
        u.openStatus = -3;
        u.statusText = "Access denied (insufficient permissions)";
    });
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Access denied (insufficient permissions)");
    EXPECT_EQ(boxes.shown[0].caption, "Error Opening Kivo USB Port");
    EXPECT_EQ(form->PanelText(7), "Error Opening Kivo USB Port");
}

TEST_F(UsbHandling, WithASerialPortChosenTheLinkIsBoundButNotOpened) {
    Start(3);
    ASSERT_NE(usb, nullptr);
    EXPECT_TRUE(usb->calls.empty());
    EXPECT_TRUE(usb->OnPnPConnect);
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
    const std::string serialPanel = form->PanelText(7);

    usb->plugIn();
    EXPECT_EQ(beeps, std::vector<int>{beep::Default});
    EXPECT_TRUE(usb->calls.empty());

    usb->unplug(); // beeps and closes the idle connection; nothing shown
    EXPECT_EQ(beeps, (std::vector<int>{beep::Default, beep::Exclamation}));
    EXPECT_EQ(usb->calls, Calls{"CloseConnection"});
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(form->PanelText(7), serialPanel);

    // Closing the program keeps the serial port as the choice; USB is left alone.
    usb->calls.clear();
    form->FormClose(form.get());
    EXPECT_EQ(StoredComPort(), 3);
    EXPECT_TRUE(usb->calls.empty());
}

TEST_F(UsbHandling, UnplugWhileUsbIsChosenTellsTheOperator) {
    Start(0);
    usb->calls.clear();
    usb->unplug();
    EXPECT_EQ(beeps, std::vector<int>{beep::Exclamation});
    EXPECT_EQ(usb->calls, Calls{"CloseConnection"});
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Surprise removal of Kivo!");
    EXPECT_EQ(boxes.shown[0].caption, "Kivo USB removed");
    EXPECT_EQ(form->PanelText(7), "Kivo USB removed");

    usb->plugIn(); // plugged in again: reconnected without the operator
    EXPECT_EQ(form->PanelText(7), Connected());
    EXPECT_EQ(usb->calls.back(), "OpenConnection(0)");
}

TEST_F(UsbHandling, AFailedOpenOnPlugInShowsTheStatusNumber) {
    Start(0, [](HookedUsb& u) { u.devices = 0; });
    boxes.shown.clear();
    usb->openStatus = -4;
    usb->statusText = "not shown here";
    usb->plugIn();
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "-4");
    EXPECT_EQ(boxes.shown[0].caption, "Error Opening Kivo USB Port");
    EXPECT_EQ(form->PanelText(7), "Error Opening Kivo USB Port");
}

TEST_F(UsbHandling, MessagesAndErrorsOfTheLinkAreShown) {
    Start(0);
    usb->message("Battery low");
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Battery low");
    EXPECT_EQ(boxes.shown[0].caption, "Message from Kivo USB");

    usb->error(1234, "Reading stopped");
    ASSERT_EQ(boxes.shown.size(), 2U);
    EXPECT_EQ(boxes.shown[1].caption, "Error");
    // The locale's form of the time of day; the tests run in the C locale.
    EXPECT_TRUE(std::regex_match(
        boxes.shown[1].text, std::regex("Reading stopped Time:[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
        << boxes.shown[1].text;
    EXPECT_EQ(boxes.shown[1].text.find("1234"), std::string::npos);

    form->Messages[msg::TimeLabel] = " um ";
    usb->error(1, "E");
    EXPECT_EQ(boxes.shown[2].text.rfind("E um ", 0), 0U) << boxes.shown[2].text;
}

TEST_F(UsbHandling, AReplacedConnectedTextIsUsedAtTheNextConnection) {
    Start(0);
    form->Messages[msg::KivoOnUsb] = "Kivo an USB";
    EXPECT_EQ(form->PanelText(7), Connected()); // nothing changes until then
    usb->unplug();
    usb->plugIn();
    EXPECT_EQ(form->PanelText(7), "Kivo an USB API:1.0.26 Driver Version:usbfs");
}

TEST_F(UsbHandling, ChoosingUsbInTheDialogClosesThenReopens) {
    Start(-1);
    bool usbChosen = false;
    form->UsbChosenQuery = [&] { return usbChosen; };
    EXPECT_TRUE(usb->calls.empty());

    // The dialog chose USB, and no device is there.
    usbChosen = true;
    usb->devices = 0;
    usb->statusText = "No Kivo found";
    form->CloseUsbForNewChoice();
    EXPECT_EQ(usb->calls, Calls{"NumDevices"}); // no device: nothing to close
    form->OpenUsbChosen();
    EXPECT_EQ(usb->calls, (Calls{"NumDevices", "Init", "NumDevices"}));
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "No Kivo found");
    EXPECT_EQ(boxes.shown[0].caption, "Error Opening Kivo USB Port");
    EXPECT_EQ(form->PanelText(7), "Error Opening Kivo USB Port");

    // Chosen again with a device: closed although USB stays the choice, then opened.
    usb->devices = 1;
    usb->calls.clear();
    form->CloseUsbForNewChoice();
    form->OpenUsbChosen();
    EXPECT_EQ(usb->calls,
              (Calls{"NumDevices", "CloseConnection", "Init", "NumDevices", "OpenConnection(0)"}));
    EXPECT_EQ(form->PanelText(7), Connected());

    // An open failure shows the status text.
    usb->openStatus = -6;
    usb->statusText = "Resource busy";
    form->CloseUsbForNewChoice();
    form->OpenUsbChosen();
    EXPECT_EQ(boxes.shown.back().text, "Resource busy");
    EXPECT_EQ(form->PanelText(7), "Error Opening Kivo USB Port");
}

TEST_F(UsbHandling, ClosingTheProgramStoresUsbBeforeClosingTheLink) {
    Start(0);
    form->UsbChosenQuery = [] { return true; }; // item 0 of the interface list
    {
        TRegTools regs;
        regs.WriteInteger(kSettingsKey, "Com Port", 7); // changed behind the window's back
    }
    int storedAtClose = -99;
    usb->onClose = [&] { storedAtClose = StoredComPort(); };
    usb->calls.clear();
    form->FormClose(form.get());
    EXPECT_EQ(storedAtClose, 0);
    EXPECT_EQ(StoredComPort(), 0);
    EXPECT_EQ(usb->calls, (Calls{"NumDevices", "CloseConnection"}));
}

TEST_F(UsbHandling, ClosingWithoutADeviceLeavesTheStoredChoice) {
    Start(0, [](HookedUsb& u) { u.devices = 0; });
    form->UsbChosenQuery = [] { return true; };
    {
        TRegTools regs;
        regs.WriteInteger(kSettingsKey, "Com Port", 7);
    }
    usb->calls.clear();
    form->FormClose(form.get());
    EXPECT_EQ(StoredComPort(), 7);
    EXPECT_EQ(usb->calls, Calls{"NumDevices"});
}

TEST_F(UsbHandling, WithoutALinkOneMessageAndNothingElseHappensOnUsb) {
    factory = [] { return std::unique_ptr<TKivoUSB>(); };
    Start(-1);
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Could not start the Kivo USB link");
    EXPECT_EQ(boxes.shown[0].caption, "USB Port open error");
    EXPECT_EQ(form->UsbControl, nullptr);
    EXPECT_EQ(form->PanelText(7), "No Interface open");

    form->UsbChosenQuery = [] { return true; };
    form->CloseUsbForNewChoice();
    form->OpenUsbChosen();
    EXPECT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(form->PanelText(7), "No Interface open");
    form->FormClose(form.get());
    EXPECT_EQ(StoredComPort(), -1); // no "Com Port" written for USB
}

TEST_F(UsbHandling, AFactoryThatThrowsCountsAsNoLink) {
    factory = []() -> std::unique_ptr<TKivoUSB> { throw std::runtime_error("no libusb"); };
    Start(0);
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].caption, "USB Port open error");
    EXPECT_EQ(form->UsbControl, nullptr);
}

TEST_F(UsbHandling, AnErrorWhileOpeningAtStartUpEndsInTheSameMessage) {
    Start(0, [](HookedUsb& u) { u.initThrows = true; });
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Could not start the Kivo USB link");
    EXPECT_EQ(boxes.shown[0].caption, "USB Port open error");
    EXPECT_EQ(form->PanelText(7), "No Interface open");
    EXPECT_EQ(usb->calls, Calls{"Init"});
}

// The link's own reopening as the window shows it: panel 7 lost while reading
// has stopped, back when the link reads again; records on either side of the
// gap are placed once; the error box waits until the link's event is over.
TEST_F(UsbHandling, ReadingThatStopsAndComesBackShowsInPanel7) {
    Start(0);
    QLabel* panel = form->Panel(7);
    usb->send(" 0012  0M 12:34:56.7890 00\r\n");
    usb->statusText = "Input/Output Error"; // what the link says reading stopped with
    usb->OnConnectionClosed(usb);
    usb->error(-1, "Reading from the Kivo stopped: Input/Output Error");
    EXPECT_EQ(form->PanelText(7),
              "Kivo on USB: reading stopped (Input/Output Error); reconnecting while it is "
              "plugged in");
    EXPECT_TRUE(panel->property("linkLost").toBool());
    EXPECT_TRUE(form->LinkLost());
    EXPECT_EQ(beeps, std::vector<int>{beep::Exclamation});
    EXPECT_TRUE(boxes.shown.empty()); // not inside the link's event

    // The box comes once the event is over; records and the link's return
    // meanwhile go on whether it is open or not.
    ASSERT_TRUE(test::WaitFor([&] { return boxes.shown.size() == 1; }));
    EXPECT_EQ(boxes.shown[0].caption, "Error");
    EXPECT_EQ(
        boxes.shown[0].text.rfind("Reading from the Kivo stopped: Input/Output Error Time:", 0),
        0U);
    usb->OnConnectionOpen(usb);
    usb->send(" 0013  1M 12:35:00.1230 00\r\n");
    EXPECT_EQ(form->PanelText(7), Connected());
    EXPECT_FALSE(panel->property("linkLost").toBool());
    EXPECT_EQ(beeps, (std::vector<int>{beep::Exclamation, beep::Default}));
    EXPECT_EQ(form->Backup->book().textAt(1, 1, 1), "12:34:56.7890");
    EXPECT_EQ(form->Backup->book().textAt(1, 2, 2), "12:35:00.1230");
    EXPECT_EQ(form->Backup->book().textAt(2, 1, 2), "12"); // the detection list, once each
    EXPECT_EQ(form->Backup->book().textAt(2, 2, 2), "13");
    EXPECT_EQ(form->Backup->book().textAt(2, 3, 2), "");

    // A later stop: lost again with its beep; the link says no error then.
    usb->OnConnectionClosed(usb);
    EXPECT_TRUE(panel->property("linkLost").toBool());
    test::Pump(50);
    EXPECT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(beeps.size(), 3U);
}

TEST_F(UsbHandling, RemovalAndPlugInGoThroughTheLinkState) {
    Start(0);
    QLabel* panel = form->Panel(7);
    usb->unplug();
    EXPECT_TRUE(panel->property("linkLost").toBool());
    EXPECT_EQ(form->PanelText(7), "Kivo USB removed");
    EXPECT_EQ(beeps, std::vector<int>{beep::Exclamation}); // one beep, as before
    ASSERT_EQ(boxes.shown.size(), 1U);

    usb->plugIn();
    EXPECT_FALSE(panel->property("linkLost").toBool());
    EXPECT_EQ(form->PanelText(7), Connected());
    EXPECT_EQ(beeps, (std::vector<int>{beep::Exclamation, beep::Default}));

    // Removed while reading had stopped: still one beep each.
    beeps.clear();
    usb->OnConnectionClosed(usb);
    usb->unplug();
    EXPECT_EQ(beeps, (std::vector<int>{beep::Exclamation, beep::Exclamation}));
    EXPECT_EQ(form->PanelText(7), "Kivo USB removed");
    EXPECT_TRUE(panel->property("linkLost").toBool());

    // A plug-in that fails to open keeps the panel lost.
    usb->openStatus = -3;
    usb->plugIn();
    EXPECT_EQ(form->PanelText(7), "Error Opening Kivo USB Port");
    EXPECT_TRUE(panel->property("linkLost").toBool());
}

TEST_F(UsbHandling, WithASerialPortChosenTheLinksStopsLeavePanel7Alone) {
    Start(3);
    const std::string serialPanel = form->PanelText(7);
    usb->OnConnectionClosed(usb);
    usb->OnConnectionOpen(usb);
    EXPECT_EQ(form->PanelText(7), serialPanel);
    EXPECT_FALSE(form->LinkLost());
    EXPECT_TRUE(beeps.empty());
}

} // namespace
} // namespace tessaly
