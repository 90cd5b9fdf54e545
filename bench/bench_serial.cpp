// The serial road measured end to end on a pseudo-terminal: telegrams written
// by a device thread, read by the serial reader in the event loop, placed by
// the record sink into the channel table.
//   serial_unpaced: telegrams per second when the device writes as fast as it can
//   serial_latency_p50/p99: from a telegram's last byte written to its record
//     placed, with the device paced at 115200 baud
// The same again as *_captured, with every received byte kept in a capture
// file (the reader's debug file), as with "Capture Enable" on.
#include "core/channel_table.h"
#include "link/nv_com_thread.h"
#include "tests/support/serial_records.h"

#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string Telegram(int i) {
    const int time = 36000000 + i * 800; // from 01:00:00, 0.08 s apart
    char text[40];
    std::snprintf(text, sizeof text, " %04d  %dM %02d:%02d:%02d.%04d 00\r", i % 10000, i % 4,
                  time / 36000000, time / 600000 % 60, time / 10000 % 60, time % 10000);
    return text;
}

struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        slave = ptsname(master);
        termios t{};
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
    ~Pty() { close(master); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
}

struct Session {
    tessaly::Workbook book;
    tessaly::ChannelTable table{book};
    tessaly::TNVComThread reader;
    std::vector<Clock::time_point> placed;

    Session(const std::string& device, const std::string& capture)
        : reader(nullptr, tessaly::PortNames({{50, device}})) {
        if (!capture.empty())
            reader.setDebugFile(capture);
        table.SetupSheets("DayTime", "LastDetection");
        table.FinishSheetSetup();
        reader.setPort(50);
        reader.setBaud(115200);
        tessaly::test::OnRecords(reader, [this](tessaly::TNVComThread* sender, char info, int start,
                                                int channel, char mode, int time,
                                                const char* kivo) {
            table.BackupReceived(sender, info, start, channel, mode, time, kivo);
            placed.push_back(Clock::now());
        });
        reader.OpenPort();
    }
};

void RunUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Where a capture goes; empty: none. Removed when the run is over.
struct CaptureRun {
    std::string path;
    std::string suffix; // of every figure's name
    explicit CaptureRun(bool on) {
        if (!on)
            return;
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp != nullptr ? tmp : "/tmp") + "/bench_serial-" +
               std::to_string(getpid()) + ".capture";
        suffix = "_captured";
    }
    ~CaptureRun() {
        if (!path.empty())
            unlink(path.c_str());
    }
    CaptureRun(const CaptureRun&) = delete;
    CaptureRun& operator=(const CaptureRun&) = delete;
};

void Unpaced(int count, bool capture) {
    const CaptureRun run(capture);
    const char* s = run.suffix.c_str();
    Pty pty;
    Session session(pty.slave, run.path);
    std::string stream;
    for (int i = 0; i < count; ++i)
        stream += Telegram(i);
    const auto start = Clock::now();
    std::thread device([&] { WriteAll(pty.master, stream); });
    RunUntil([&] { return static_cast<int>(session.placed.size()) >= count; }, 60000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    device.join();
    const int placed = static_cast<int>(session.placed.size());
    std::printf("BENCH serial_unpaced%s %.3g telegrams/s\n", s, placed / seconds);
    std::printf("BENCH serial_unpaced%s_lost %d telegrams\n", s, count - placed);
    std::printf("BENCH serial_unpaced%s_rows %d rows\n", s, session.table.DataRow - 1);
}

void Latency(int count, bool capture) {
    const CaptureRun run(capture);
    const char* s = run.suffix.c_str();
    Pty pty;
    Session session(pty.slave, run.path);
    const double bytesPerSecond = 115200.0 / 10.0;
    std::vector<Clock::time_point> written(static_cast<std::size_t>(count));
    std::thread device([&] {
        const auto start = Clock::now();
        std::size_t sentBytes = 0;
        for (int i = 0; i < count; ++i) {
            const std::string t = Telegram(i);
            sentBytes += t.size();
            // The line carries a byte every 1/11520 s: the telegram is complete
            // once its last byte would have crossed the wire.
            std::this_thread::sleep_until(
                start + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(sentBytes / bytesPerSecond)));
            WriteAll(pty.master, t);
            written[static_cast<std::size_t>(i)] = Clock::now();
        }
    });
    RunUntil([&] { return static_cast<int>(session.placed.size()) >= count; }, 60000);
    device.join();
    std::vector<double> ms;
    for (std::size_t i = 0; i < session.placed.size() && i < written.size(); ++i)
        ms.push_back(
            std::chrono::duration<double, std::milli>(session.placed[i] - written[i]).count());
    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return;
    std::printf("BENCH serial_latency%s_p50 %.3f ms\n", s, ms[ms.size() / 2]);
    std::printf("BENCH serial_latency%s_p99 %.3f ms\n", s, ms[ms.size() * 99 / 100]);
    std::printf("BENCH serial_latency%s_max %.3f ms\n", s, ms.back());
    std::printf("BENCH serial_latency%s_lost %d telegrams\n", s,
                count - static_cast<int>(session.placed.size()));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (const bool capture : {false, true}) {
        Unpaced(200000, capture);
        Latency(2000, capture);
    }
    return 0;
}
