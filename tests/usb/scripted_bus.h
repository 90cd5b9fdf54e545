// A bus for tests of the USB link: it answers the link's requests from a
// script and reports what the device does from a thread of its own, as the
// libusb bus does.
#pragma once

#include "link/usb/usb_bus.h"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::test {

using usb::DeviceId;

class ScriptedBus : public usb::UsbBus {
public:
    usb::ScanResult atStart;
    usb::ScanResult scan;
    int openStatus = 0;
    DeviceId openDevice{1, 5};
    std::vector<std::string> calls;
    usb::BusEvents* events = nullptr;
    std::uint64_t connection = 0;
    bool ended = false;
    std::function<void()> onDestroy;
    std::function<void()> onScan; // called on the link's thread, as Scan runs
    std::function<void()> onOpen;

    ~ScriptedBus() override {
        if (onDestroy)
            onDestroy();
    }

    usb::ScanResult Start(usb::BusEvents& e) override {
        events = &e;
        calls.emplace_back("Start");
        return atStart;
    }
    usb::ScanResult Scan() override {
        calls.emplace_back("Scan");
        if (onScan)
            onScan();
        return scan;
    }
    // Device `index` of the scan when it lists one, else openDevice.
    usb::OpenResult Open(int index) override {
        calls.push_back("Open(" + std::to_string(index) + ")");
        if (onOpen)
            onOpen();
        if (openStatus != 0)
            return {openStatus, 0, {}};
        ++connection;
        ended = false;
        const bool listed = index >= 0 && static_cast<std::size_t>(index) < scan.devices.size();
        return {0, connection, listed ? scan.devices[static_cast<std::size_t>(index)] : openDevice};
    }
    void Close() override {
        calls.emplace_back("Close");
        if (connection != 0 && !ended) {
            ended = true;
            events->Ended(connection, 0);
        }
    }
    std::string StatusText(int status) const override { return "status " + std::to_string(status); }
    std::string ApiVersion() const override { return "api 1"; }
    std::string DriverVersion() const override { return "driver 2"; }

    // What the device does, reported from a thread other than the link's.
    void FromDevice(std::function<void()> report) { std::thread(std::move(report)).join(); }
    void Bytes(const std::string& bytes) {
        FromDevice([this, bytes] { events->Received(connection, bytes); });
    }
    void StopsReading(int status) {
        FromDevice([this, status] {
            ended = true;
            events->Ended(connection, status);
        });
    }
    void Plugged(const std::vector<DeviceId>& devices) {
        FromDevice([this, devices] { events->Present(devices); });
    }
};

} // namespace tessaly::test
