// The USB link to the Kivo on Linux: TKivoUSB over a UsbBus (libusb in the
// program, a scripted bus in tests).
//
// Every event is raised on the thread that created the link (the
// user-interface thread), one at a time: an event that comes up while a
// handler is still running (a handler's message box runs a nested loop)
// waits until that handler has returned. Received bytes are cut into lines,
// and each line is raised as one OnUSBInput block.
//
// The link remembers which matching devices are plugged in. A device that
// appears raises OnPnPConnect; one that disappears, or the open device failing
// because it is gone, raises OnPnPRemove, once per device. A line cut off by
// the device's removal is dropped and told in OnMessage; reading that stops
// for another reason, and over-long lines, are told in OnError.
#pragma once

#include "link/kivo_usb.h"
#include "link/usb/line_cutter.h"
#include "link/usb/usb_bus.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>

class QObject;

namespace tessaly {

class LibusbKivoUSB : public TKivoUSB, private usb::BusEvents {
public:
    // Takes the bus and starts watching for devices.
    explicit LibusbKivoUSB(std::unique_ptr<usb::UsbBus> bus);
    ~LibusbKivoUSB() override;

    void Init() override;
    int NumDevices() override;
    // Opens the device `index` of the matching devices (in the order of bus
    // and address). While a connection is open it is kept and this succeeds.
    void OpenConnection(int index) override;
    void CloseConnection() override;
    int USBStatusLast() override { return status_; }
    std::string USBStatusLastAsString() override { return statusText_; }
    std::string DriverInfoAPIVersionAsString() override;
    std::string DriverInfoDriverVersionAsString() override;

    bool Connected() const { return open_; }

private:
    // usb::BusEvents, called on the bus's thread: each only posts to the
    // link's thread.
    void Received(std::uint64_t connection, std::string bytes) override;
    void Ended(std::uint64_t connection, int status) override;
    void Present(std::vector<usb::DeviceId> devices) override;

    // The same, on the link's thread.
    void TakeBytes(std::uint64_t connection, const std::string& bytes);
    void TakeEnd(std::uint64_t connection, int status);
    void TakePresent(const std::vector<usb::DeviceId>& devices);

    void Post(std::function<void()> call);
    void Raise(std::function<void()> event);
    void RaisePending();
    void SetStatus(int status);

    // Declared before the bus, so that it outlives the bus's thread.
    std::unique_ptr<QObject> relay_;
    std::unique_ptr<usb::UsbBus> bus_;

    int status_ = 0;
    std::string statusText_;
    int count_ = 0;
    bool open_ = false;
    std::uint64_t connection_ = 0;
    usb::DeviceId device_;
    std::set<usb::DeviceId> known_;
    // Devices already reported removed (their reading failed) that a look at
    // the bus may still list for a moment.
    std::set<usb::DeviceId> gone_;

    usb::LineCutter cutter_;
    std::uint64_t cutterConnection_ = 0;

    std::deque<std::function<void()>> pending_;
    bool raising_ = false;
};

// The link for devices with these ids (product 0: any product of the vendor).
// Throws when libusb cannot be started.
std::unique_ptr<TKivoUSB> MakeLibusbKivoUSB(int vendorId, int productId);

} // namespace tessaly
