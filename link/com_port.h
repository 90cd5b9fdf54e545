// A serial port with what the program's serial reader needs of it: device name,
// line settings, queues and timeouts, flow control and modem lines, reads of
// exactly the bytes waiting, single-byte writes, and events for received
// characters, modem line changes and an empty output queue, all delivered on
// the user-interface thread (the thread that owns the port).
//
// Failures go through one error hook. A hook that marks the error handled turns
// it into a SilentAbort, which the caller's guard catches; otherwise a PortError
// carrying the message is raised. Events and the hook are virtual methods that
// a derived class overrides.
#pragma once

#include <QObject>
#include <QSerialPort>
#include <QTimer>

#include <sys/types.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace tessaly {

class PortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TComPort : public QObject {
    Q_OBJECT
public:
    enum class Parity { None, Odd, Even, Mark, Space };
    enum class StopBits { One, OneAndHalf, Two };
    enum class RtsControl { Disable, Handshake };

    struct ModemStatus {
        bool cts = false;
        bool dsr = false;
        bool ring = false;
        bool rlsd = false;
        bool operator==(const ModemStatus&) const = default;
    };

    // Rates the port accepts, in bit/s.
    static bool IsStandardRate(int rate);

    explicit TComPort(QObject* owner = nullptr);
    ~TComPort() override;
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    const std::string& DeviceName() const { return deviceName_; }
    // Why the last Open failed, in the operator's words; empty after one that
    // succeeded.
    const std::string& OpenFailure() const { return openFailure_; }
    // Fails while the port is open.
    void SetDeviceName(const std::string& name);

    void Open();
    void Close();
    bool Connected() const { return port_.isOpen(); }
    // The device number of what is open now (the node its name led to when it
    // was opened); false while closed.
    bool OpenedDeviceNumber(dev_t& number) const;
    // The node that is open now, as the system names it (whatever links the
    // name went through, and however they changed since); empty while closed.
    std::string OpenedNode() const;

    // 0 while no standard rate is set.
    int BaudRate() const { return baudRate_; }
    // A rate outside the standard ones sets none: the port keeps its speed and
    // BaudRate reads 0.
    void SetBaudRate(int rate);
    void SetDataBits(int bits);
    void SetParity(Parity parity);
    void SetStopBits(StopBits stopBits);

    void SetQueueSizes(int input, int output);
    void SetReadTotalTimeoutConstant(int ms) { readTotalTimeout_ = ms; }
    void SetWriteTotalTimeoutConstant(int ms) { writeTotalTimeout_ = ms; }

    void SetDTR(bool on);

    // Bytes received and not yet read.
    int InputCount();
    // Reads exactly `count` waiting bytes (fewer only if fewer wait).
    std::string Read(int count);
    ModemStatus modemStatus();

protected:
    // Events of the port, raised on the thread that owns it; a derived class
    // overrides those it wants.
    virtual void RxChar() {}
    virtual void ModemLinesChanged() {}
    virtual void TxEmpty() {}
    // The error hook: set `handled` to make the error a silent abort.
    virtual void PortErrorHook(const std::string& /*message*/, bool& /*handled*/) {}
    // The device went away while open (an adapter unplugged); the port is
    // already closed when this runs.
    virtual void DeviceLost() {}

    // What OpenFailure says after an open the derived class refused itself.
    void SetOpenFailure(std::string reason) { openFailure_ = std::move(reason); }
    // Raises the error through the hook; never returns.
    [[noreturn]] void Fail(const std::string& message);

private:
    void ApplySettings();
    void PollModemLines();
    void HandleError(QSerialPort::SerialPortError error);

    QSerialPort port_;
    QTimer modemTimer_;
    std::string deviceName_ = "COM1";
    std::string openFailure_;
    int baudRate_ = 0;
    int dataBits_ = 8;
    Parity parity_ = Parity::None;
    StopBits stopBits_ = StopBits::One;
    int inputQueue_ = 65534;
    int outputQueue_ = 65534;
    int readTotalTimeout_ = 0;
    int writeTotalTimeout_ = 100;
    bool ctsFlow_ = false;
    RtsControl rts_ = RtsControl::Disable;
    bool modemLinesKnown_ = true;
    ModemStatus lastModem_;
};

} // namespace tessaly
