// A pseudo-terminal for serial tests: the program opens the slave as its
// serial port; the test plays the device on the master.
//
// The pair holds a descriptor of its own on the slave for its whole life, so
// that the terminal's number stays the test's even after the master is closed
// (a device pulled out): the kernel gives the number to no other terminal
// while a descriptor holds it, and a test running beside this one never gets
// it. Keep the pair alive until the program under test has ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tessaly::test {

// "MAJOR:MINOR" of the device node at `path`.
inline std::string DeviceNumber(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return "?";
    return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
}

// Holds a terminal's number for as long as it lives (see above).
class HeldTerminal {
public:
    HeldTerminal() = default;
    explicit HeldTerminal(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (fd_ < 0)
            throw std::runtime_error("cannot hold " + path);
    }
    HeldTerminal(const HeldTerminal&) = delete;
    int fd() const { return fd_; }
    HeldTerminal& operator=(const HeldTerminal&) = delete;
    HeldTerminal(HeldTerminal&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    HeldTerminal& operator=(HeldTerminal&& other) noexcept {
        if (this != &other) {
            release();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~HeldTerminal() { release(); }

private:
    void release() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

class PtyPair {
public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = ptsname(master_);
        termios t{};
        tcgetattr(master_, &t);
        cfmakeraw(&t);
        tcsetattr(master_, TCSANOW, &t);
        held_ = HeldTerminal(slave_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    ~PtyPair() { closeMaster(); }

    const std::string& slavePath() const { return slave_; }
    int master() const { return master_; }

    void write(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t n = ::write(master_, bytes.data(), bytes.size());
            if (n <= 0)
                throw std::runtime_error("pty write failed");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Whatever the program has written so far, waiting up to `ms` for the first byte.
    std::string read(int ms = 100) const {
        std::string got;
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, got.empty() ? ms : 0) > 0 && (p.revents & POLLIN) != 0) {
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    // What was written on the master and read by nobody yet, taken from the
    // slave side: bytes a program has read are no longer there.
    std::string unread() const {
        std::string got;
        char buf[4096];
        ssize_t n = 0;
        while ((n = ::read(held_.fd(), buf, sizeof buf)) > 0)
            got.append(buf, static_cast<std::size_t>(n));
        return got;
    }

    // The device goes: the program's reads end. The number stays held.
    void closeMaster() {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string slave_;
    HeldTerminal held_;
};

} // namespace tessaly::test
