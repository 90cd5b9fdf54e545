#include "link/nv_com_thread.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"
#include "tests/support/serial_records.h"
#include "tools/app_error.h"
#include "tools/sound.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace tessaly {
namespace {

const std::string kTelegram = " 0012  3M 12:34:56.7890 00\r";

struct Record {
    int start;
    int channel;
    int time;
};

// A reader on a pseudo-terminal mapped as COM7, with its events recorded.
class SerialReader : public ::testing::Test {
protected:
    SerialReader() : reader(nullptr, PortNames({{7, pty.slavePath()}})) {
        formerBeeper = SetBeepPlayer([this](int type) { beeps.push_back(type); });
        test::OnRecords(reader, [this](TNVComThread* sender, char, int start, int channel, char,
                                       int time, const char*) {
            EXPECT_EQ(sender, &reader);
            records.push_back({start, channel, time});
        });
        reader.setPort(7);
    }
    ~SerialReader() override { SetBeepPlayer(std::move(formerBeeper)); }

    test::PtyPair pty;
    TNVComThread reader;
    std::vector<Record> records;
    std::vector<int> beeps;
    BeepPlayer formerBeeper;
};

TEST_F(SerialReader, TelegramsWrittenByteByByteArriveWhole) {
    reader.OpenPort();
    ASSERT_TRUE(reader.ok());
    for (int i = 0; i < 3; ++i)
        for (char c : kTelegram)
            pty.write(std::string_view(&c, 1));
    ASSERT_TRUE(test::WaitFor([&] { return records.size() == 3; }));
    EXPECT_EQ(records[2].start, 12);
    EXPECT_EQ(records[2].channel, 3);
    EXPECT_EQ(records[2].time, 452967890);
    test::Pump(50);
    EXPECT_EQ(records.size(), 3U);
}

TEST_F(SerialReader, PortNumbersReadBackAndNameTheirDevice) {
    EXPECT_EQ(reader.Port(), 7);
    EXPECT_EQ(reader.DeviceName(), pty.slavePath());
    reader.setPort(9);
    EXPECT_EQ(reader.Port(), 9);
    EXPECT_EQ(reader.DeviceName(), "/dev/ttyS8");
    reader.setPort(10);
    EXPECT_EQ(reader.Port(), 10);
    reader.setPort(34);
    EXPECT_EQ(reader.DeviceName(), "/dev/ttyUSB1");
    reader.setPort(66);
    EXPECT_EQ(reader.DeviceName(), "/dev/ttyACM1");
    reader.setPort(99);
    EXPECT_EQ(reader.DeviceName(), "COM99"); // no device of its own: opening fails
}

TEST_F(SerialReader, OnlyStandardRatesAreTaken) {
    EXPECT_EQ(reader.Baud(), 0); // none set after construction
    reader.setBaud(115200);
    EXPECT_EQ(reader.Baud(), 115200);
    reader.setBaud(1234);
    EXPECT_EQ(reader.Baud(), 0);
    reader.setBaud(9600);
    reader.OpenPort();
    EXPECT_EQ(reader.Baud(), 9600);
}

TEST_F(SerialReader, FailuresAreSilentAborts) {
    reader.setPort(99);
    EXPECT_THROW(reader.OpenPort(), SilentAbort);
    EXPECT_FALSE(reader.ok());
    reader.setPort(7);
    reader.OpenPort();
    EXPECT_THROW(reader.setPort(8), SilentAbort); // not while open
    EXPECT_EQ(reader.Port(), 7);
}

TEST_F(SerialReader, APortHeldByAnotherProgramDoesNotOpen) {
    TNVComThread other(nullptr, PortNames({{7, pty.slavePath()}}));
    other.setPort(7);
    other.OpenPort();
    ASSERT_TRUE(other.ok());
    EXPECT_THROW(reader.OpenPort(), SilentAbort);
    EXPECT_FALSE(reader.ok());
}

TEST_F(SerialReader, DebugFileGetsEveryRawByte) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("raw.bin").toStdString();
    reader.setDebugFile(path);
    EXPECT_EQ(reader.DebugFile(), path);
    reader.OpenPort();
    const std::string noise = std::string("\x01\xff junk\n", 8) + kTelegram;
    pty.write(noise);
    ASSERT_TRUE(test::WaitFor([&] { return records.size() == 1; }));
    reader.setDebugFile({});
    std::ifstream in(path, std::ios::binary);
    const std::string copied((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    EXPECT_EQ(copied, noise);
    reader.setDebugFile(dir.filePath("missing/raw.bin").toStdString());
    EXPECT_EQ(reader.DebugFile(), "");
}

// A debug file that cannot be opened or written is told once in the log;
// telegrams keep reaching the record sink all the while.
TEST_F(SerialReader, ADebugFileThatFailsNeverStopsTheTimes) {
    QTemporaryDir dir;
    std::vector<std::string> logged;
    reader.OnLog = [&](std::string_view line) { logged.emplace_back(line); };
    const std::string missing = dir.filePath("missing/raw.bin").toStdString();
    reader.setDebugFile(missing);
    ASSERT_EQ(logged, (std::vector<std::string>{"Serial capture not kept: cannot open " + missing +
                                                ": No such file or directory"}));
    logged.clear();

    reader.setDebugFile("/dev/full");
    EXPECT_EQ(reader.DebugFile(), "/dev/full");
    reader.OpenPort();
    // The log names the device opened.
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_EQ(logged[0], "Serial port COM7 open: " + pty.slavePath() + " is pseudo-terminal " +
                             pty.slavePath() + " (device " + test::DeviceNumber(pty.slavePath()) +
                             ")");
    logged.clear();
    for (std::size_t n = 1; n <= 3; ++n) {
        pty.write(kTelegram);
        ASSERT_TRUE(test::WaitFor([&] { return records.size() == n; }));
        test::Pump(1200); // the writer's second passes between the telegrams
    }
    EXPECT_EQ(logged, (std::vector<std::string>{"Serial capture stopped: cannot write /dev/full: "
                                                "No space left on device"}));
}

TEST_F(SerialReader, ALostDeviceClosesTheReaderOnceAndTellsTheOwner) {
    int lost = 0;
    reader.OnPortLost = [&](TNVComThread* sender) {
        EXPECT_EQ(sender, &reader);
        ++lost;
    };
    reader.OpenPort();
    pty.write(kTelegram);
    ASSERT_TRUE(test::WaitFor([&] { return records.size() == 1; }));
    pty.closeMaster(); // the other end vanishes, like an unplugged adapter
    ASSERT_TRUE(test::WaitFor([&] { return lost == 1; }));
    EXPECT_FALSE(reader.ok());
    test::Pump(100);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(std::count(beeps.begin(), beeps.end(), beep::Default), 1);
}

TEST_F(SerialReader, AnErrorInAHandlerDoesNotLoseTheRestOfTheRead) {
    std::vector<std::string> shown;
    auto former = SetErrorPresenter([&](const std::string& text) { shown.push_back(text); });
    int calls = 0;
    test::OnRecords(reader, [&](TNVComThread*, char, int start, int, char, int, const char*) {
        if (++calls == 1)
            throw std::runtime_error("sheet full");
        records.push_back({start, 0, 0});
    });
    reader.OpenPort();
    pty.write(kTelegram + kTelegram);
    ASSERT_TRUE(test::WaitFor([&] { return records.size() == 1; }));
    EXPECT_EQ(shown, std::vector<std::string>{"sheet full"});
    SetErrorPresenter(std::move(former));
}

// A device emptying its memory sends faster than records can be placed: the
// reader takes a burst in passes and lets the loop run between them (its
// paint, keys and saves), and every record still arrives, in order.
TEST_F(SerialReader, ABurstIsTakenInPassesThatLetTheLoopRunBetween) {
    constexpr int kCount = 200;
    std::vector<int> starts;
    test::OnRecords(reader, [&](TNVComThread*, char, int start, int, char, int, const char*) {
        starts.push_back(start);
        // Placing a record slowly, so that one slice of bytes outlasts a pass.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    reader.OpenPort();
    ASSERT_TRUE(reader.ok());
    std::string burst;
    for (int i = 1; i <= kCount; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", i);
        burst += " " + std::string(number) + "  3M 12:34:56.7890 00\r";
    }
    // Written from a thread of its own: the pseudo-terminal takes a few
    // kilobytes before a writer waits for the reader.
    std::thread writer([&] { pty.write(burst); });
    std::size_t mostBetweenTurns = 0;
    std::size_t atLastTurn = 0;
    int turns = 0;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        ++turns;
        mostBetweenTurns = std::max(mostBetweenTurns, starts.size() - atLastTurn);
        atLastTurn = starts.size();
    });
    probe.start();
    const bool all = test::WaitFor([&] { return starts.size() == kCount; }, 20000);
    probe.stop();
    writer.join();
    ASSERT_TRUE(all) << starts.size() << " of " << kCount;
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(starts[static_cast<std::size_t>(i)], i + 1);
    // A pass takes one slice of bytes here (some 20 telegrams), and at most
    // three passes run between two turns of the probe (the port's signal, the
    // poll and the pass that follows one cut short); a pass that took all
    // that was waiting held the loop for 150 and more.
    EXPECT_LE(mostBetweenTurns, 60U);
    EXPECT_GT(turns, kCount / 40);
}

} // namespace
} // namespace tessaly

namespace tessaly {
namespace {

// A capture appended to by a second run: the first run ended inside a line,
// the second begins with that line's end. Live, the end is no record; the
// replay of the capture must not join the two runs' pieces into one either.
TEST_F(SerialReader, ACaptureOfTwoRunsReplaysAsEachRunReadItsLines) {
    QTemporaryDir dir;
    const std::string capture = dir.filePath("serial.capture").toStdString();
    std::ofstream(capture, std::ios::binary) << " 0001  0  09:00:00.0000 00\r 0002  0  09:00:";
    reader.setDebugFile(capture);
    reader.OpenPort();
    ASSERT_TRUE(reader.ok());
    pty.write("01.0000 00\r 0003  0  09:00:02.0000 00\r");
    ASSERT_TRUE(test::WaitFor([&] { return !records.empty(); }));
    test::Pump(100);
    reader.setDebugFile({}); // closed: everything is in the file
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].start, 3);

    std::ifstream in(capture, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    RecordRoad replay;
    std::vector<int> replayed;
    replay.OnRecord = [&](const BackupRecord& r, const char*) {
        replayed.push_back(r.StartNumber);
    };
    replay.Feed(bytes);
    EXPECT_EQ(replayed, (std::vector<int>{1, 3})) << "the first run's record, then this run's";
}

} // namespace
} // namespace tessaly
