// A whole session with the real windows: the device simulator feeds the serial
// port, the times arrive in both sheets, F1 and F2 take two of them and F3
// writes their difference, and a bib entered sends the row's telegrams to a
// listener on this computer.
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/settings.h"
#include "tests/support/message_box_script.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_kivo_usb.h"
#include "tools/regional.h"

#include <gtest/gtest.h>

#include <optional>

#include <QApplication>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTableView>
#include <QTest>
#include <QUdpSocket>

#include <unistd.h>

namespace tessaly {
namespace {

TEST(Session, SimulatorToTableToTelegrams) {
    SetRegional({".", ":"});
    test::MessageBoxScript boxes;
    QUdpSocket listener;
    bool bound = false;
    for (int port = 21000 + ::getpid() % 10000; !bound && port < 32768; port += 11)
        bound = listener.bind(QHostAddress::LocalHost, static_cast<quint16>(port));
    ASSERT_TRUE(bound);

    // Channels 0 and 1 joined in one group: start and finish of one competitor
    // share a row; impulses 1.5 s apart.
    QProcess sim;
    sim.start(KIVO_SIM_PATH, {"--pty", "--unpaced", "--count", "6", "--channels", "0,1", "--start",
                              "10:00:00", "--gap", "1.5", "--linger", "10"});
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(test::WaitFor([&] { return sim.canReadLine(); }, 10000));
    const std::string device = sim.readLine().trimmed().toStdString();
    TRegTools regs;
    regs.WriteInteger(kSettingsKey, "Com Port", 9);
    regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
    regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
    regs.WriteInteger(kSettingsKey, "Send via UDP", 1);
    regs.WriteInteger(kSettingsKey, "UDP Port", listener.localPort());
    regs.WriteInteger(kSettingsKey, "Column for bib", 5);
    regs.WriteInteger(kSettingsKey, "Channel 1 Corresponding Time", 0);
    regs.WriteInteger(kSettingsKey, "Corresponding Time 0", 20000); // 2 s
    regs.WriteInteger(kSettingsKey, "Autosave Enable", 0);
    TForm1::SetUsbFactory([] { return std::make_unique<test::ScriptedKivoUSB>(); });
    TForm1::SetPortNamesFactory([&] { return PortNames({{9, device}}); });

    std::optional<test::HeldTerminal> held; // declared first: it outlives the program
    TForm1 form;
    form.FormCreate(&form);
    // The terminal's number stays this test's until the program is done with
    // it, even after the simulator ends. Taken once the program has the port:
    // the simulator sends as soon as its terminal is opened.
    held.emplace(device);
    CreateDialogs(form);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(form.PanelText(7), "Kivo on Com 9");

    ASSERT_TRUE(test::WaitFor([&] { return form.Table.DataRow == 7; }, 20000));
    EXPECT_EQ(form.Backup->book().textAt(2, 1, 5), "10:00:00.0000");
    EXPECT_EQ(form.Backup->book().textAt(1, 1, 1), "10:00:00.0000");
    EXPECT_EQ(form.Backup->book().textAt(1, 1, 2), "10:00:01.5000"); // same row: joined, within 2 s
    EXPECT_EQ(form.Backup->book().textAt(1, 2, 1), "10:00:03.0000");
    EXPECT_TRUE(boxes.shown.empty());

    QTableView* grid = form.Backup->gridView();
    grid->setFocus();
    form.Backup->SetActiveCell(1, 1);
    QTest::keyClick(grid, Qt::Key_F1);
    form.Backup->SetActiveCell(1, 2);
    QTest::keyClick(grid, Qt::Key_F2);
    EXPECT_EQ(form.PanelText(5), "1.5000");
    form.Backup->SetActiveCell(1, 3);
    QTest::keyClick(grid, Qt::Key_F3);
    EXPECT_EQ(form.Backup->get_TextRC(1, 3), "1.5000");

    form.Backup->SetActiveCell(1, 5);
    form.Backup->syncView();
    QTest::keyClicks(grid, "4");
    QTest::keyClicks(QApplication::focusWidget(), "2");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    std::vector<std::string> got;
    test::WaitFor([&] {
        while (listener.hasPendingDatagrams())
            got.push_back(listener.receiveDatagram().data().toStdString());
        return got.size() >= 2;
    });
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0], " 0042 C0  10:00:00.0000 00");
    EXPECT_EQ(got[1], " 0042 C1  10:00:01.5000 00");

    if (!test::WaitFor([&] { return sim.state() == QProcess::NotRunning; }, 15000))
        sim.kill();
    TForm1::SetUsbFactory(nullptr);
    TForm1::SetPortNamesFactory(nullptr);
}

} // namespace
} // namespace tessaly
