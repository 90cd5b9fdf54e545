// The bus on libusb-1.0. One worker thread makes every libusb call: it handles
// libusb's events (transfer completions, hotplug), looks for devices at a
// fixed interval, and runs the requests of the program's thread (scan, open,
// close), which wait for their result. The worker never waits for the
// program's thread, so those waits are short and cannot deadlock.
//
// Devices are matched by vendor id and, unless it is 0, product id. The first
// interface with a bulk IN endpoint is claimed and read with one transfer of
// the endpoint's packet size, resubmitted at once after each completion, so
// every packet is handed on as soon as it arrives. Kernel drivers are never
// detached: a device held by one is reported busy.
//
// Hotplug reports from libusb make the worker look again at once; the
// periodic look covers systems where they never come (no udev daemon, as in
// containers). Every look uses a fresh libusb context, so it sees what is
// plugged in now even when libusb's own device list has gone stale.
#pragma once

#include "link/usb/usb_bus.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct libusb_context;
struct libusb_device;
struct libusb_transfer;

namespace tessaly::usb {

struct LibusbBusOptions {
    int vendorId = 0;
    int productId = 0; // 0: any product of the vendor
    std::chrono::milliseconds scanInterval{1500};
    // Shown in the text of a permission failure: where the udev rule goes.
    std::string udevRuleFile;
};

class LibusbBus : public UsbBus {
public:
    // Throws std::runtime_error when libusb cannot be started.
    explicit LibusbBus(LibusbBusOptions options);
    ~LibusbBus() override;

    ScanResult Start(BusEvents& events) override;
    ScanResult Scan() override;
    OpenResult Open(int index) override;
    void Close() override;

    std::string StatusText(int status) const override;
    std::string ApiVersion() const override;
    std::string DriverVersion() const override;

private:
    struct Connection;

    void Run();
    void RunRequests();
    // Runs `request` on the worker and waits for it.
    void Request(std::function<void()> request);
    ScanResult ScanFresh();
    void LookForChanges();
    int RenewContext();
    void RegisterHotplug();
    OpenResult OpenOnWorker(int index);
    void CloseOnWorker();
    int Submit(Connection& c);
    void Completed(Connection& c, libusb_transfer* transfer);
    void EndConnection(Connection& c, int status);

    static void TransferDone(libusb_transfer* transfer);
    static int HotplugEvent(libusb_context* ctx, libusb_device* device, int event, void* self);

    LibusbBusOptions options_;
    BusEvents* events_ = nullptr;

    std::mutex mutex_; // guards requests_, quit_ and the context pointer seen by Request
    std::deque<std::function<void()>> requests_;
    bool quit_ = false;
    libusb_context* ctx_ = nullptr;
    std::thread worker_;

    // Worker only.
    bool hotplug_ = false; // libusb reports plugging and unplugging
    int hotplugHandle_ = 0;
    bool lookAgain_ = false;
    std::vector<DeviceId> present_;
    std::unique_ptr<Connection> connection_;
    std::uint64_t lastConnection_ = 0;
};

// "0x0a1b".
std::string HexId(int id);

} // namespace tessaly::usb
