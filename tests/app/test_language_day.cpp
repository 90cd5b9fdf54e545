// A language change changes texts only: the real window reading the device
// simulator at full speed over a pseudo-terminal takes ten language changes
// while the records flow and loses none of them; the status times, the
// window's place and the link stay, and nothing is asked. Then the same in
// small: a telegram half read when the language changes is placed whole.
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/interface_dialog.h"
#include "app/settings.h"
#include "app/table_setup.h"
#include "app/time_setup.h"
#include "app/updown.h"
#include "core/channel_table.h"
#include "tests/dialogs/program.h"
#include "tests/support/file_dialog_script.h"
#include "tests/support/message_box_script.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_kivo_usb.h"
#include "tools/regional.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>

#include <fstream>
#include <optional>

namespace tessaly {
namespace {

const std::string kGerman = TESSALY_SOURCE_DIR "/lang/deutsch.lng";
const std::string kEnglish = TESSALY_SOURCE_DIR "/lang/english.lng";

// A record as the detection list shows it: start number, channel, time.
struct Record {
    std::string number;
    std::string channel;
    std::string time;
    bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << r.number << " on " << r.channel << " at " << r.time;
}

// The records in the simulator's telegrams (" 0001  0  09:00:00.0000 00"),
// read from their text alone.
std::vector<Record> RecordsSent(const std::string& telegrams) {
    static const QRegularExpression telegram(R"(^.(\d{4})  (\d). (\d\d):(\d\d):(\d\d)\.(\d{4}) )");
    std::vector<Record> records;
    for (const QString& line : QString::fromStdString(telegrams).split('\r', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = telegram.match(line);
        EXPECT_TRUE(m.hasMatch()) << line.toStdString();
        if (!m.hasMatch())
            continue;
        const int time =
            ((m.captured(3).toInt() * 60 + m.captured(4).toInt()) * 60 + m.captured(5).toInt()) *
                10000 +
            m.captured(6).toInt();
        records.push_back({std::to_string(m.captured(1).toInt()), m.captured(2).toStdString(),
                           TimeCellText(time, 4)});
    }
    return records;
}

std::vector<Record> DetectionList(const TForm1& form) {
    const Worksheet& sheet = form.Backup->book().sheetAt(kDetectionListSheet);
    std::vector<Record> records;
    for (int row = 1; row <= sheet.usedRows(); ++row)
        records.push_back({std::string(sheet.text(row, 2)), std::string(sheet.text(row, 3)),
                           std::string(sheet.text(row, 5))});
    return records;
}

std::string ReadFrom(const std::string& path, std::size_t offset) {
    std::ifstream in(path, std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), {}};
    return all.size() > offset ? all.substr(offset) : std::string();
}

TEST(LanguageDay, TenChangesWhileTheSimulatorSendsAtFullSpeedLoseNoRecord) {
    SetRegional({".", ":"});
    TRegTools regs;
    regs.WriteInteger(kSettingsKey, "Com Port", 9);
    regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
    regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
    regs.WriteInteger(kSettingsKey, "Autosave Enable", 0);
    test::MessageBoxScript boxes; // a box would be answered (and fail the test), never hang it
    test::FileDialogScript files;

    // The simulator on a pseudo-terminal of its own, as fast as the line
    // takes the bytes: channels 0 and 1 in turn, 10 ms apart.
    constexpr int kCount = 6000;
    const QStringList generator = {
        "--count", QString::number(kCount), "--channels", "0,1", "--start", "09:00:00", "--gap",
        "0.01"};
    QProcess sim;
    sim.start(KIVO_SIM_PATH, QStringList{"--pty", "--unpaced", "--linger", "20"} + generator);
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(test::WaitFor([&] { return sim.canReadLine(); }, 10000));
    const std::string device = sim.readLine().trimmed().toStdString();
    ASSERT_FALSE(device.empty());
    TForm1::SetUsbFactory([] {
        auto usb = std::make_unique<test::ScriptedKivoUSB>();
        usb->devices = 0;
        return usb;
    });
    TForm1::SetPortNamesFactory([&] { return PortNames({{9, device}}); });

    std::optional<test::HeldTerminal> held; // declared first: it outlives the window
    auto form = std::make_unique<TForm1>();
    form->FormCreate(form.get());
    // The terminal's number stays this test's until the window is done with
    // it. Taken once the window has the port: the simulator sends as soon as
    // its terminal is opened.
    held.emplace(device);
    CreateDialogs(*form);
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ASSERT_TRUE(form->SerialReader->ok());
    ASSERT_TRUE(boxes.shown.empty());
    // Somewhere else than where the settings would put it.
    form->setGeometry(37, 53, 900, 640);
    test::Pump(20);
    const QRect place = form->geometry();
    ASSERT_EQ(place.topLeft(), QPoint(37, 53));

    // The first times are in: F1 and F2 on two of them give a difference.
    ASSERT_TRUE(test::WaitFor([&] { return form->Table.DataRow > 20; }, 20000));
    QTableView* grid = form->Backup->gridView();
    grid->setFocus();
    form->Backup->SetActiveCell(1, 1);
    QTest::keyClick(grid, Qt::Key_F1);
    form->Backup->SetActiveCell(3, 2);
    QTest::keyClick(grid, Qt::Key_F2);
    const std::array<std::string, 3> times = {form->PanelText(1), form->PanelText(3),
                                              form->PanelText(5)};
    // Two times and their difference, none of them the design's zero.
    ASSERT_EQ(times[0], TimeCellText(9 * 36000000, 4));
    ASSERT_NE(times[1], "0:00.0000");
    ASSERT_NE(times[2], "0:00.0000");

    const TNVComThread* reader = form->SerialReader.get();
    form->Log.Flush();
    const std::string log = form->Log.LogFileName();
    const std::size_t logBefore = ReadFrom(log, 0).size();

    // Ten changes, German and English in turn, each after some more records.
    for (int change = 0; change < 10; ++change) {
        const int after = 250 * (change + 1);
        ASSERT_TRUE(test::WaitFor([&] { return form->Table.DataRow > after; }, 20000))
            << "change " << change << ": " << form->Table.DataRow - 1 << " records";
        const bool german = change % 2 == 0;
        files.choices = {german ? kGerman : kEnglish};
        form->Language1->trigger();
        ASSERT_EQ(form->File1->title().toStdString(), german ? "&Datei" : "&File")
            << "change " << change;
        EXPECT_EQ(form->PanelText(7), german ? "Kivo an COM 9" : "Kivo on Com 9");
        EXPECT_EQ(form->PanelText(2), german ? "Stopp:" : "Stop:");
    }
    // The changes came while the records flowed, and the same link reads on.
    EXPECT_LT(form->Table.DataRow - 1, kCount);
    EXPECT_EQ(form->SerialReader.get(), reader);
    EXPECT_TRUE(form->SerialReader->ok());

    ASSERT_TRUE(test::WaitFor([&] { return sim.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(sim.exitCode(), 0);
    const QString summary = QString::fromUtf8(sim.readAllStandardError());
    const QRegularExpressionMatch sent =
        QRegularExpression(R"(sent (\d+) telegrams \((\d+) good)").match(summary);
    ASSERT_TRUE(sent.hasMatch()) << summary.toStdString();
    EXPECT_EQ(sent.captured(1).toInt(), kCount);
    test::WaitFor([&] { return form->Table.DataRow > kCount; }, 10000);
    test::Pump(100);

    // The same options give the same telegrams: what went over the line.
    QProcess again;
    again.start(KIVO_SIM_PATH, QStringList{"--stdout", "--unpaced"} + generator);
    ASSERT_TRUE(again.waitForFinished(20000));
    const std::vector<Record> expected = RecordsSent(again.readAllStandardOutput().toStdString());
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kCount));
    const std::vector<Record> placed = DetectionList(*form);
    ASSERT_EQ(placed.size(), expected.size()) << "records lost";
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(placed[i], expected[i]) << "row " << i + 1;

    // The status times and the window's place are as they were.
    EXPECT_EQ(form->PanelText(1), times[0]);
    EXPECT_EQ(form->PanelText(3), times[1]);
    EXPECT_EQ(form->PanelText(5), times[2]);
    EXPECT_EQ(form->geometry(), place);

    // No question, neither to close nor to save: no box at all, and the log,
    // which names every box, names none.
    for (const auto& box : boxes.shown)
        ADD_FAILURE() << "box \"" << box.caption << "\": " << box.text;
    form->Log.Flush();
    const std::string during = ReadFrom(log, logBefore);
    const std::size_t box = during.find("Message box \"");
    EXPECT_EQ(box, std::string::npos) << during.substr(box == std::string::npos ? 0 : box, 200);
    EXPECT_NE(during.find("Language changed: " + kEnglish), std::string::npos);

    form.reset();
    TForm1::SetUsbFactory(nullptr);
    TForm1::SetPortNamesFactory(nullptr);
}

// The same link object reads on with its port open: half a telegram read
// before the change and the rest after it make one record. The texts of all
// four windows change, and what the dialogs hold stays.
TEST(LanguageChange, KeepsTheSerialLinkAndItsOpenPortAndChangesTheTexts) {
    SetRegional({".", ":"});
    test::PtyPair pty;
    test::MessageBoxScript boxes;
    test::FileDialogScript files;
    test::ProgramOptions options;
    options.comPort = 9;
    options.ports = {{9, pty.slavePath()}};
    test::Program program(options);
    TForm1& form = *program.form;
    form.FillInterfaceList(); // as the first showing does
    ASSERT_TRUE(form.SerialReader->ok());
    ASSERT_EQ(form.Interface->ComPortCB->currentText().toStdString(), "COM9");
    form.Interface->BaudCB->setCurrentIndex(TInterface::BaudItem(38400));
    form.TableSetup->UDPPortUD->setPosition(5123);
    form.TableSetup->C4CB->setCurrentIndex(6);
    form.TimeSetup->ChannelCB->setCurrentIndex(2);

    const TNVComThread* reader = form.SerialReader.get();
    const TKivoUSB* usb = form.UsbControl.get();
    const QUdpSocket* udp = form.Session().sender().Socket();
    const std::string telegrams = test::SimulatorTelegrams(1, 2, "10:00:00");
    const std::size_t half = telegrams.find('\r') / 2;
    pty.write(telegrams.substr(0, half));
    test::Pump(150); // read by the window, waiting for its end

    files.choices = {kGerman};
    form.Language1->trigger();
    EXPECT_EQ(form.File1->title().toStdString(), "&Datei");
    EXPECT_EQ(form.Language1->text().toStdString(), "&Sprache");
    EXPECT_EQ(form.Interface->windowTitle().toStdString(), "Schnittstelle einstellen");
    EXPECT_EQ(form.TimeSetup->windowTitle().toStdString(), "Zeiteinstellungen");
    EXPECT_EQ(form.TableSetup->C4CB->itemText(0).toStdString(), "Spalte 1");
    EXPECT_EQ(form.Interface->ComPortCB->itemText(0).toStdString(), "Kivo-USB");
    EXPECT_EQ(form.Backup->get_SheetName(kDetectionListSheet), "Erfassungsliste");
    EXPECT_EQ(form.PanelText(7), "Kivo an COM 9");

    EXPECT_EQ(form.SerialReader.get(), reader);
    EXPECT_TRUE(form.SerialReader->ok());
    EXPECT_EQ(form.UsbControl.get(), usb);
    EXPECT_EQ(form.Session().sender().Socket(), udp);
    EXPECT_EQ(form.Interface->ComPortCB->currentText().toStdString(), "COM9");
    EXPECT_EQ(form.Interface->SelectedBaud(), 38400);
    EXPECT_EQ(form.TableSetup->UDPPortUD->Position(), 5123);
    EXPECT_EQ(form.TableSetup->UDPPortE->text().toStdString(), "5123");
    EXPECT_EQ(form.TableSetup->C4CB->currentIndex(), 6);
    EXPECT_EQ(form.TimeSetup->ChannelCB->currentIndex(), 2);

    pty.write(telegrams.substr(half));
    ASSERT_TRUE(test::WaitFor([&] { return form.Table.DataRow == 3; }, 5000))
        << form.Table.DataRow - 1 << " records";
    EXPECT_EQ(DetectionList(form), RecordsSent(telegrams));
    EXPECT_TRUE(boxes.shown.empty());
}

} // namespace
} // namespace tessaly
