// The three dialogs of the Options menu on the real main window: the
// interface list and the choice of interface (serial ports are
// pseudo-terminals), the time and channel setup, the column and UDP setup.
#include "app/language_tables.h"
#include "app/updown.h"
#include "link/nv_com_thread.h"
#include "tests/dialogs/program.h"
#include "tests/support/pty_pair.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <fstream>

#include <ostream>
#include <unistd.h>

namespace tessaly {
namespace {

using test::Choose;
using test::Program;
using test::ProgramOptions;
using test::WhileShown;

// Collects a drop-down list's item texts in order, for comparing with expected lists.
std::vector<std::string> Items(const QComboBox* list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i)
        items.push_back(list->itemText(i).toStdString());
    return items;
}

// Reads a stored setting through TRegTools, so from the store the running Program installed.
int Stored(const StoredValue& value) {
    TRegTools regs;
    return ReadStored(regs, value);
}

void Key(QWidget* widget, Qt::Key key) {
    QTest::keyClick(widget, key);
}

// Device files for ports that only need to be listed, not opened.
class PortFiles {
public:
    // Creates an empty file under the temporary directory and returns its path, enough for a port
    // that is only listed.
    std::string Make(const std::string& name) {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path) << "";
        return path;
    }
    // A path in the directory that is never created, used where no other devices should be found.
    std::string Empty() const { return dir.filePath("none").toStdString(); }
    // The directory and its files go away with the PortFiles object.
    QTemporaryDir dir;
};

// ------------------------------------------------------------------ interface list

struct ListCase {
    const char* name;
    std::vector<int> present;
    int comPort;
    std::vector<std::string> items; // after the USB item
    // An index in the whole list, where the USB item is 0, so COM3 after COM1 is 2; -1 means no
    // selection.
    int selected;
    bool notFound; // "Could not find serial port" shown
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

class InterfaceList : public ::testing::TestWithParam<ListCase> {};

TEST_P(InterfaceList, ListsPortsAsTextAndSelectsTheStoredOne) {
    const ListCase& c = GetParam();
    PortFiles files;
    ProgramOptions options;
    options.portDirectory = files.Empty();
    for (int n : c.present)
        options.ports[n] = files.Make("port" + std::to_string(n));
    test::MessageBoxScript boxes;
    Program program(options);
    // The stored port is written after the start and before FillInterfaceList, which reads it.
    TRegTools().WriteInteger(kSettingsKey, "Com Port", c.comPort);

    program.form->FillInterfaceList();

    std::vector<std::string> expected = {"Kivo USB"};
    expected.insert(expected.end(), c.items.begin(), c.items.end());
    const QComboBox* list = program.interfaceDialog().ComPortCB;
    EXPECT_EQ(Items(list), expected) << c.name;
    EXPECT_EQ(list->currentIndex(), c.selected) << c.name;
    if (c.notFound) {
        ASSERT_EQ(boxes.shown.size(), 1U) << c.name;
        EXPECT_EQ(boxes.shown[0].text, "Could not find serial port");
        EXPECT_EQ(boxes.shown[0].caption, "Port open error");
        EXPECT_EQ(boxes.shown[0].flags, mb::Ok);
    } else {
        EXPECT_TRUE(boxes.shown.empty()) << c.name;
    }
    EXPECT_EQ(program.form->PanelText(7), "No Interface open") << c.name;
}

// Ports are sorted as text, so COM10 comes before COM2 and COM9 comes last. A stored port that is
// missing leaves no selection and shows the not-found box. No stored port (-1) leaves no selection
// quietly, and 0 selects the USB item.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceList,
    ::testing::Values(ListCase{"stored port present", {1, 3}, 3, {"COM1", "COM3"}, 2, false},
                      ListCase{"stored port missing", {1, 3}, 2, {"COM1", "COM3"}, -1, true},
                      ListCase{"sorted as text", {2, 10}, 10, {"COM10", "COM2"}, 1, false},
                      ListCase{"sorted as text, three",
                               {9, 10, 1, 11},
                               9,
                               {"COM1", "COM10", "COM11", "COM9"},
                               4,
                               false},
                      ListCase{"USB stored", {4}, 0, {"COM4"}, 0, false},
                      ListCase{"none stored", {4}, -1, {"COM4"}, -1, false},
                      ListCase{"no ports, USB", {}, 0, {}, 0, false}),
    test::CaseName());

TEST(InterfaceListAtShow, TheMainWindowFillsItWhenShown) {
    PortFiles files;
    ProgramOptions options;
    options.portDirectory = files.Empty();
    options.ports[5] = files.Make("port5");
    test::MessageBoxScript boxes;
    Program program(options);
    // The list stays empty until the main window is shown.
    EXPECT_EQ(program.interfaceDialog().ComPortCB->count(), 0);
    program.form->show();
    EXPECT_EQ(Items(program.interfaceDialog().ComPortCB),
              (std::vector<std::string>{"Kivo USB", "COM5"}));
    EXPECT_EQ(program.interfaceDialog().ComPortCB->currentIndex(), -1);
    EXPECT_FALSE(program.form->UsbChosen());
    program.interfaceDialog().ComPortCB->setCurrentIndex(0);
    EXPECT_TRUE(program.form->UsbChosen()); // the dialog's list tells
    EXPECT_TRUE(boxes.shown.empty());
}

// ------------------------------------------------------------------ choosing an interface

const std::string kTelegram = " 0012  3M 12:34:56.7890 00\r";

// A program with COM7 on a pseudo-terminal, nothing open at the start.
class ChooseInterface : public ::testing::Test {
protected:
    // COM7 is the pseudo-terminal's slave end, which can really be opened, and COM2 is a plain
    // file that is only listed; usbDevices sets how many devices the scripted link reports.
    void Start(int usbDevices = 0) {
        ProgramOptions options;
        options.portDirectory = files.Empty();
        options.ports[7] = pty.slavePath();
        options.ports[2] = files.Make("port2");
        options.usbDevices = usbDevices;
        program = std::make_unique<Program>(options);
        program->form->FillInterfaceList();
        list = program->interfaceDialog().ComPortCB;
        baud = program->interfaceDialog().BaudCB;
        ASSERT_EQ(Items(list), (std::vector<std::string>{"Kivo USB", "COM2", "COM7"}));
    }
    // The program is torn down before the pseudo-terminal, port files and box script it uses.
    void TearDown() override { program.reset(); }

    // Opens the dialog from the menu and runs `action` in it.
    void Open(const std::function<void()>& action) {
        WhileShown(program->interfaceDialog(), action,
                   [this] { program->form->Interface1Click(program->form->Interface1); });
    }

    test::PtyPair pty;
    PortFiles files;
    test::MessageBoxScript boxes;
    std::unique_ptr<Program> program;
    QComboBox* list = nullptr;
    QComboBox* baud = nullptr;
};

TEST_F(ChooseInterface, PreselectsUsbWhenNothingIsOpenAndEscapeChangesNothing) {
    Start();
    // Only calls made while the dialog is open should count.
    program->usb->calls.clear();
    Open([&] {
        EXPECT_EQ(list->currentIndex(), 0);
        // The rate list is disabled while USB is chosen and enabled for a serial port.
        EXPECT_FALSE(baud->isEnabled());
        Choose(list, 2);
        EXPECT_TRUE(baud->isEnabled());
        Choose(list, 0);
        EXPECT_FALSE(baud->isEnabled());
        Choose(list, 2);
        Key(baud, Qt::Key_Escape);
    });
    // Escape closes the dialog without opening COM7 or touching the USB link.
    EXPECT_FALSE(program->form->SerialReader->ok());
    EXPECT_TRUE(program->usb->calls.empty());
    EXPECT_EQ(program->form->PanelText(7), "No Interface open");
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ChooseInterface, OpensTheChosenPortWithItsRateAndReadsFromIt) {
    Start();
    Open([&] {
        Choose(list, 2);
        Choose(baud, 4); // 19200
        Key(list, Qt::Key_Return);
    });
    ASSERT_TRUE(program->form->SerialReader->ok());
    EXPECT_EQ(program->form->SerialReader->Port(), 7);
    EXPECT_EQ(program->form->SerialReader->Baud(), 19200);
    EXPECT_EQ(program->form->PanelText(7), "Kivo on Com 7");
    EXPECT_TRUE(boxes.shown.empty());

    // The telegram's channel 3 lands in column 4, which is channel 3's default column; WaitFor
    // polls until the serial reader has filled the cell.
    pty.write(kTelegram);
    ASSERT_TRUE(test::WaitFor([&] { return !program->form->Backup->get_TextRC(1, 4).empty(); }));
    EXPECT_EQ(program->form->Backup->get_TextRC(1, 4), "12:34:56.7890");

    // Opening the dialog again preselects the open port and its rate; OK
    // closes the port and opens it again.
    Open([&] {
        EXPECT_EQ(list->currentIndex(), 2);
        EXPECT_TRUE(baud->isEnabled());
        EXPECT_EQ(baud->currentIndex(), 4);
        Key(baud, Qt::Key_Enter);
    });
    EXPECT_TRUE(program->form->SerialReader->ok());
    EXPECT_EQ(program->form->PanelText(7), "Kivo on Com 7");
}

TEST_F(ChooseInterface, ARateOutsideTheListLeavesTheBaudSelection) {
    Start();
    // 600 is not among the listed rates, so the dialog leaves the rate selection at index 6, where
    // it was set beforehand.
    program->form->SerialReader->setBaud(600);
    baud->setCurrentIndex(6);
    Open([&] {
        EXPECT_EQ(baud->currentIndex(), 6);
        Key(list, Qt::Key_Escape);
    });
}

TEST_F(ChooseInterface, APortHeldByAnotherProgramFailsWithItsDeviceName) {
    Start();
    // A second port object in this process opens COM7 first, so the program's own open fails.
    TNVComThread other(nullptr, PortNames({{7, pty.slavePath()}}));
    other.setPort(7);
    other.OpenPort();
    ASSERT_TRUE(other.ok());
    Open([&] {
        Choose(list, 2);
        program->interfaceDialog().OK->click();
    });
    // The holder named in the box is this same test process, shown by application name and process
    // id.
    const std::string text = "Could not open serial port " + pty.slavePath();
    ASSERT_EQ(boxes.shown.size(), 1U);
    // The box names the holder below the text; the panel keeps the text.
    EXPECT_EQ(boxes.shown[0].text, text + "\nit is in use by " +
                                       QCoreApplication::applicationName().toStdString() +
                                       " (process " + std::to_string(::getpid()) + ")");
    EXPECT_EQ(boxes.shown[0].caption, "Port open error");
    EXPECT_EQ(program->form->PanelText(7), text);
    EXPECT_FALSE(program->form->SerialReader->ok());
    // The failed choice stays selected; the stored interface is not touched.
    EXPECT_EQ(list->currentIndex(), 2);
    // -1 is what the Program constructor stored by default.
    EXPECT_EQ(Stored(stored::ComPort), -1);
}

TEST_F(ChooseInterface, UsbWithADeviceClosesTheSerialPortAndOpensDevice0) {
    // One reported device lets the USB choice open device 0.
    Start(1);
    Open([&] {
        Choose(list, 2);
        Key(list, Qt::Key_Return);
    });
    ASSERT_TRUE(program->form->SerialReader->ok());
    program->usb->calls.clear();
    Open([&] {
        Choose(list, 0);
        program->interfaceDialog().OK->click();
    });
    EXPECT_FALSE(program->form->SerialReader->ok());
    // The exact sequence shows USB is initialised, its devices counted and device 0 opened, with
    // nothing else called.
    EXPECT_EQ(program->usb->calls,
              (std::vector<std::string>{"Init", "NumDevices", "OpenConnection(0)"}));
    EXPECT_EQ(program->form->PanelText(7), "Kivo on USB API:1.0.26 Driver Version:usbfs");
    EXPECT_TRUE(program->form->UsbChosen());
}

TEST_F(ChooseInterface, CancelButtonKeepsTheOpenPort) {
    Start();
    Open([&] {
        Choose(list, 2);
        Key(list, Qt::Key_Return);
    });
    ASSERT_TRUE(program->form->SerialReader->ok());
    Open([&] {
        Choose(list, 0);
        // Cancel leaves COM7 open even though USB is chosen in the list.
        program->interfaceDialog().Cancel->click();
    });
    EXPECT_TRUE(program->form->SerialReader->ok());
    EXPECT_EQ(program->form->PanelText(7), "Kivo on Com 7");
}

// ------------------------------------------------------------------ Escape and Enter

struct KeyCase {
    const char* name;
    Qt::Key key;
    int result;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class DialogKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DialogKeys, EscapeCancelsAndEnterConfirmsWhereverTheFocusIs) {
    const KeyCase& c = GetParam();
    Program program;
    struct Target {
        TDialogForm* dialog;
        QWidget* focused;
    };
    // Focus sits on a list, a button, an edit field and a check box across the three dialogs, so
    // the keys must work from each of them.
    const Target targets[] = {
        {&program.interfaceDialog(), program.interfaceDialog().BaudCB},
        {&program.interfaceDialog(), program.interfaceDialog().Cancel},
        {&program.timeSetup(), program.timeSetup().TimeEdit},
        {&program.timeSetup(), program.timeSetup().ChannelCB},
        {&program.tableSetup(), program.tableSetup().UDPPortE},
        {&program.tableSetup(), program.tableSetup().SendValuesCB},
    };
    for (const Target& t : targets) {
        // -1 is not a dialog result, so a ShowModal that never returned would show up here.
        int result = -1;
        WhileShown(
            *t.dialog, [&] { Key(t.focused, c.key); }, [&] { result = t.dialog->ShowModal(); });
        EXPECT_EQ(result, c.result) << c.name << " " << t.focused->objectName().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, DialogKeys,
                         ::testing::Values(KeyCase{"Escape", Qt::Key_Escape, QDialog::Rejected},
                                           KeyCase{"Return", Qt::Key_Return, QDialog::Accepted},
                                           KeyCase{"Enter", Qt::Key_Enter, QDialog::Accepted}),
                         test::CaseName());

TEST(DialogKeys, OtherKeysReachTheControl) {
    Program program;
    TTimeSetup& dialog = program.timeSetup();
    WhileShown(
        dialog,
        [&] {
            dialog.TimeEdit->selectAll();
            // After selectAll the typed digits replace the text, showing the keys reach the field
            // instead of closing the dialog.
            QTest::keyClicks(dialog.TimeEdit, "42");
            EXPECT_EQ(dialog.TimeEdit->text(), "42");
            EXPECT_TRUE(dialog.isVisible());
            Key(dialog.TimeEdit, Qt::Key_Escape);
        },
        [&] { dialog.ShowModal(); });
}

// ------------------------------------------------------------------ time and channel setup

class TimeSetupDialog : public ::testing::Test {
protected:
    void Open(const std::function<void()>& action) {
        WhileShown(dialog(), action,
                   [this] { program.form->TimeSetup1Click(program.form->TimeSetup1); });
    }
    TTimeSetup& dialog() { return program.timeSetup(); }
    void Type(const char* text) {
        dialog().TimeEdit->selectAll();
        QTest::keyClicks(dialog().TimeEdit, text);
    }
    // Checks the channel, its corresponding time and the time-window text together.
    void Shows(const char* channel, const char* time, const char* window) {
        EXPECT_EQ(dialog().ChannelCB->currentText().toStdString(), channel);
        EXPECT_EQ(dialog().CorrespondingTimeCB->currentText().toStdString(), time);
        EXPECT_EQ(dialog().TimeEdit->text().toStdString(), window);
    }

    Program program;
};

TEST_F(TimeSetupDialog, FirstShowingAndAnotherChannel) {
    Open([&] {
        // Each channel starts on the corresponding time of its own number, shown counting from 1,
        // with a window of 1000.
        Shows("Channel 0", "Corresponding Time 1", "1000");
        Choose(dialog().ChannelCB, 3);
        Shows("Channel 3", "Corresponding Time 4", "1000");
        Key(dialog().ChannelCB, Qt::Key_Escape);
    });
    // The channel selection stays for the next showing.
    Open([&] {
        Shows("Channel 3", "Corresponding Time 4", "1000");
        Key(dialog().ChannelCB, Qt::Key_Escape);
    });
}

struct CloseCase {
    const char* name;
    bool confirm;
    bool byButton;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class TimeSetupClose : public TimeSetupDialog, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(TimeSetupClose, ValuesReachTheMainWindowOnlyOnOk) {
    const CloseCase& c = GetParam();
    Open([&] {
        Choose(dialog().ChannelCB, 2);
        // Channel 2 moves to corresponding time 4, and the typed 2500 sets that time, not channel
        // 2's former one.
        Choose(dialog().CorrespondingTimeCB, 4);
        Type("2500");
        if (c.byButton)
            (c.confirm ? dialog().Ok : dialog().Cancel)->click();
        else
            Key(dialog().TimeEdit, c.confirm ? Qt::Key_Return : Qt::Key_Escape);
    });
    const auto& table = program.form->Table;
    // On cancel, channel 2 keeps time 2 and time 4 keeps 1000; time 2 stays at 1000 in every case.
    EXPECT_EQ(table.ChannelCorrespondingTime[2], c.confirm ? 4 : 2) << c.name;
    EXPECT_EQ(table.CorrespondingTime[4], c.confirm ? 2500 : 1000) << c.name;
    EXPECT_EQ(table.CorrespondingTime[2], 1000) << c.name;

    // Closing the main window writes the values to the store, where the same rule must hold.
    program.form->FormClose(program.form.get());
    EXPECT_EQ(Stored(stored::ChannelCorrespondingTime(2)), c.confirm ? 4 : 2) << c.name;
    EXPECT_EQ(Stored(stored::CorrespondingTime(4)), c.confirm ? 2500 : 1000) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Ways, TimeSetupClose,
                         ::testing::Values(CloseCase{"Enter", true, false},
                                           CloseCase{"Ok button", true, true},
                                           CloseCase{"Escape", false, false},
                                           CloseCase{"Cancel button", false, true}),
                         test::CaseName());

TEST_F(TimeSetupDialog, TwoChannelsShareOneCorrespondingTime) {
    Open([&] {
        Choose(dialog().ChannelCB, 1);
        Choose(dialog().CorrespondingTimeCB, 0); // channel 1 joins channel 0
        Type("3000");
        // Back on channel 0, the shared time 0 shows the 3000 typed for channel 1.
        Choose(dialog().ChannelCB, 0);
        Shows("Channel 0", "Corresponding Time 1", "3000");
        Key(dialog().ChannelCB, Qt::Key_Return);
    });
    const auto& table = program.form->Table;
    EXPECT_EQ(table.ChannelCorrespondingTime[0], 0);
    EXPECT_EQ(table.ChannelCorrespondingTime[1], 0);
    EXPECT_EQ(table.CorrespondingTime[0], 3000);
    EXPECT_EQ(table.CorrespondingTime[1], 1000);
    // The shared window joins the two channels' times in one row.
    program.form->BackupReceived(nullptr, ' ', 1, 0, ' ', 360000000, "");
    // The two times differ by 360002999 − 360000000 = 2999, inside the shared window of 3000, so
    // both land in table row 1.
    program.form->BackupReceived(nullptr, ' ', 1, 1, ' ', 360002999, "");
    EXPECT_EQ(program.form->Table.TableRow, 1);
}

TEST_F(TimeSetupDialog, TypingWhileHiddenChangesNothing) {
    // CorrespondingTime is set before the hidden field is edited, so any change could only come
    // from the edit.
    dialog().CorrespondingTime.fill(1000);
    dialog().TimeEdit->setText("777");
    EXPECT_EQ(dialog().CorrespondingTime[0], 1000);
}

// ------------------------------------------------------------------ titles

// A dialog is never narrower than its design, and wide enough for its title
// in a title bar (a bold face, an icon and a close button); a dialog made
// wider keeps its buttons at the same distance from the right edge.
struct TitleCase {
    const char* name;
    const char* languageFile; // under lang/, empty for none
};

void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << c.name;
}

class DialogTitles : public ::testing::TestWithParam<TitleCase> {};

TEST_P(DialogTitles, FitTheTitleBar) {
    const TitleCase& c = GetParam();
    ProgramOptions options;
    // A non-empty name loads that file from the source tree's lang directory; an empty one keeps
    // the built-in texts.
    if (*c.languageFile != 0)
        options.languageFile = std::string(TESSALY_SOURCE_DIR) + "/lang/" + c.languageFile;
    Program program(options);
    // The design widths, and each OK button's distance from the right edge, such as 240 − 162 = 78
    // for the interface dialog.
    const struct {
        TDialogForm* dialog;
        QPushButton* ok;
        int designWidth;
        int okFromRight;
    } dialogs[] = {{&program.interfaceDialog(), program.interfaceDialog().OK, 240, 240 - 162},
                   {&program.timeSetup(), program.timeSetup().Ok, 274, 274 - 98},
                   {&program.tableSetup(), program.tableSetup().Ok, 281, 281 - 106}};
    bool widened = false;
    for (const auto& d : dialogs) {
        const QString title = d.dialog->windowTitle();
        QFont bold = d.dialog->font();
        bold.setBold(true);
        const int width = d.dialog->width();
        EXPECT_GE(width, d.designWidth) << title.toStdString();
        // 64 pixels beyond the bold title's advance leave room for the title bar's icon and close
        // button.
        EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(title) + 64) << title.toStdString();
        EXPECT_EQ(width - d.ok->x(), d.okFromRight) << title.toStdString();
        widened = widened || width > d.designWidth;
    }
    // "Schnittstelle einstellen" does not fit 240 pixels with a title bar's
    // icon and button.
    EXPECT_EQ(widened, std::string(c.languageFile) == "deutsch.lng");
}

INSTANTIATE_TEST_SUITE_P(Languages, DialogTitles,
                         ::testing::Values(TitleCase{"built_in", ""},
                                           TitleCase{"english", "english.lng"},
                                           TitleCase{"german", "deutsch.lng"}),
                         test::CaseName());

// ------------------------------------------------------------------ up-down ranges

struct RangeCase {
    const char* name;
    int min;
    int max;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class UpDownRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(UpDownRanges, ButtonsStopAtTheBounds) {
    const RangeCase& c = GetParam();
    Program program;
    // The up-down controls are found by object name among the main window's descendants, which
    // include the dialogs.
    TUpDown* upDown = program.form->findChild<TUpDown*>(c.name);
    ASSERT_NE(upDown, nullptr) << c.name;
    EXPECT_EQ(upDown->Min(), c.min);
    EXPECT_EQ(upDown->Max(), c.max);
    upDown->setPosition(c.min + 1);
    // From min + 1, one click down reaches min, and a second click must not pass it.
    QTest::mouseClick(upDown->downButton(), Qt::LeftButton);
    EXPECT_EQ(upDown->associate()->text().toStdString(), std::to_string(c.min));
    QTest::mouseClick(upDown->downButton(), Qt::LeftButton);
    EXPECT_EQ(upDown->Position(), c.min);
    upDown->setPosition(c.max - 1);
    QTest::mouseClick(upDown->upButton(), Qt::LeftButton);
    QTest::mouseClick(upDown->upButton(), Qt::LeftButton);
    EXPECT_EQ(upDown->Position(), c.max);
    EXPECT_EQ(upDown->associate()->text().toStdString(), std::to_string(c.max));
    // A position past the bound that is set in code is clamped too.
    upDown->setPosition(c.max + 100);
    EXPECT_EQ(upDown->Position(), c.max);
    // Typed numbers count, brought into the range; anything else keeps the
    // last position.
    upDown->associate()->setText(QString::number(c.min + 2));
    EXPECT_EQ(upDown->Position(), c.min + 2);
    upDown->associate()->setText("x");
    EXPECT_EQ(upDown->Position(), c.min + 2);
    // The Up key in the field steps by one, from min + 2 to min + 3.
    QTest::keyClick(upDown->associate(), Qt::Key_Up);
    EXPECT_EQ(upDown->associate()->text().toStdString(), std::to_string(c.min + 3));
    upDown->associate()->setText(QString::number(c.max + 1));
    EXPECT_EQ(upDown->Position(), c.max);
}

// A number typed past a bound is the bound, in the field and in force, however
// the field is left; the number in force is what the next showing shows.
struct TypedCase {
    const char* name;
    const char* upDown;
    const char* typed;
    int inForce;
    Qt::Key leaveBy; // Tab leaves the field, then Enter confirms
};

void PrintTo(const TypedCase& c, std::ostream* os) {
    *os << c.name;
}

class TypedPastTheRange : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedPastTheRange, IsClampedWhereverItIsUsed) {
    const TypedCase& c = GetParam();
    test::MessageBoxScript boxes;
    Program program;
    TForm1& form = *program.form;
    // TimeEditUD belongs to the time setup and the other two to the column setup; each dialog
    // opens from its own menu item.
    const bool time = std::string(c.upDown) == "TimeEditUD";
    TDialogForm& dialog = time ? static_cast<TDialogForm&>(program.timeSetup())
                               : static_cast<TDialogForm&>(program.tableSetup());
    const auto open = [&form, time] {
        if (time)
            form.TimeSetup1Click(form.TimeSetup1);
        else
            form.ColumnSetup1Click(form.ColumnSetup1);
    };
    auto* upDown = dialog.findChild<TUpDown*>(c.upDown);
    ASSERT_NE(upDown, nullptr);
    QLineEdit* field = upDown->associate();
    // For the time field, the value in force is channel 0's corresponding time 0; for the other
    // two it is the stored setting, since those are stored as they are typed.
    const auto inForce = [&] {
        if (time) {
            return form.Table.CorrespondingTime[0];
        }
        return Stored(std::string(c.upDown) == "UDPPortUD" ? stored::UdpPort
                                                           : stored::ColumnForBib);
    };

    WhileShown(
        dialog,
        [&] {
            // Keys go to the focused window, so the dialog must be active before typing.
            EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
            field->setFocus();
            field->selectAll();
            QTest::keyClicks(field, c.typed);
            QTest::keyClick(field, c.leaveBy);
            // After Tab the field must already show the clamped value, before Return confirms from
            // whichever control took the focus.
            if (c.leaveBy == Qt::Key_Tab) {
                EXPECT_EQ(field->text().toStdString(), std::to_string(c.inForce));
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            }
        },
        open);
    EXPECT_EQ(field->text().toStdString(), std::to_string(c.inForce));
    EXPECT_EQ(inForce(), c.inForce);

    // A second showing must present the number in force, and Escape leaves it as it is.
    WhileShown(
        dialog,
        [&] {
            EXPECT_EQ(field->text().toStdString(), std::to_string(c.inForce));
            QTest::keyClick(field, Qt::Key_Escape);
        },
        open);
    form.FormClose(&form);
    if (time) {
        EXPECT_EQ(Stored(stored::CorrespondingTime(0)), c.inForce);
    }
}

// The bounds are 10 to 32000 for the time window, 1 to 32767 for the UDP port and 1 to 255 for the
// bib column. 99999999999 is beyond int yet still clamps to 32000, and text that is no number
// keeps the former 1000.
INSTANTIATE_TEST_SUITE_P(
    Fields, TypedPastTheRange,
    ::testing::Values(TypedCase{"time_above", "TimeEditUD", "40000", 32000, Qt::Key_Return},
                      TypedCase{"time_far_above", "TimeEditUD", "99999999999", 32000, Qt::Key_Tab},
                      TypedCase{"time_below", "TimeEditUD", "5", 10, Qt::Key_Tab},
                      TypedCase{"time_negative", "TimeEditUD", "-7", 10, Qt::Key_Return},
                      TypedCase{"time_no_number", "TimeEditUD", "abc", 1000, Qt::Key_Return},
                      TypedCase{"time_within", "TimeEditUD", "2500", 2500, Qt::Key_Tab},
                      TypedCase{"port_above", "UDPPortUD", "40000", 32767, Qt::Key_Return},
                      TypedCase{"port_zero", "UDPPortUD", "0", 1, Qt::Key_Tab},
                      TypedCase{"bib_column_above", "ColUD", "300", 255, Qt::Key_Return},
                      TypedCase{"bib_column_empty", "ColUD", "", 1, Qt::Key_Tab}),
    test::CaseName());

INSTANTIATE_TEST_SUITE_P(Fields, UpDownRanges,
                         ::testing::Values(RangeCase{"TimeEditUD", 10, 32000},
                                           RangeCase{"UDPPortUD", 1, 32767},
                                           RangeCase{"ColUD", 1, 255}),
                         test::CaseName());

// ------------------------------------------------------------------ column and UDP setup

class TableSetupDialog : public ::testing::Test {
protected:
    void Open(const std::function<void()>& action) {
        WhileShown(dialog(), action,
                   [this] { program.form->ColumnSetup1Click(program.form->ColumnSetup1); });
    }
    TTableSetup& dialog() { return program.tableSetup(); }
    // Counts the enabled UDP-port and bib-column controls, a label, field and up-down for each,
    // six in all.
    int EnabledUdpControls() {
        const TTableSetup& d = dialog();
        int n = 0;
        for (const QWidget* control :
             {static_cast<QWidget*>(d.UDPPortL), static_cast<QWidget*>(d.UDPPortE),
              static_cast<QWidget*>(d.UDPPortUD), static_cast<QWidget*>(d.ColL),
              static_cast<QWidget*>(d.ColE), static_cast<QWidget*>(d.ColUD)})
            n += control->isEnabled() ? 1 : 0;
        return n;
    }

    test::MessageBoxScript boxes;
    Program program;
};

TEST_F(TableSetupDialog, FirstStart) {
    // Each of the ten channel lists offers 26 columns.
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(dialog().ColumnList(n)->count(), 26);
    EXPECT_EQ(dialog().C0CB->itemText(25).toStdString(), "Column 26");
    Open([&] {
        for (int n = 0; n < 10; ++n)
            EXPECT_EQ(dialog().ColumnList(n)->currentText().toStdString(),
                      "Column " + std::to_string(n + 1));
        EXPECT_EQ(dialog().UDPPortE->text(), "4459");
        EXPECT_EQ(dialog().ColE->text(), "1");
        EXPECT_FALSE(dialog().SendValuesCB->isChecked());
        EXPECT_EQ(EnabledUdpControls(), 6); // a stored 0 leaves the design state
        Key(dialog().C0CB, Qt::Key_Escape);
    });
    // Escape still leaves the defaults stored: port 4459, bib column 1, sending off.
    EXPECT_EQ(Stored(stored::UdpPort), 4459);
    EXPECT_EQ(Stored(stored::ColumnForBib), 1);
    EXPECT_EQ(Stored(stored::SendViaUdp), 0);
}

class TableSetupClose : public TableSetupDialog, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(TableSetupClose, ColumnsChangeOnlyOnOk) {
    const CloseCase& c = GetParam();
    Open([&] {
        // Index 11 is column 12, and index 0 is column 1.
        Choose(dialog().C0CB, 11);
        Choose(dialog().C9CB, 0); // two channels may share a column
        if (c.byButton)
            (c.confirm ? dialog().Ok : dialog().Cancel)->click();
        else
            Key(dialog().C0CB, c.confirm ? Qt::Key_Return : Qt::Key_Escape);
    });
    const auto& table = program.form->Table;
    EXPECT_EQ(table.ChannelColumn[0], c.confirm ? 12 : 1) << c.name;
    EXPECT_EQ(table.ChannelColumn[9], c.confirm ? 1 : 10) << c.name;
    const Workbook& book = program.form->Backup->book();
    // When confirmed, column 12 takes channel 0's title and column 1 takes channel 9's; when
    // cancelled, the titles stay as they were.
    EXPECT_EQ(book.sheetAt(1).columnTitle(12), c.confirm ? "C0" : "L") << c.name;
    EXPECT_EQ(book.sheetAt(1).columnTitle(1), c.confirm ? "C9" : "C0") << c.name;
    program.form->BackupReceived(nullptr, ' ', 1, 0, ' ', 360000000, "");
    // 360000000 ten-thousandths of a second are 36000 s, written 10:00:00.0000 in channel 0's
    // confirmed or former column.
    EXPECT_EQ(program.form->Backup->get_TextRC(1, c.confirm ? 12 : 1), "10:00:00.0000") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Ways, TableSetupClose,
                         ::testing::Values(CloseCase{"Enter", true, false},
                                           CloseCase{"Ok button", true, true},
                                           CloseCase{"Escape", false, false},
                                           CloseCase{"Cancel button", false, true}),
                         test::CaseName());

// A label's '&' marks its access key, as on buttons and menus: the label shows
// the text without it, and Alt with the key takes the focus to the label's
// control.
TEST_F(TableSetupDialog, LabelsTakeTheirAccessKeysFromALanguageFile) {
    // The English language file is read as lines, and four label texts get access keys before a
    // copy is written.
    std::ifstream in(std::string(TESSALY_SOURCE_DIR) + "/lang/english.lng", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 190U);
    lines[146] = "Channel &0:";
    lines[148] = "&Setup Columns for each channel:";
    lines[184] = "&Port:";
    lines[186] = "Column for &bib:";
    QTemporaryDir dir;
    const std::string path = dir.filePath("keys.lng").toStdString();
    {
        std::ofstream out(path, std::ios::binary);
        for (const auto& line : lines)
            out << line << "\n";
    }
    // The loader must report a positive result for the copy.
    ASSERT_GT(LoadLanguageTableSetup(dialog(), dialog().Messages, path), 0);

    QLabel plain("Channel 0:");
    plain.setFont(dialog().Channel0L->font());
    // The '&' must not widen the label: its size matches a plain label with the same text and
    // font.
    EXPECT_EQ(dialog().Channel0L->sizeHint().width(), plain.sizeHint().width());

    // The key of the Setup Columns label leads to the first channel's list, as Channel 0's does.
    const struct {
        Qt::Key key;
        QWidget* control;
    } keys[] = {{Qt::Key_P, dialog().UDPPortE},
                {Qt::Key_0, dialog().C0CB},
                {Qt::Key_B, dialog().ColE},
                {Qt::Key_S, dialog().C0CB}};
    Open([&] {
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog()));
        for (const auto& k : keys) {
            // Focus starts on another list each time, so a key that moved nothing would fail.
            dialog().C5CB->setFocus();
            QTest::keyClick(&dialog(), k.key, Qt::AltModifier);
            EXPECT_EQ(QApplication::focusWidget(), k.control) << k.key;
        }
        Key(dialog().C0CB, Qt::Key_Escape);
    });
}

TEST_F(TableSetupDialog, SendingTickedThenCancelledStaysOnAndStored) {
    Open([&] {
        // Ticking takes effect and is stored at once, so Cancel does not undo it.
        dialog().SendValuesCB->click();
        dialog().Cancel->click();
    });
    EXPECT_TRUE(dialog().SendValuesCB->isChecked());
    EXPECT_EQ(Stored(stored::SendViaUdp), 1);
    EXPECT_EQ(EnabledUdpControls(), 6);
    Open([&] {
        dialog().SendValuesCB->click();
        // Unticking disables all six UDP controls.
        EXPECT_EQ(EnabledUdpControls(), 0);
        Key(dialog().C0CB, Qt::Key_Escape);
    });
    EXPECT_FALSE(dialog().SendValuesCB->isChecked());
    EXPECT_EQ(Stored(stored::SendViaUdp), 0);
}

TEST_F(TableSetupDialog, PortAndBibColumnAreStoredAsTheyChange) {
    Open([&] {
        dialog().UDPPortE->selectAll();
        QTest::keyClicks(dialog().UDPPortE, "5000");
        // The port is stored while it is typed, before the dialog closes.
        EXPECT_EQ(Stored(stored::UdpPort), 5000);
        QTest::mouseClick(dialog().ColUD->upButton(), Qt::LeftButton);
        // One click up moves the bib column from 1 to 2 and stores it.
        EXPECT_EQ(Stored(stored::ColumnForBib), 2);
        Key(dialog().UDPPortE, Qt::Key_Escape);
    });
    EXPECT_EQ(dialog().UDPPortUD->Position(), 5000);
    EXPECT_EQ(dialog().ColUD->Position(), 2);
    EXPECT_EQ(Stored(stored::UdpPort), 5000);
}

TEST_F(TableSetupDialog, StoredUdpSettingsAreShownAtStartUp) {
    TRegTools regs;
    regs.WriteInteger(kSettingsKey, "UDP Port", 6000);
    regs.WriteInteger(kSettingsKey, "Send via UDP", 1);
    regs.WriteInteger(kSettingsKey, "Column for bib", 12);
    // A second setup dialog reads the stored values when FormCreate runs, so they must be written
    // first.
    TTableSetup second(program.form.get());
    second.FormCreate(&second);
    EXPECT_EQ(second.UDPPortUD->Position(), 6000);
    EXPECT_EQ(second.ColUD->Position(), 12);
    EXPECT_TRUE(second.SendValuesCB->isChecked());
    EXPECT_TRUE(second.UDPPortE->isEnabled());
    regs.WriteInteger(kSettingsKey, "Send via UDP", 0);
    // Calling FormCreate again rereads the store, now with sending off, which disables the port
    // field but keeps the port.
    second.FormCreate(nullptr);
    EXPECT_FALSE(second.SendValuesCB->isChecked());
    EXPECT_FALSE(second.UDPPortE->isEnabled());
    EXPECT_EQ(Stored(stored::UdpPort), 6000);
}

TEST_F(TableSetupDialog, AColumnBeyondTheListKeepsItsChannel) {
    // Column 30 is past the 26 listed, so the channel's list shows no selection.
    program.form->Table.ChannelColumn[3] = 30;
    Open([&] {
        EXPECT_EQ(dialog().C3CB->currentIndex(), -1);
        Key(dialog().C0CB, Qt::Key_Return);
    });
    // OK with no selection must keep column 30 and title it C3.
    EXPECT_EQ(program.form->Table.ChannelColumn[3], 30);
    EXPECT_EQ(program.form->Backup->book().sheetAt(1).columnTitle(30), "C3");
}

} // namespace
} // namespace tessaly
