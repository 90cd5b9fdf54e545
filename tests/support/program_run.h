// The program and the device simulator as processes, for tests that run them
// whole: the telegrams the simulator sends, and the program's own log. The
// test defines KIVO_SIM_PATH and TESSALY_PATH.
#pragma once

#include "tests/support/qt_wait.h"
#include "tools/nvlog.h"

#include <gtest/gtest.h>

#include <QProcess>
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

// Starts the program and waits until its start-up is over.
inline void StartProgram(QProcess& program) {
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(TESSALY_PATH, {});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(WaitFor([] { return ProgramLogText().find("End FormCreate") != std::string::npos; },
                        30000));
}

} // namespace tessaly::test
