// The device simulator on a pseudo-terminal, the serial reader open on it and
// the record sink behind: every telegram sent becomes one detection-list row
// and one channel-table time, none lost.
#include "core/channel_table.h"
#include "link/nv_com_thread.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"
#include "tests/support/serial_records.h"

#include <gtest/gtest.h>

#include <optional>

#include <QProcess>
#include <QRegularExpression>

namespace tessaly {
namespace {

TEST(SerialEndToEnd, EveryTelegramOfTheSimulatorIsPlaced) {
    constexpr int kCount = 2000;
    QProcess sim;
    sim.start(KIVO_SIM_PATH, {"--pty", "--unpaced", "--count", QString::number(kCount),
                              "--channels", "0,1,2,3", "--random-channels", "--gap", "0-0.5",
                              "--seed", "5", "--damage", "10", "--linger", "10"});
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(test::WaitFor([&] { return sim.canReadLine(); }, 10000));
    const std::string device = sim.readLine().trimmed().toStdString();
    ASSERT_FALSE(device.empty());
    Workbook book;
    ChannelTable table(book);
    table.SetupSheets("DayTime", "LastDetection");
    table.FinishSheetSetup();
    std::optional<test::HeldTerminal> held; // declared first: it outlives the program
    TNVComThread reader(nullptr, PortNames({{42, device}}));
    reader.setPort(42);
    reader.setBaud(115200);
    int placed = 0;
    test::OnRecords(reader, [&](TNVComThread* sender, char info, int start, int channel, char mode,
                                int time, const char* kivo) {
        table.BackupReceived(sender, info, start, channel, mode, time, kivo);
        ++placed;
    });
    reader.OpenPort();
    ASSERT_TRUE(reader.ok());
    // The terminal's number stays this test's until the program is done with
    // it, even after the simulator ends. Taken once the program has the port:
    // the simulator sends as soon as its terminal is opened.
    held.emplace(device);

    ASSERT_TRUE(test::WaitFor([&] { return sim.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(sim.exitCode(), 0);
    const QString summary = QString::fromUtf8(sim.readAllStandardError());
    const QRegularExpressionMatch m =
        QRegularExpression(R"(sent (\d+) telegrams \((\d+) good, (\d+) damaged\))").match(summary);
    ASSERT_TRUE(m.hasMatch()) << summary.toStdString();
    const int good = m.captured(2).toInt();
    EXPECT_EQ(m.captured(1).toInt(), kCount);
    EXPECT_GT(m.captured(3).toInt(), 0);

    test::Pump(50);
    EXPECT_EQ(placed, good);
    EXPECT_EQ(table.DataRow - 1, good);
    int cells = 0;
    book.sheetAt(kChannelTableSheet).forEachCell([&](int, int, std::string_view) { ++cells; });
    EXPECT_EQ(cells, good);
}

} // namespace
} // namespace tessaly
