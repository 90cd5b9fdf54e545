// The output side of kivo-sim: a pseudo-terminal of its own, a serial device
// or file, or standard output; and the signals that end a run.
#pragma once

#include "sim/pacer.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace tessaly::sim {

// SIGINT, SIGTERM and SIGHUP only raise a flag; SIGPIPE is ignored so that a
// closed pipe shows up as EPIPE. Call once, before opening the line.
void InstallSignalHandlers();
// From here on the ending signals are held back except while waiting, so no
// signal can slip in between a check of the flag and a wait.
void HoldSignals();
bool StopRequested();

enum class WriteResult {
    Done,       // every byte written
    Stopped,    // a signal asked us to end
    ReaderGone, // the reading side closed (pty closed, EPIPE, EIO)
    Failed,     // any other error; see Line::Error()
};

class Line {
public:
    // Each returns nothing and sets `error` when the line cannot be opened.
    static std::unique_ptr<Line> OpenPty(std::string& error);
    static std::unique_ptr<Line> OpenDevice(const std::string& path, std::uint32_t baud,
                                            std::string& error);
    static std::unique_ptr<Line> OpenStdout();

    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // The device path a reader opens (the pseudo-terminal's slave side).
    const std::string& Path() const { return path_; }

    // Pseudo-terminal: waits until a reader has opened the device. False when
    // a signal ended the wait.
    bool WaitForReader();

    // Writes all of `bytes`, no faster than `pacer` allows when given.
    WriteResult Write(std::string_view bytes, Pacer* pacer);

    // After the last telegram: lets the reader take what is still on its way
    // (pseudo-terminal: at most `linger`; a terminal device: until sent).
    void Finish(std::chrono::milliseconds linger);

    const std::string& Error() const { return error_; }

private:
    enum class Kind { Pty, Device, Stdout };
    Line(Kind kind, int fd, std::string path);

    bool HungUp() const;
    bool WaitWritable();

    Kind kind_;
    int fd_;
    std::string path_;
    bool blocking_ = false;
    bool terminal_ = false;
    std::string error_;
};

} // namespace tessaly::sim
