#include "link/nv_com_thread.h"

#include "tools/app_error.h"
#include "tools/sound.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace tessaly {

namespace {

constexpr int kPollMs = 10;
constexpr int kQueueSize = 65534;
// A receive pass reads at most this many bytes at a time (some 20 records)
// and stops taking more slices after kPassBudget; see NVComPortRxChar.
constexpr int kSliceBytes = 512;
constexpr auto kPassBudget = std::chrono::milliseconds(3);

// Runs one event handler. An error leaving it goes to the application's error
// display right here, so the rest of the read is still handed on.
template <class F> void Guarded(F&& raise) {
    try {
        raise();
    } catch (...) {
        ShowApplicationError(std::current_exception());
    }
}

} // namespace

struct TNVComThread::Probe {
    std::mutex mutex;
    bool done = false;
    DeviceIdentity found;
};

TNVComThread::TNVComThread(QObject* owner, PortNames names)
    : TComPort(owner), names_(std::move(names)) {
    SetDataBits(8);
    SetParity(Parity::None);
    SetStopBits(StopBits::One);
    SetQueueSizes(kQueueSize, kQueueSize);
    SetReadTotalTimeoutConstant(0);
    SetWriteTotalTimeoutConstant(100);
    setPort(1);
    pollTimer_.setInterval(kPollMs);
    connect(&pollTimer_, &QTimer::timeout, this, &TNVComThread::PollTick);
    continueTimer_.setSingleShot(true);
    continueTimer_.setInterval(0);
    connect(&continueTimer_, &QTimer::timeout, this, &TNVComThread::PollTick);
    reopenTimer_.setInterval(kReopenIntervalMs);
    connect(&reopenTimer_, &QTimer::timeout, this, &TNVComThread::ReopenTick);
    probeTimer_.setInterval(10);
    connect(&probeTimer_, &QTimer::timeout, this, &TNVComThread::ProbeCheck);
    // What the debug file has to tell comes with the next receive pass (one
    // runs every 10 ms while the port is open) or with its closing.
    debugFile_.OnNote = [this](const std::string& line) {
        if (OnLog)
            OnLog(line);
    };
}

TNVComThread::~TNVComThread() {
    ClosePort();
    setDebugFile({});
    OnBytesReceived = nullptr;
    OnPortLost = nullptr;
    OnPortBack = nullptr;
    OnPortForeign = nullptr;
    OnLog = nullptr;
}

void TNVComThread::setPort(int n) {
    reopenTimer_.stop(); // another port: the lost one is not waited for
    probeTimer_.stop();
    probe_.reset();
    std::string device = names_.DevicePath(n);
    if (device.empty())
        device = "COM" + std::to_string(n);
    SetDeviceName(device); // fails while open
    port_ = n;
}

void TNVComThread::OpenPort() {
    // The system's own terminals are no serial ports: reading one would put
    // the operator's typing, or another program's terminal, into the table.
    if (const DeviceIdentity at = PathIdentity(); at.kind == DeviceIdentity::Kind::SystemTerminal) {
        SetOpenFailure("It is " + at.Describe() + ".");
        Fail("Could not open " + DeviceName() + ": it is " + at.Describe());
    }
    Open();
    if (Connected()) {
        device_ = OpenedIdentity();
        foreignTold_.clear();
        // A telegram cut off when the port was lost or closed must not be
        // completed by the first bytes of the new connection.
        DropPartial();
        SetDTR(true);
        pollTimer_.start();
        if (OnLog)
            OnLog("Serial port COM" + std::to_string(port_) + " open: " + DeviceName() + " is " +
                  device_.Describe());
    }
}

void TNVComThread::DropPartial() {
    // The capture shows the break too, so that a replay drops the same line.
    if (!midLine_)
        return;
    const std::string brk(1, kBreakByte);
    debugFile_.Append(brk);
    HandOn(brk);
}

void TNVComThread::HandOn(std::string_view bytes) {
    if (bytes.empty())
        return;
    const char last = bytes.back();
    midLine_ = last != '\r' && last != '\n' && last != kBreakByte;
    Guarded([&] {
        if (OnBytesReceived)
            OnBytesReceived(this, bytes);
    });
}

DeviceIdentity TNVComThread::PathIdentity() const {
    // The toolkit takes a bare name as one below /dev.
    const std::string& name = DeviceName();
    return IdentifyDevice(name.find('/') == std::string::npos ? "/dev/" + name : name,
                          names_.directories().sys);
}

DeviceIdentity TNVComThread::OpenedIdentity() const {
    dev_t number = 0;
    if (!OpenedDeviceNumber(number))
        return PathIdentity();
    const std::string& name = DeviceName();
    return IdentifyDeviceNumber(number, name.find('/') == std::string::npos ? "/dev/" + name : name,
                                names_.directories().sys, OpenedNode());
}

void TNVComThread::ClosePort() {
    reopenTimer_.stop();
    probeTimer_.stop();
    probe_.reset();
    if (Connected())
        Close();
    pollTimer_.stop();
    continueTimer_.stop();
}

void TNVComThread::setDebugFile(const std::string& name, CaptureFile::Limits limits) {
    debugFile_.Close();
    debugFileName_.clear();
    if (name.empty())
        return;
    if (debugFile_.Open(name, limits)) {
        debugFileName_ = name;
        // An earlier run may have ended inside a line (killed, its device cut
        // off): a replay must not join that line to this run's first one.
        if (debugFile_.ContinuesEarlierRun())
            debugFile_.Append(std::string(1, kBreakByte));
    } else if (OnLog)
        OnLog("Serial capture not kept: cannot open " + name + ": " + debugFile_.Error());
}

void TNVComThread::PollTick() {
    if (Connected() && !busy_)
        NVComPortRxChar();
}

void TNVComThread::NVComPortRxChar() {
    if (busy_)
        MessageBeep(beep::Asterisk); // a pass inside a pass; it goes on all the same
    busy_ = true;

    // The bytes go through in slices, and a pass ends once it has run for
    // kPassBudget with bytes still waiting: a device emptying a full memory
    // at line speed would otherwise hold the window (its paint, its keys and
    // its autosave) for as long as placing thousands of records takes. What
    // is left is read by a pass that starts as soon as the loop has seen to
    // everything else, so the link keeps up all the same.
    const auto started = std::chrono::steady_clock::now();
    bool more = false;
    for (;;) {
        std::string bytes;
        bool failed = false;
        if (Connected()) {
            try {
                bytes = Read(std::min(InputCount(), kSliceBytes));
            } catch (...) {
                MessageBeep(beep::Default);
                bytes.clear();
                failed = true;
            }
        }
        debugFile_.Append(bytes);
        HandOn(bytes);
        if (bytes.empty() || failed || !Connected())
            break;
        try {
            more = InputCount() > 0;
        } catch (...) {
            more = false;
        }
        if (!more)
            break;
        if (std::chrono::steady_clock::now() - started >= kPassBudget)
            break;
    }
    busy_ = false;
    if (more && Connected())
        continueTimer_.start();
}

void TNVComThread::PortErrorHook(const std::string& message, bool& handled) {
    // Port errors end the caller's step silently; its guard shows its own text.
    handled = true;
    if (OnLog && !reopening_)
        OnLog(message);
}

void TNVComThread::DeviceLost() {
    pollTimer_.stop();
    continueTimer_.stop();
    foreignTold_.clear();
    MessageBeep(beep::Default);
    if (OnLog)
        OnLog("Serial device lost: " + DeviceName() + " was " + device_.Describe());
    if (OnPortLost)
        Guarded([&] { OnPortLost(this); });
    if (!Connected())
        reopenTimer_.start();
}

void TNVComThread::ResumeWaiting(const DeviceIdentity& lost) {
    if (Connected())
        return;
    device_ = lost;
    foreignTold_.clear();
    reopenTimer_.start();
}

void TNVComThread::ReopenTick() {
    if (Connected()) {
        reopenTimer_.stop();
        return;
    }
    if (probe_ != nullptr)
        return; // the last look has not come back: one at a time
    auto probe = std::make_shared<Probe>();
    probe_ = probe;
    const std::string& name = DeviceName();
    std::thread([probe, path = name.find('/') == std::string::npos ? "/dev/" + name : name,
                 sys = names_.directories().sys] {
        DeviceIdentity found = IdentifyDevice(path, sys);
        const std::lock_guard<std::mutex> lock(probe->mutex);
        probe->found = std::move(found);
        probe->done = true;
    }).detach();
    probeTimer_.start();
}

void TNVComThread::ProbeCheck() {
    if (probe_ == nullptr) {
        probeTimer_.stop();
        return;
    }
    DeviceIdentity found;
    {
        const std::lock_guard<std::mutex> lock(probe_->mutex);
        if (!probe_->done)
            return;
        found = std::move(probe_->found);
    }
    probe_.reset();
    probeTimer_.stop();
    if (!Connected() && reopenTimer_.isActive())
        LookedAtPath(found);
}

void TNVComThread::LookedAtPath(const DeviceIdentity& found) {
    // Names are handed out again: the path is opened only when it leads to
    // the device that was lost, and what else is there is never read.
    if (!found.SameDevice(device_)) {
        TellForeign(found);
        return;
    }
    const DeviceIdentity lost = device_;
    reopening_ = true;
    try {
        Open();
    } catch (...) {
        // Still not ready, or held by another program: the next tick tries again.
    }
    reopening_ = false;
    if (!Connected())
        return;
    // The path may have changed between the look and the open.
    const DeviceIdentity opened = OpenedIdentity();
    if (!opened.SameDevice(lost)) {
        Close();
        TellForeign(opened);
        return;
    }
    reopenTimer_.stop();
    foreignTold_.clear();
    device_ = opened;
    DropPartial();
    SetDTR(true);
    pollTimer_.start();
    if (OnLog)
        OnLog("Serial device back: COM" + std::to_string(port_) + " " + DeviceName() + " is " +
              device_.Describe());
    if (OnPortBack)
        Guarded([&] { OnPortBack(this); });
}

void TNVComThread::TellForeign(const DeviceIdentity& found) {
    const std::string told =
        found.kind == DeviceIdentity::Kind::Missing ? std::string() : found.Describe();
    if (told == foreignTold_)
        return;
    foreignTold_ = told;
    if (OnLog && !told.empty())
        OnLog("Serial port COM" + std::to_string(port_) + " " + DeviceName() +
              " leads to another device, not read: " + told);
    if (OnPortForeign)
        Guarded([&] { OnPortForeign(this, found); });
}

} // namespace tessaly
