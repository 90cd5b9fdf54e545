// The serial reader: owns one serial port and hands on every byte the device
// sends (OnBytesReceived; cutting them into lines and records is the record
// road's work, the same for USB); it can also copy every received byte into
// a debug file. Everything runs on the user-interface thread: the port's
// received-characters signal and a 10 ms poll timer both start a receive
// pass, and a pass that stopped with bytes waiting starts the next one.
#pragma once

#include "core/kivo/line_framer.h"
#include "link/com_port.h"
#include "link/device_identity.h"
#include "link/port_names.h"
#include "tools/capture_file.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tessaly {

// Despite its name the reader has no thread of its own: it lives and reads on
// the thread that owns it, the window's (only the look at a lost port's path
// runs beside it, see ReopenTick).
class TNVComThread : public TComPort {
    Q_OBJECT
public:
    using BytesEvent = std::function<void(TNVComThread* Sender, std::string_view bytes)>;
    using NotifyEvent = std::function<void(TNVComThread* Sender)>;
    using LogEvent = std::function<void(std::string_view line)>;

    explicit TNVComThread(QObject* owner = nullptr, PortNames names = PortNames());
    ~TNVComThread() override;

    void OpenPort();
    void ClosePort();

    // The port by number; the device it stands for comes from the port names.
    int Port() const { return port_; }
    void setPort(int n);
    // Line speed in bit/s; 0 when none of the standard rates is set.
    int Baud() const { return BaudRate(); }
    void setBaud(int rate) { SetBaudRate(rate); }
    bool ok() const { return Connected(); }
    // The file that keeps a copy of every received byte (a serial capture);
    // empty when none is open. Setting a name closes the open one and opens
    // that file for appending; a file that cannot be opened, a failed write
    // or a bounded file starting afresh is told once through OnLog. Writing
    // it never holds up a receive pass (see CaptureFile).
    const std::string& DebugFile() const { return debugFileName_; }
    void setDebugFile(const std::string& name, CaptureFile::Limits limits = {});

    const PortNames& portNames() const { return names_; }

    // Events; each is raised only when its slot is set, always on the thread
    // that owns the reader. An error leaving a handler is shown as an
    // application error, and the rest of the read is still handed on.
    // OnBytesReceived gets every byte read, in order, in pieces of any size;
    // where a connection begins while the last one ended in the middle of a
    // line, it gets kBreakByte first, which ends that line as cut off.
    BytesEvent OnBytesReceived;
    // The device vanished while open (an adapter unplugged): the port is closed
    // and a beep sounded once; the owner tells the operator. From then on the
    // reader looks at the port's path once every kReopenIntervalMs and opens
    // it again only when it leads to the same device (see DeviceIdentity:
    // the same adapter under another name is the same; a pseudo-terminal
    // never comes back), until it succeeds (OnPortBack) or the port is closed
    // or given another device. Another device at the path is never read:
    // OnPortForeign tells what is there, once each time that changes (a
    // Missing identity when the path leads nowhere again).
    NotifyEvent OnPortLost;
    NotifyEvent OnPortBack;
    using ForeignEvent = std::function<void(TNVComThread* Sender, const DeviceIdentity& found)>;
    ForeignEvent OnPortForeign;
    static constexpr int kReopenIntervalMs = 1000;
    // Handed on, and written into the capture, where a connection began
    // with a line cut short: CAN, a control character no line holds, so that
    // the record road, and a replay, drop that line.
    static constexpr char kBreakByte = LineFramer::kBreak;
    // Whether the reader is waiting for its lost device to come back.
    bool Reopening() const { return reopenTimer_.isActive(); }
    // Waits again for `lost` (what Device() said before the port was closed),
    // as after a loss; nothing happens while the port is open.
    void ResumeWaiting(const DeviceIdentity& lost);
    // The device that is open, or that was open when it was lost.
    const DeviceIdentity& Device() const { return device_; }
    // Whether the lost device can come back at all (a pseudo-terminal cannot).
    bool CanComeBack() const { return device_.kind != DeviceIdentity::Kind::PseudoTerminal; }
    // Lines for the program log: port errors, a lost device and the debug
    // file's troubles.
    LogEvent OnLog;

    // The receive pass: reads the waiting bytes and hands them on. A pass
    // stops after a few milliseconds with bytes still waiting and leaves them
    // to a pass of its own on the next turn of the event loop.
    void NVComPortRxChar();

protected:
    void RxChar() override { NVComPortRxChar(); }
    void PortErrorHook(const std::string& message, bool& handled) override;
    void DeviceLost() override;

private:
    void PollTick();
    void ReopenTick();
    // The look at the path (on a thread of its own) has come back.
    void ProbeCheck();
    void LookedAtPath(const DeviceIdentity& found);
    // Ends a line the last connection left unfinished, at a new connection.
    void DropPartial();
    // Hands bytes on, guarded, and notes whether they end in the middle of a line.
    void HandOn(std::string_view bytes);
    // What is open now, by the number of the open node.
    DeviceIdentity OpenedIdentity() const;
    // What DeviceName leads to now.
    DeviceIdentity PathIdentity() const;
    void TellForeign(const DeviceIdentity& found);

    PortNames names_;
    int port_ = 1;
    bool midLine_ = false; // the bytes handed on last ended inside a line
    bool busy_ = false;

    std::string debugFileName_;
    CaptureFile debugFile_{"Serial capture"};

    QTimer pollTimer_;
    QTimer continueTimer_; // the next pass, when one ended with bytes waiting
    QTimer reopenTimer_;
    bool reopening_ = false; // a reopen attempt runs: its failure is not logged
    DeviceIdentity device_;  // what was opened last
    // The look at the lost port's path runs on a thread of its own: a path
    // on a file system that stops answering must not hold the window.
    struct Probe;
    std::shared_ptr<Probe> probe_;
    QTimer probeTimer_;
    std::string foreignTold_; // what OnPortForeign told last while waiting
};

} // namespace tessaly
