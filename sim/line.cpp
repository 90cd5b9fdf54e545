#include "sim/line.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace tessaly::sim {
namespace {

volatile std::sig_atomic_t stopFlag = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
sigset_t waitMask; // the mask while waiting: the ending signals let through

constexpr std::size_t kMaxChunk = 4096; // a pipe takes this much in one piece
constexpr std::chrono::milliseconds kPollStep{20};

void OnSignal(int) {
    stopFlag = 1;
}

// Waits for `fds` (may be none) until `timeout` has passed or a signal comes.
// Returns ppoll's result.
int Wait(pollfd* fds, nfds_t count, std::chrono::nanoseconds timeout) {
    timeout = std::max(timeout, std::chrono::nanoseconds(0));
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
    return ::ppoll(fds, count, &ts, &waitMask);
}

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

speed_t SpeedFor(std::uint32_t baud) {
    static constexpr std::pair<std::uint32_t, speed_t> kSpeeds[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& [rate, speed] : kSpeeds) {
        if (rate == baud) {
            return speed;
        }
    }
    return B0;
}

// Raw bytes both ways: no CR to LF translation, no echo, no flow control by
// characters, 8 data bits.
bool MakeRaw(int fd, std::uint32_t baud) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (const speed_t speed = SpeedFor(baud); speed != B0) {
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
    }
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked open() or wait returns EINTR
    for (const int signal : kEndingSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

void HoldSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : kEndingSignals) {
        sigaddset(&ending, signal);
    }
    ::sigprocmask(SIG_BLOCK, &ending, &waitMask);
    for (const int signal : kEndingSignals) {
        sigdelset(&waitMask, signal);
    }
}

bool StopRequested() {
    if (stopFlag != 0) {
        return true;
    }
    // ppoll() lets a held-back signal in only when it would have to wait; an
    // output that is always ready (unpaced, to a fast reader) never waits, so
    // look at the pending signals too.
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0) {
        for (const int signal : kEndingSignals) {
            if (sigismember(&pending, signal) == 1) {
                stopFlag = 1;
                return true;
            }
        }
    }
    return false;
}

Line::Line(Kind kind, int fd, std::string path) : kind_(kind), fd_(fd), path_(std::move(path)) {}

Line::~Line() {
    if (kind_ != Kind::Stdout && fd_ >= 0) {
        ::close(fd_);
    }
}

std::unique_ptr<Line> Line::OpenPty(std::string& error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = SystemError("cannot create a pseudo-terminal");
        return nullptr;
    }
    const char* name = nullptr;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        (name = ::ptsname(master)) == nullptr) {
        error = SystemError("cannot set up the pseudo-terminal");
        ::close(master);
        return nullptr;
    }
    std::unique_ptr<Line> line(new Line(Kind::Pty, master, name));
    // Settings made on the master side hold for the slave side the reader
    // opens. Raw mode matters: the default would turn every CR into LF and
    // echo everything back to us.
    if (!MakeRaw(master, 0) || ::fcntl(master, F_SETFL, O_NONBLOCK) != 0) {
        error = SystemError("cannot set up the pseudo-terminal");
        return nullptr;
    }
    line->terminal_ = true;
    return line;
}

std::unique_ptr<Line> Line::OpenDevice(const std::string& path, std::uint32_t baud,
                                       std::string& error) {
    struct stat info {};
    const bool fifo = ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    // A serial port may wait for its carrier on open; a FIFO must wait for a
    // reader (a signal ends that wait).
    const int flags = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK);
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR && !StopRequested());
    if (fd < 0) {
        error = SystemError("cannot open " + path);
        return nullptr;
    }
    std::unique_ptr<Line> line(new Line(Kind::Device, fd, path));
    if (::isatty(fd) != 0) {
        line->terminal_ = true;
        if (!MakeRaw(fd, baud)) {
            error = SystemError("cannot set up " + path);
            return nullptr;
        }
    } else if (!fifo) {
        // A file: start it afresh. (Other devices refuse; that is fine.)
        if (::ftruncate(fd, 0) != 0 && errno != EINVAL) {
            error = SystemError("cannot empty " + path);
            return nullptr;
        }
    }
    if (::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        error = SystemError("cannot set up " + path);
        return nullptr;
    }
    return line;
}

std::unique_ptr<Line> Line::OpenStdout() {
    // Standard output stays blocking, since the open file may be shared with
    // other processes; writes wait for room first instead.
    std::unique_ptr<Line> line(new Line(Kind::Stdout, STDOUT_FILENO, "-"));
    line->blocking_ = (::fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) == 0;
    return line;
}

bool Line::HungUp() const {
    // A pseudo-terminal master reports a hang-up once the last reader of the
    // slave side has closed it; writes would still succeed until it fills.
    pollfd p{fd_, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
}

bool Line::WaitForReader() {
    if (kind_ != Kind::Pty) {
        return true;
    }
    // Until the slave side has been opened once, nothing tells about it. Open
    // and close it ourselves: from then on the master reports a hang-up, which
    // ends as soon as a reader opens the device.
    const int slave = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        ::close(slave);
    }
    while (!StopRequested()) {
        if (!HungUp()) {
            return true;
        }
        Wait(nullptr, 0, kPollStep);
    }
    return false;
}

bool Line::WaitWritable() {
    pollfd p{fd_, POLLOUT, 0};
    Wait(&p, 1, kPollStep * 10);
    if (kind_ == Kind::Pty && (p.revents & POLLHUP) != 0) {
        // Without a reader ever having opened it, the master never reports a
        // hang-up; once one has, a hang-up means it is gone.
        return false;
    }
    return true;
}

WriteResult Line::Write(std::string_view bytes, Pacer* pacer) {
    if (kind_ == Kind::Pty && HungUp()) {
        return WriteResult::ReaderGone;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (StopRequested()) {
            return WriteResult::Stopped;
        }
        std::size_t chunk = std::min(bytes.size() - done, kMaxChunk);
        if (pacer != nullptr) {
            const std::size_t allowed = pacer->Allowance(Pacer::Clock::now());
            if (allowed == 0) {
                Wait(nullptr, 0, pacer->NextDue() - Pacer::Clock::now());
                continue;
            }
            chunk = std::min(chunk, allowed);
        }
        if (blocking_) {
            // Room for the chunk first, so a reader that stops reading cannot
            // hold us in write() where no signal reaches us.
            pollfd p{fd_, POLLOUT, 0};
            if (Wait(&p, 1, kPollStep * 10) <= 0) {
                continue;
            }
        }
        const ssize_t written = ::write(fd_, bytes.data() + done, chunk);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            if (pacer != nullptr) {
                pacer->Sent(static_cast<std::size_t>(written));
            }
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitWritable()) {
                return WriteResult::ReaderGone;
            }
            continue;
        }
        if (written < 0 && (errno == EPIPE || errno == EIO)) {
            return WriteResult::ReaderGone;
        }
        error_ = SystemError("cannot write to " + path_);
        return WriteResult::Failed;
    }
    return WriteResult::Done;
}

void Line::Finish(std::chrono::milliseconds linger) {
    if (kind_ == Kind::Device && terminal_) {
        ::tcdrain(fd_);
        return;
    }
    if (kind_ != Kind::Pty || linger.count() <= 0 || HungUp()) {
        return;
    }
    // Closing the master discards what the reader has not read yet. A second
    // opening of the slave side shows how much is still waiting there. (When
    // that opening is refused, a hang-up or the time limit ends the wait.)
    const auto deadline = Pacer::Clock::now() + linger;
    const int own = ::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int emptyChecks = 0;
    while (!StopRequested() && Pacer::Clock::now() < deadline) {
        if (own >= 0) {
            int waiting = 0;
            // Twice empty: bytes just written may not have reached the queue.
            if (::ioctl(own, FIONREAD, &waiting) == 0 && waiting == 0) {
                if (++emptyChecks >= 2) {
                    break;
                }
            } else {
                emptyChecks = 0;
            }
        } else if (HungUp()) {
            break;
        }
        Wait(nullptr, 0,
             std::min<Pacer::Clock::duration>(kPollStep / 2, deadline - Pacer::Clock::now()));
    }
    if (own >= 0) {
        ::close(own);
    }
}

} // namespace tessaly::sim
