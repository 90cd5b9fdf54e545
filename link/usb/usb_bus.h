// The boundary between the Kivo link and the USB access below it. The link
// (LibusbKivoUSB) keeps the program's view: the devices it knows of, the open
// connection, the cutting of lines and the order of its events. A bus does the
// device work: it scans, opens one device and reads it, and reports what
// happens through BusEvents, from whatever thread it runs on. The libusb bus is
// the real one; tests put a scripted bus here.
//
// Status values are libusb's error codes: 0 success, negative a failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::usb {

// One plugged-in device: its bus and the address the bus gave it. A device
// that is unplugged and plugged in again gets a new address.
struct DeviceId {
    int bus = 0;
    int address = 0;
    friend bool operator==(const DeviceId&, const DeviceId&) = default;
    friend bool operator<(const DeviceId& a, const DeviceId& b) {
        return a.bus != b.bus ? a.bus < b.bus : a.address < b.address;
    }
};

struct ScanResult {
    int status = 0;
    std::vector<DeviceId> devices; // ordered; the first is device 0
};

struct OpenResult {
    int status = 0;
    std::uint64_t connection = 0; // names the connection in later events; 0 when failed
    DeviceId device;
};

// What a bus reports. Called from the bus's own thread: implementations only
// record or forward, and never call back into the bus from here.
class BusEvents {
public:
    virtual ~BusEvents() = default;
    // Bytes read on a connection, in the order the device sent them.
    virtual void Received(std::uint64_t connection, std::string bytes) = 0;
    // A connection stopped reading: on its own (the device is gone, or reading
    // failed), or closed by the program (status 0). Comes after every byte of
    // that connection, once per connection.
    virtual void Ended(std::uint64_t connection, int status) = 0;
    // The set of matching devices changed.
    virtual void Present(std::vector<DeviceId> devices) = 0;
};

class UsbBus {
public:
    UsbBus() = default;
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;
    virtual ~UsbBus() = default;

    // Starts watching for devices; returns the devices present now, against
    // which later Present reports are changes. Called once.
    virtual ScanResult Start(BusEvents& events) = 0;
    // A fresh look at the matching devices.
    virtual ScanResult Scan() = 0;
    // Opens device `index` of a fresh scan and starts reading it. One
    // connection at a time: the caller closes the former one first.
    virtual OpenResult Open(int index) = 0;
    // Stops reading and releases the device; nothing when none is open. When
    // it returns, the connection's last event (Ended) has been reported.
    virtual void Close() = 0;

    // Text of a status for the operator.
    virtual std::string StatusText(int status) const = 0;
    virtual std::string ApiVersion() const = 0;
    virtual std::string DriverVersion() const = 0;
};

} // namespace tessaly::usb
