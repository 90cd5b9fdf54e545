/*
 * Wraps a QSerialPort so the program's serial reader works with a port through stored line
 * settings, reads of waiting bytes and virtual events raised from the port's signals. Open names
 * the port, opens it, applies the stored settings and starts a timer that polls the modem lines,
 * since a change to them is only noticed by polling. Every failure goes through Fail, which asks
 * the error hook and then throws. The flag modemLinesKnown_ is shared by Open, modemStatus and the
 * poll: once a device reports an error for its pins, polling stops until the next Open.
 */
#include "link/com_port.h"
#include "link/port_names.h"

#include "tools/app_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace tessaly {

namespace {
// These are the rates IsStandardRate accepts. SetBaudRate keeps 9600, but 9601 leaves BaudRate at
// 0.
constexpr std::array<int, 25> kRates = {
    50,   75,    110,   150,   300,   600,   1200,  1800,  2000,  2400,   3600,   4800,  7200,
    9600, 10400, 14400, 15625, 19200, 28800, 38400, 56000, 57600, 115200, 128000, 256000};
// Only the state at each tick is compared, so the lines can change and change back between two
// polls without being seen.
constexpr int kModemPollMs = 20;
} // namespace

bool TComPort::IsStandardRate(int rate) {
    return std::find(kRates.begin(), kRates.end(), rate) != kRates.end();
}

TComPort::TComPort(QObject* owner) : QObject(owner) {
    // The port's own buffer has no limit: the reader empties it on every
    // signal, and a full buffer would lose bytes while a window is busy.
    port_.setReadBufferSize(0);
    connect(&port_, &QSerialPort::readyRead, this, [this] { RxChar(); });
    // TxEmpty fires only when a write completes with nothing left queued, not on every partial
    // write.
    connect(&port_, &QSerialPort::bytesWritten, this, [this] {
        if (port_.bytesToWrite() == 0)
            TxEmpty();
    });
    connect(&port_, &QSerialPort::errorOccurred, this, &TComPort::HandleError);
    modemTimer_.setInterval(kModemPollMs);
    connect(&modemTimer_, &QTimer::timeout, this, &TComPort::PollModemLines);
}

TComPort::~TComPort() {
    modemTimer_.stop();
    if (port_.isOpen())
        port_.close();
}

// The hook picks the exception: a handled error becomes SilentAbort, and any other becomes
// PortError.
void TComPort::Fail(const std::string& message) {
    bool handled = false;
    PortErrorHook(message, handled);
    if (handled)
        throw SilentAbort(message);
    throw PortError(message);
}

void TComPort::SetDeviceName(const std::string& name) {
    // Only Open reads the name, so changing it now would not move the port that is already open.
    if (Connected())
        Fail("Can't change the device of an open port: " + deviceName_);
    deviceName_ = name;
}

void TComPort::Open() {
    // Opening an open port does nothing, and the settings are not applied again.
    if (Connected())
        return;
    port_.setPortName(QString::fromStdString(deviceName_));
    // It is cleared first, so a successful open leaves OpenFailure empty.
    openFailure_.clear();
    if (!port_.open(QIODevice::ReadWrite)) {
        std::string reason = port_.errorString().toStdString();
        // HandleError ignores errors on a closed port, so this failure reaches the caller only
        // through Fail.
        port_.clearError();
        // The toolkit refuses a port another program holds without saying
        // so; its lock file names the holder.
        if (const std::string holder = PortLockHolder(deviceName_); !holder.empty())
            reason = "it is in use by " + holder;
        openFailure_ = reason;
        Fail("Could not open " + deviceName_ + ": " + reason);
    }
    ApplySettings();
    // The flag is assumed true so modemStatus tries the pins once; if the device refuses them, the
    // flag is cleared and the timer never starts.
    modemLinesKnown_ = true;
    lastModem_ = modemStatus();
    if (modemLinesKnown_)
        modemTimer_.start();
}

bool TComPort::OpenedDeviceNumber(dev_t& number) const {
    if (!port_.isOpen())
        return false;
    struct stat info {};
    // Only a character device yields a number; any other kind of node opened under the name gives
    // false.
    if (::fstat(port_.handle(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    number = info.st_rdev;
    return true;
}

std::string TComPort::OpenedNode() const {
    if (!port_.isOpen())
        return {};
    // The descriptor's link under /proc names the node that is actually open, whatever symlinks
    // the device name went through.
    const std::string link = "/proc/self/fd/" + std::to_string(port_.handle());
    char target[4096];
    // readlink adds no terminator, so the string is built from the returned length n; a result of
    // -1 or 0 gives an empty name.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    return std::string(target, static_cast<std::size_t>(n));
}

void TComPort::Close() {
    modemTimer_.stop();
    if (port_.isOpen())
        port_.close();
}

void TComPort::ApplySettings() {
    if (!port_.isOpen())
        return;
    // A rate of 0 means none is set, and the port keeps the speed it already had.
    if (baudRate_ > 0)
        port_.setBaudRate(baudRate_);
    // Data bits are clamped to 5 to 8: 9 becomes 8 and 4 becomes 5.
    port_.setDataBits(static_cast<QSerialPort::DataBits>(std::clamp(dataBits_, 5, 8)));
    static constexpr QSerialPort::Parity kParity[] = {
        QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
        QSerialPort::MarkParity, QSerialPort::SpaceParity};
    // Both tables follow the enum order, so the enum's value is the index: Parity::Even is 2 and
    // picks EvenParity.
    port_.setParity(kParity[static_cast<int>(parity_)]);
    static constexpr QSerialPort::StopBits kStop[] = {
        QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop};
    port_.setStopBits(kStop[static_cast<int>(stopBits_)]);
    // CTS flow or RTS handshake, either one, turns on the single hardware flow mode; with neither,
    // there is no flow control.
    const bool hardware = ctsFlow_ || rts_ == RtsControl::Handshake;
    port_.setFlowControl(hardware ? QSerialPort::HardwareControl : QSerialPort::NoFlowControl);
    // Pseudo-terminals and some adapters refuse line settings they cannot
    // carry; that is no reason to give up the port.
    port_.clearError();
}

void TComPort::SetBaudRate(int rate) {
    // A rate off the list clears the stored rate but leaves the open port's speed as it is; a
    // listed rate is applied at once if the port is open.
    if (!IsStandardRate(rate)) {
        baudRate_ = 0;
        return;
    }
    baudRate_ = rate;
    if (port_.isOpen()) {
        port_.setBaudRate(rate);
        port_.clearError();
    }
}

// The value is stored first; ApplySettings does nothing while the port is closed, so it takes
// effect at the next Open.
void TComPort::SetDataBits(int bits) {
    dataBits_ = bits;
    ApplySettings();
}

void TComPort::SetParity(Parity parity) {
    parity_ = parity;
    ApplySettings();
}

void TComPort::SetStopBits(StopBits stopBits) {
    stopBits_ = stopBits;
    ApplySettings();
}

void TComPort::SetQueueSizes(int input, int output) {
    inputQueue_ = input;
    outputQueue_ = output;
}

void TComPort::SetDTR(bool on) {
    if (!port_.isOpen())
        return;
    // A pseudo-terminal has no modem lines; the port works without them.
    port_.setDataTerminalReady(on);
    port_.clearError();
}

int TComPort::InputCount() {
    if (!port_.isOpen())
        Fail("Can't perform this operation on a closed port");
    return static_cast<int>(port_.bytesAvailable());
}

std::string TComPort::Read(int count) {
    if (!port_.isOpen())
        Fail("Can't perform this operation on a closed port");
    // A negative count reads nothing. The buffer is sized in advance and cut to what the read
    // returned, so asking for 10 bytes with 3 waiting gives 3 bytes.
    std::string bytes(static_cast<std::size_t>(std::max(count, 0)), '\0');
    const qint64 got = port_.read(bytes.data(), static_cast<qint64>(bytes.size()));
    if (got < 0)
        Fail("Read error on " + deviceName_ + ": " + port_.errorString().toStdString());
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

TComPort::ModemStatus TComPort::modemStatus() {
    ModemStatus status;
    // A closed port, or one without modem lines, reports all four lines off.
    if (!port_.isOpen() || !modemLinesKnown_)
        return status;
    const QSerialPort::PinoutSignals pins = port_.pinoutSignals();
    if (port_.error() != QSerialPort::NoError) {
        modemLinesKnown_ = false; // no modem lines on this device
        port_.clearError();
        return status;
    }
    status.cts = pins.testFlag(QSerialPort::ClearToSendSignal);
    status.dsr = pins.testFlag(QSerialPort::DataSetReadySignal);
    status.ring = pins.testFlag(QSerialPort::RingIndicatorSignal);
    status.rlsd = pins.testFlag(QSerialPort::DataCarrierDetectSignal);
    return status;
}

void TComPort::PollModemLines() {
    const ModemStatus now = modemStatus();
    // modemStatus may just have cleared the flag; the poll then stops itself instead of trying
    // again every 20 ms.
    if (!modemLinesKnown_) {
        modemTimer_.stop();
        return;
    }
    // Only a difference from the last tick raises ModemLinesChanged; Open sets the first value of
    // lastModem_.
    if (now != lastModem_) {
        lastModem_ = now;
        ModemLinesChanged();
    }
}

void TComPort::HandleError(QSerialPort::SerialPortError error) {
    // A read that fails at the system level means the device has gone (an
    // adapter unplugged, the other end of a pseudo-terminal closed): the
    // descriptor would signal forever. Close once and let the owner tell the
    // operator.
    const bool gone = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
    // Other errors, and any error on a port that is already closed, are left alone.
    if (!gone || !port_.isOpen())
        return;
    // The port is closed before DeviceLost runs, so the handler sees Connected() as false and Open
    // will reopen it.
    Close();
    port_.clearError();
    DeviceLost();
}

} // namespace tessaly
