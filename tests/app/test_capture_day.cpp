// A session kept as a capture: with "Capture Enable" on, what the device sent
// is in a file beside the log while the program runs, and tessaly-replay turns
// that file into the very table the program built and saved. Over a serial
// line from the device simulator on a pseudo-terminal, with the program
// itself; over USB with the real window and a scripted link. With the setting
// off, no capture appears.
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/settings.h"
#include "core/xlsx/workbook_file.h"
#include "link/port_names.h"
#include "tests/support/message_box_script.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_kivo_usb.h"
#include "tools/capture_file.h"
#include "tools/files.h"
#include "tools/nvstring.h"
#include "tools/regional.h"
#include "tools/settings_store.h"

#include <gtest/gtest.h>

#include <optional>

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Cells = std::map<std::tuple<std::size_t, int, int>, std::string>;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every cell of every sheet of a workbook on the disk.
Cells CellsOf(const std::string& path) {
    Cells cells;
    const std::vector<Worksheet> sheets = ReadWorkbookSheets(path);
    for (std::size_t s = 0; s < sheets.size(); ++s)
        sheets[s].forEachCell([&](int row, int col, std::string_view text) {
            cells[{s + 1, row, col}] = text;
        });
    return cells;
}

// Rows of the detection list that hold a record (a start number).
int RecordRows(const Cells& cells) {
    int rows = 0;
    for (const auto& [at, text] : cells)
        if (std::get<0>(at) == 2 && std::get<2>(at) == 2 && !text.empty())
            ++rows;
    return rows;
}

struct ReplayRun {
    int status = -1;
    std::string out;
    std::string err;
};

ReplayRun Replay(const QStringList& args) {
    QProcess replay;
    replay.start(REPLAY_PATH, args);
    ReplayRun run;
    if (!replay.waitForFinished(60000))
        return run;
    run.status = replay.exitStatus() == QProcess::NormalExit ? replay.exitCode() : -1;
    run.out = replay.readAllStandardOutput().toStdString();
    run.err = replay.readAllStandardError().toStdString();
    return run;
}

std::string ProgramCapturePath(std::string_view suffix) {
    std::string path = test::ProgramLogPath();
    path.resize(path.size() - std::string_view(".log").size());
    return path.append(suffix);
}

std::vector<std::string> CaptureFilesIn(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.path().filename().string().find(".capture") != std::string::npos)
            found.push_back(e.path().string());
    return found;
}

void SafeNetwork(TRegTools& regs) {
    regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
    regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
}

void EndBySignal(QProcess& program) {
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// The workbook the program saved on its way out (it had no name: a backup).
std::string SavedOnTheWayOut() {
    std::vector<std::string> saved;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(DataFolder() + "/tessaly/backups", ec))
        saved.push_back(e.path().string());
    EXPECT_EQ(saved.size(), 1U);
    return saved.empty() ? std::string() : saved[0];
}

TEST(CaptureDay, TheProgramsSerialCaptureReplaysIntoTheTableItSaved) {
    TRegTools regs;
    SafeNetwork(regs);
    regs.WriteInteger(kSettingsKey, "Capture Enable", 1);
    regs.WriteInteger(kSettingsKey, "Com Port", 9);
    // Channels 0 and 1 share a group with a wide window, so that where a time
    // goes depends on the times before it.
    regs.WriteInteger(kSettingsKey, "Channel 1 Corresponding Time", 0);
    regs.WriteInteger(kSettingsKey, "Corresponding Time 0", 5000);

    // Damaged telegrams among good ones, channels at random, close gaps.
    const QStringList generator = {
        "--count",  "120", "--channels", "0,1,2,3", "--random-channels", "--gap",   "0.01-0.9",
        "--damage", "8",   "--seed",     "7",       "--start",           "09:00:00"};
    QProcess sim;
    sim.start(KIVO_SIM_PATH, QStringList{"--pty", "--baud", "38400", "--linger", "20"} + generator);
    ASSERT_TRUE(sim.waitForReadyRead(10000));
    const std::string device = sim.readLine().trimmed().toStdString();
    ASSERT_FALSE(device.empty());
    regs.WriteString(std::string(kPortsKey), "COM9", device);

    std::optional<test::HeldTerminal> held; // declared first: it outlives the program
    QProcess program;
    ASSERT_NO_FATAL_FAILURE(test::StartProgram(program));
    // The terminal's number stays this test's until the program is done with
    // it, even after the simulator ends. Taken once the program has the port:
    // the simulator sends as soon as its terminal is opened.
    held.emplace(device);
    // The simulator ends once the program has taken every byte.
    ASSERT_TRUE(sim.waitForFinished(60000));
    EXPECT_EQ(sim.exitCode(), 0);

    // The same options and seed give the same bytes: what went over the line.
    QProcess again;
    again.start(KIVO_SIM_PATH, QStringList{"--stdout", "--unpaced"} + generator);
    ASSERT_TRUE(again.waitForFinished(20000));
    const std::string sent = again.readAllStandardOutput().toStdString();
    ASSERT_GT(sent.size(), 100U * 26);

    // Every byte is in the capture while the program still runs.
    const std::string capture = ProgramCapturePath("-serial.capture");
    EXPECT_TRUE(test::WaitFor([&] { return ReadAll(capture) == sent; }, 10000))
        << ReadAll(capture).size() << " of " << sent.size() << " bytes in " << capture;
    EXPECT_NE(test::ProgramLogText().find("Serial capture in " + capture), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(EndBySignal(program));
    EXPECT_EQ(ReadAll(capture), sent);
    EXPECT_EQ(ReadAll(ProgramCapturePath("-usb.capture")), ""); // nothing came over USB

    const std::string saved = SavedOnTheWayOut();
    ASSERT_FALSE(saved.empty());
    QTemporaryDir dir;
    const std::string rebuilt = dir.filePath("rebuilt.xls").toStdString();
    const ReplayRun run =
        Replay({"-o", QString::fromStdString(rebuilt), QString::fromStdString(capture)});
    ASSERT_EQ(run.status, 0) << run.err;

    const Cells program_cells = CellsOf(saved);
    const int records = RecordRows(program_cells);
    EXPECT_GT(records, 100); // some of the 120 were damaged, most arrived
    EXPECT_EQ(run.out.rfind(std::to_string(records) + " records placed, ", 0), 0U) << run.out;
    EXPECT_EQ(CellsOf(rebuilt), program_cells);
}

TEST(CaptureDay, WithTheSettingOffNoCaptureAppears) {
    test::PtyPair pty;
    TRegTools regs;
    SafeNetwork(regs);
    regs.WriteInteger(kSettingsKey, "Com Port", 9);
    regs.WriteString(std::string(kPortsKey), "COM9", pty.slavePath());

    QProcess program;
    ASSERT_NO_FATAL_FAILURE(test::StartProgram(program));
    pty.write(test::SimulatorTelegrams(1, 5, "09:00:00"));
    ASSERT_TRUE(test::WaitFor(
        [&] { return test::ProgramLogText().find("StartNumber:5 ") != std::string::npos; }, 10000));
    test::Pump(1500); // longer than a capture waits before it writes
    ASSERT_NO_FATAL_FAILURE(EndBySignal(program));

    EXPECT_EQ(CaptureFilesIn(NVString::GetTempFolder()), std::vector<std::string>{});
    EXPECT_EQ(test::ProgramLogText().find("capture"), std::string::npos);
    // The first start stored the setting, off, where the operator finds it.
    EXPECT_EQ(SettingsFile(DefaultSettingsPath()).Read(kSettingsKey, "Capture Enable"),
              RegValue::Integer(0));
    EXPECT_EQ(RecordRows(CellsOf(SavedOnTheWayOut())), 5);
}

// The USB road: every block the link delivers is one line of the capture,
// and replaying it with --usb gives the window's table, including a block of
// two lines, a line broken by a line feed, the device's own text and a line
// that is no record.
TEST(CaptureDay, TheWindowsUsbCaptureReplaysIntoItsTable) {
    SetRegional({".", ":"});
    TRegTools regs;
    SafeNetwork(regs);
    regs.WriteInteger(kSettingsKey, "Capture Enable", 1);
    regs.WriteInteger(kSettingsKey, "Com Port", 0);
    regs.WriteInteger(kSettingsKey, "Channel 1 Corresponding Time", 0);
    TForm1::SetUsbFactory([] { return std::make_unique<test::ScriptedKivoUSB>(); });
    test::MessageBoxScript boxes;
    auto form = std::make_unique<TForm1>();
    form->FormCreate(form.get());
    CreateDialogs(*form);
    form->show();
    auto* usb = dynamic_cast<test::ScriptedKivoUSB*>(form->UsbControl.get());
    ASSERT_NE(usb, nullptr);
    ASSERT_TRUE(usb->open);
    const std::string path = form->UsbCapture.Path();
    ASSERT_EQ(path, form->Log.BesideLog("-usb.capture"));

    std::vector<std::string> blocks;
    const std::string telegrams = test::SimulatorTelegrams(1, 30, "10:00:00", "0.05");
    for (std::size_t start = 0; start < telegrams.size();) {
        const std::size_t end = telegrams.find('\r', start) + 1;
        blocks.push_back(telegrams.substr(start, end - start));
        start = end;
    }
    // One record's line split over two reads: the road joins it again.
    blocks.insert(blocks.begin() + 8, blocks[7].substr(12));
    blocks[7].resize(12);
    blocks[3] += "\n" + blocks[4]; // two lines in one block, LF between
    blocks.erase(blocks.begin() + 4);
    blocks.insert(blocks.begin() + 10, "KIVO: Backup 1.2\r\n");
    blocks.insert(blocks.begin() + 20, "no record here\r\n");
    std::string expected;
    for (const std::string& block : blocks) {
        usb->send(block);
        expected += block; // the capture keeps the bytes as they came
    }
    ASSERT_EQ(boxes.shown.size(), 1U); // the line that is no record
    EXPECT_TRUE(test::WaitFor([&] { return ReadAll(path) == expected; }, 10000));

    QTemporaryDir dir;
    const std::string window = dir.filePath("window.xls").toStdString();
    WriteWorkbookFile(form->Backup->book(), window);
    form.reset();
    TForm1::SetUsbFactory(nullptr);
    EXPECT_EQ(ReadAll(path), expected);

    const std::string rebuilt = dir.filePath("rebuilt.xls").toStdString();
    const ReplayRun run =
        Replay({"--usb", "-o", QString::fromStdString(rebuilt), QString::fromStdString(path)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "30 records placed, 1 lines rejected\n");
    EXPECT_EQ(run.err, "USB line rejected (shorter than 23 characters): \"no record here\"\n");
    const Cells cells = CellsOf(window);
    EXPECT_EQ(RecordRows(cells), 30);
    EXPECT_EQ(CellsOf(rebuilt), cells);
}

} // namespace
} // namespace tessaly
