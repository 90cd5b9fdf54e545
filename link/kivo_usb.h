// The USB link to the device, as the main window uses it: rescan, open the
// first device, read its status, close; events for arrival, removal, input
// blocks, messages and errors. Every event is raised on the user-interface
// thread, one at a time. Implementations: the libusb link, and test doubles.
#pragma once

#include "core/kivo/line_framer.h"

#include <functional>
#include <string>

namespace tessaly {

class TKivoUSB {
public:
    using NotifyEvent = std::function<void(TKivoUSB* ASender)>;
    using InputEvent = std::function<void(TKivoUSB* ASender, const std::string& data)>;
    using MessageEvent = std::function<void(TKivoUSB* ASender, const std::string& text)>;
    using ErrorEvent = std::function<void(TKivoUSB* ASender, int code, const std::string& text)>;

    TKivoUSB() = default;
    TKivoUSB(const TKivoUSB&) = delete;
    TKivoUSB& operator=(const TKivoUSB&) = delete;
    virtual ~TKivoUSB() = default;

    // Rescans for devices; NumDevices is current afterwards.
    virtual void Init() = 0;
    // Devices that can be opened; read before every open and close.
    virtual int NumDevices() = 0;
    // Opens device `index`; success is told by USBStatusLast.
    virtual void OpenConnection(int index) = 0;
    // Allowed when nothing is open.
    virtual void CloseConnection() = 0;
    // Status of the last operation; 0 means success.
    virtual int USBStatusLast() = 0;
    virtual std::string USBStatusLastAsString() = 0;
    virtual std::string DriverInfoAPIVersionAsString() = 0;
    virtual std::string DriverInfoDriverVersionAsString() = 0;

    // Event slots; an event is raised only when its slot is set.
    NotifyEvent OnPnPConnect;
    NotifyEvent OnPnPRemove;
    // The bytes the device sent, in order, in pieces of any size; kBreakByte
    // where a connection ended or began in the middle of a line.
    InputEvent OnUSBInput;
    static constexpr char kBreakByte = LineFramer::kBreak;
    MessageEvent OnMessage;
    ErrorEvent OnError;
    NotifyEvent OnConnectionOpen;
    NotifyEvent OnConnectionClosed;
    NotifyEvent OnSendComplete;

protected:
    void RaisePnPConnect() { Raise(OnPnPConnect); }
    void RaisePnPRemove() { Raise(OnPnPRemove); }
    void RaiseUSBInput(const std::string& data) {
        if (OnUSBInput)
            OnUSBInput(this, data);
    }
    void RaiseMessage(const std::string& text) {
        if (OnMessage)
            OnMessage(this, text);
    }
    void RaiseError(int code, const std::string& text) {
        if (OnError)
            OnError(this, code, text);
    }

private:
    void Raise(const NotifyEvent& event) {
        if (event)
            event(this);
    }
};

} // namespace tessaly
