// The USB link to the Kivo on Linux: TKivoUSB over a UsbBus (libusb in the
// program, a scripted bus in tests).
//
// Every event is raised on the thread that created the link (the
// user-interface thread), one at a time: an event that comes up while a
// handler is still running (a handler's message box runs a nested loop)
// waits until that handler has returned. Received bytes are cut into lines,
// and each line is raised as one OnUSBInput block.
//
// The link remembers which matching devices are plugged in. While no device
// is open, a device that appears raises OnPnPConnect and one that disappears
// raises OnPnPRemove, once per device. While one is open (or being reopened,
// below), only that device counts: its disappearance, or its reading failing
// because it is gone, raises OnPnPRemove; other devices of the same ids come
// and go unannounced, so that they never disturb the one being read.
//
// Reading that stops for another reason while the device is still plugged in
// (a device that keeps failing its transfers) is mended by the link itself:
// it raises OnConnectionClosed (USBStatusLast is then the status reading
// stopped with) and opens that same device again, first after a quarter of a
// second and then at growing intervals of at most two seconds, for as long as
// it stays plugged in; when it reads again the link raises OnConnectionOpen.
// A device that fails again soon after it was reopened waits longer each time,
// again up to two seconds.
// The first such stop after the program opened the connection is also told
// in OnError; later ones are not, so that a device that keeps failing does not
// raise one error after another.
//
// A line cut off by the end of reading is dropped and told in OnMessage;
// over-long lines are told in OnError.
#pragma once

#include "link/kivo_usb.h"
#include "link/usb/usb_bus.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>

class QObject;
class QTimer;

namespace tessaly {

// How soon and how often the link reopens a device whose reading stopped.
struct ReopenTiming {
    std::chrono::milliseconds first{250};
    std::chrono::milliseconds longest{2000};
    // A device that stops again within this time of its reopening counts as
    // failing still: it waits longer before the next attempt.
    std::chrono::milliseconds soon{2000};
};

class LibusbKivoUSB : public TKivoUSB, private usb::BusEvents {
public:
    // Takes the bus and starts watching for devices.
    explicit LibusbKivoUSB(std::unique_ptr<usb::UsbBus> bus, ReopenTiming reopen = {});
    ~LibusbKivoUSB() override;

    void Init() override;
    int NumDevices() override;
    // Opens the device `index` of the matching devices (in the order of bus
    // and address). While a connection is open it is kept and this succeeds;
    // while the link is reopening a device, that device is tried at once.
    void OpenConnection(int index) override;
    // Also ends reopening.
    void CloseConnection() override;
    int USBStatusLast() override { return status_; }
    std::string USBStatusLastAsString() override { return statusText_; }
    std::string DriverInfoAPIVersionAsString() override;
    std::string DriverInfoDriverVersionAsString() override;

    bool Connected() const { return open_; }
    // Reading stopped and the link is opening the device again.
    bool Reopening() const { return reopening_; }
    // How long the link waited before its latest attempt to reopen.
    std::chrono::milliseconds ReopenDelay() const { return reopenDelay_; }

private:
    // usb::BusEvents, called on the bus's thread: each only posts to the
    // link's thread.
    void Received(std::uint64_t connection, std::string bytes) override;
    void Ended(std::uint64_t connection, int status) override;
    void Present(std::vector<usb::DeviceId> devices) override;

    // The same, on the link's thread.
    void TakeBytes(std::uint64_t connection, const std::string& bytes);
    // Ends the line the last connection left unfinished by handing on
    // kBreakByte; whether there was one.
    bool BreakLine();
    // How much of an unfinished line a message shows.
    static constexpr std::size_t kLineShown = 64;
    void TakeEnd(std::uint64_t connection, int status);
    void TakePresent(const std::vector<usb::DeviceId>& devices);

    // Reading of the open device stopped on its own, with `status`.
    void Stopped(int status);
    // One attempt to open the device being reopened again; true when it reads.
    bool Reopen();
    void ReopenLater();
    void EndReopening();
    // The open device, or the one being reopened, is gone.
    void Lost();

    void Post(std::function<void()> call);
    void Raise(std::function<void()> event);
    void RaisePending();
    void SetStatus(int status);

    // Declared before the bus, so that it outlives the bus's thread.
    std::unique_ptr<QObject> relay_;
    std::unique_ptr<usb::UsbBus> bus_;
    std::unique_ptr<QTimer> reopenTimer_;
    ReopenTiming reopenTiming_;

    int status_ = 0;
    std::string statusText_;
    int count_ = 0;
    bool open_ = false;
    std::uint64_t connection_ = 0;
    // The open device, or the one being reopened.
    usb::DeviceId device_;
    bool reopening_ = false;
    std::chrono::milliseconds reopenDelay_{0};
    std::chrono::steady_clock::time_point openedAt_; // of the latest reopened connection
    // Reading stopped since the program opened the connection, and OnError said so.
    bool stopTold_ = false;
    std::set<usb::DeviceId> known_;
    // Devices already reported removed (their reading failed) that a look at
    // the bus may still list for a moment.
    std::set<usb::DeviceId> gone_;

    // The connection whose bytes were handed on last, and the start of the
    // line they left unfinished (its first bytes only; the record road has
    // the whole of it): a line of one connection is never completed by the
    // bytes of another.
    std::uint64_t inputConnection_ = 0;
    std::string lineSoFar_;

    std::deque<std::function<void()>> pending_;
    bool raising_ = false;
};

// The link for devices with these ids (product 0: any product of the vendor).
// Throws when libusb cannot be started.
std::unique_ptr<TKivoUSB> MakeLibusbKivoUSB(int vendorId, int productId);

} // namespace tessaly
