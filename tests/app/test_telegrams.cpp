// Result telegrams from the real window to a listener on the loopback.
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/settings.h"
#include "app/table_setup.h"
#include "app/updown.h"
#include "tests/support/message_box_script.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_kivo_usb.h"
#include "tools/regional.h"
#include "tools/sound.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QNetworkDatagram>
#include <QTableView>
#include <QTest>
#include <QUdpSocket>
#include <unistd.h>

namespace tessaly {
namespace {

// The column whose number Start writes as "Column for bib"; EnterBib types there, and only entries
// in this column send telegrams.
constexpr int kBibColumn = 12;

// Tests call Start themselves rather than relying on SetUp, so each test can choose the manual IP
// and the address the listener binds; TearDown undoes what Start installed.
class Telegrams : public ::testing::Test {
protected:
    void Start(const char* manualIp = "127.0.0.1", const char* listenOn = "127.0.0.1") {
        SetRegional({".", ":"});
        // The dialog keeps the port within 1 to 32767, below the system's own
        // range of ports: look for a free one there.
        bool bound = false;
        // The first port depends on the process id, so parallel test processes start apart; for
        // example, pid 12345 gives 22345, then 22352 and so on, until a bind succeeds or 32767 is
        // passed.
        for (int port = 20000 + ::getpid() % 10000; !bound && port < 32768; port += 7)
            bound = listener.bind(QHostAddress(listenOn), static_cast<quint16>(port));
        ASSERT_TRUE(bound);
        TRegTools regs;
        // All settings are written before the window is made, so they are in place when FormCreate
        // runs.
        regs.WriteInteger(kSettingsKey, "Com Port", -1);
        regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
        regs.WriteString(kSettingsKey, "Manual IP", manualIp);
        regs.WriteInteger(kSettingsKey, "Send via UDP", 1);
        // Telegrams go to the port the listener actually got.
        regs.WriteInteger(kSettingsKey, "UDP Port", listener.localPort());
        regs.WriteInteger(kSettingsKey, "Column for bib", kBibColumn);
        regs.WriteInteger(kSettingsKey, "Autosave Enable", 0);
        // Beeps are counted instead of played; the former player is kept for TearDown to put back.
        formerBeeper = SetBeepPlayer([this](int) { ++beeps; });
        TForm1::SetUsbFactory([] { return std::make_unique<test::ScriptedKivoUSB>(); });
        form = std::make_unique<TForm1>();
        form->FormCreate(form.get());
        CreateDialogs(*form);
        form->show();
        form->activateWindow();
        // Without an active window, the key clicks of EnterBib would not reach the grid.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        grid = form->Backup->gridView();
        grid->setFocus();
    }
    void TearDown() override {
        // The window goes first, while the counting beeper and the scripted USB factory it was
        // made with are still installed.
        form.reset();
        SetBeepPlayer(std::move(formerBeeper));
        TForm1::SetUsbFactory(nullptr);
    }
    // Types a bib into row `row` of the bib column and presses Enter.
    void EnterBib(int row, const char* bib) {
        form->Backup->SetActiveCell(row, kBibColumn);
        form->Backup->syncView();
        // The first key opens the cell's editor; the rest go where the focus is then.
        for (const char* c = bib; *c != '\0'; ++c)
            QTest::keyClicks(QApplication::focusWidget(), QString(QChar(*c)));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    std::vector<std::string> Received(std::size_t expected) {
        // The comma expression collects and yields false whenever fewer than `expected` have
        // arrived, so the wait polls the socket until enough are in or 2 seconds pass.
        test::WaitFor([&] { return datagrams.size() >= expected || (collect(), false); }, 2000);
        collect();
        // After the expected count, a short pump and a second collect catch any surplus datagrams,
        // so a test expecting 1 still sees a 2nd if one was sent.
        test::Pump(50);
        collect();
        return datagrams;
    }
    void collect() {
        while (listener.hasPendingDatagrams())
            datagrams.push_back(listener.receiveDatagram().data().toStdString());
    }

    test::MessageBoxScript boxes;
    QUdpSocket listener;
    std::vector<std::string> datagrams;
    int beeps = 0;
    BeepPlayer formerBeeper;
    std::unique_ptr<TForm1> form;
    QTableView* grid = nullptr;
};

TEST_F(Telegrams, ABibSendsOneTelegramPerChannelTimeOfItsRow) {
    Start();
    form->Backup->set_TextRC(1, 1, "12:34:56.7890");
    form->Backup->set_TextRC(1, 2, "12:35:01.0000");
    EnterBib(1, "12");
    const auto got = Received(2);
    ASSERT_EQ(got.size(), 2U);
    // The bib is padded to four digits, and the channel is counted from 0: a time in column 1 is
    // sent as C0 and one in column 2 as C1.
    EXPECT_EQ(got[0], " 0012 C0  12:34:56.7890 00");
    EXPECT_EQ(got[1], " 0012 C1  12:35:01.0000 00");
    EXPECT_TRUE(boxes.shown.empty());

    EnterBib(1, "12"); // again: the same telegrams again
    // `datagrams` keeps what came before, so entering the bib again must bring the total to 4.
    EXPECT_EQ(Received(4).size(), 4U);
}

TEST_F(Telegrams, BibsAreCutAndBoundedAndOnlyTheBibColumnCounts) {
    Start();
    form->Backup->set_TextRC(1, 1, "12:34:56.7890");
    form->Backup->set_TextRC(2, 1, "12:34:57.0000");
    form->Backup->set_TextRC(3, 1, "12:34:58.0000");
    EnterBib(1, "12.9");
    EnterBib(2, "9999");
    EnterBib(3, "abc");
    form->Backup->SetActiveCell(3, 3); // another column
    QTest::keyClicks(grid, "7");
    QTest::keyClick(grid, Qt::Key_Return);
    // Only "12.9" sends, cut to 12; the bib 9999, the bib "abc" and the digit typed in column 3
    // must add nothing.
    const auto got = Received(1);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0], " 0012 C0  12:34:56.7890 00");
}

TEST_F(Telegrams, AMorningTimeIsSentWithTwoHourDigitsAndAShortOneIsAWrongTimeFormat) {
    Start();
    form->Backup->set_TextRC(1, 1, "9:05:03.1234");
    form->Backup->set_TextRC(1, 2, "12:35:01.0000");
    form->Backup->set_TextRC(1, 3, "9:05:03.12");
    // Makes column 3 channel C2, so its short time is checked and reported, while C0 and C1 are
    // still sent.
    form->Table.ChannelColumn[2] = 3;
    EnterBib(1, "5");
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Wrong Time Format:9:05:03.12");
    EXPECT_EQ(boxes.shown[0].caption, "Error");
    const auto got = Received(2);
    ASSERT_EQ(got.size(), 2U); // the other channels still go
    EXPECT_EQ(got[0], " 0005 C0  09:05:03.1234 00");
    EXPECT_EQ(got[1], " 0005 C1  12:35:01.0000 00");
}

TEST_F(Telegrams, ADecimalCommaIsSentAsAPoint) {
    Start();
    // The comma is set after Start, so only the reading of the time depends on it; the final line
    // restores the point for later tests.
    SetRegional({",", ":"});
    form->Backup->set_TextRC(1, 1, "12:34:56,7890");
    EnterBib(1, "3");
    const auto got = Received(1);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0], " 0003 C0  12:34:56.7890 00");
    SetRegional({".", ":"});
}

TEST_F(Telegrams, DottedPartsAreDecimalNeverOctal) {
    Start("127.000.000.010", "127.0.0.10"); // read as octal it would be 127.0.0.8
    form->Backup->set_TextRC(1, 1, "12:34:56.7890");
    EnterBib(1, "1");
    EXPECT_EQ(Received(1).size(), 1U);
    EXPECT_EQ(beeps, 0);
}

TEST_F(Telegrams, AnAddressThatIsNoAddressOnlyBeeps) {
    Start("not-an-address");
    form->Backup->set_TextRC(1, 1, "12:34:56.7890");
    EnterBib(1, "1");
    // A failed send beeps once and shows no box.
    EXPECT_TRUE(Received(1).empty());
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(Telegrams, NothingIsSentFromTheDetectionListOrWhenSwitchedOff) {
    Start();
    form->Backup->set_TextRC(1, 1, "12:34:56.7890");
    form->TableSetup->SendValuesCB->setChecked(false);
    EnterBib(1, "1");
    form->TableSetup->SendValuesCB->setChecked(true);
    // Sheet 2 is the detection list; a bib entered there must not send.
    form->Backup->setSheet(2);
    form->Backup->set_TextRC(1, 1, "12:34:56.7890");
    EnterBib(1, "1");
    EXPECT_TRUE(Received(1).empty());
}

} // namespace
} // namespace tessaly
