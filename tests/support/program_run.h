// The program and the device simulator as processes, for tests that run them
// whole: the telegrams the simulator sends, and the program's own log. The
// test defines KIVO_SIM_PATH and TESSALY_PATH.
#pragma once

#include "tests/support/qt_wait.h"
#include "tools/nvlog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QString>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tessaly::test {

// What the simulator sends for records first .. first + count - 1: channels
// 0 and 1 in turn, `gap` seconds apart from `start`.
inline std::string SimulatorTelegrams(int first, int count, const char* start,
                                      const char* gap = "1.5") {
    QProcess sim;
    sim.start(KIVO_SIM_PATH,
              {"--stdout", "--unpaced", "--count", QString::number(count), "--first-number",
               QString::number(first), "--channels", "0,1", "--start", start, "--gap", gap});
    EXPECT_TRUE(sim.waitForFinished(20000));
    return sim.readAllStandardOutput().toStdString();
}

// The program's own log: its file lies in the same temporary folder as the
// test's, named after the program.
inline std::string ProgramLogPath() {
    return std::filesystem::path(NVLog::DefaultLogFileName())
        .replace_filename("DebugFiletessaly.log")
        .string();
}

inline std::string ProgramLogText() {
    std::ifstream in(ProgramLogPath());
    return {std::istreambuf_iterator<char>(in), {}};
}

// Waits until the program's start-up is over: its log says so after `from`
// (the log's size before the start; the file keeps earlier runs). Fails at
// once when the program shows a box instead (with the box's text) or ends
// first, and shows the log of this start with every failure.
inline void WaitForStartUp(QProcess& program, std::size_t from, int milliseconds = 30000) {
    QDeadlineTimer deadline(milliseconds);
    for (;;) {
        const std::string all = ProgramLogText();
        const std::string text = all.size() > from ? all.substr(from) : std::string();
        if (text.find("End FormCreate") != std::string::npos)
            return;
        if (const auto box = text.find("Message box \""); box != std::string::npos) {
            const auto end = text.find('\n', box);
            FAIL() << "the program shows a box instead of its window: "
                   << text.substr(box, end == std::string::npos ? end : end - box)
                   << "\nits log:\n"
                   << text;
        }
        if (program.state() == QProcess::NotRunning)
            FAIL() << "the program ended before its window showed (exit code "
                   << program.exitCode() << ")\nits log:\n"
                   << text;
        if (deadline.hasExpired())
            FAIL() << "no window after " << milliseconds << " ms\nits log:\n" << text;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
}

// Starts the program and waits until its start-up is over (WaitForStartUp).
inline void StartProgram(QProcess& program) {
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    const std::size_t from = ProgramLogText().size();
    program.start(TESSALY_PATH, {});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_NO_FATAL_FAILURE(WaitForStartUp(program, from));
}

} // namespace tessaly::test
