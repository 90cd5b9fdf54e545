// A USB link for tests: it answers from a script and raises the events a test
// asks for, and records every call the program makes on it.
#pragma once

#include "link/kivo_usb.h"

#include <string>
#include <vector>

namespace tessaly::test {

class ScriptedKivoUSB : public TKivoUSB {
public:
    int devices = 1;    // what NumDevices reports after Init
    int openStatus = 0; // USBStatusLast after OpenConnection
    std::string statusText = "Success";
    std::string apiVersion = "1.0.26";
    std::string driverVersion = "usbfs";
    std::vector<std::string> calls;
    bool open = false;

    void Init() override { calls.emplace_back("Init"); }
    int NumDevices() override {
        calls.emplace_back("NumDevices");
        return devices;
    }
    void OpenConnection(int index) override {
        calls.push_back("OpenConnection(" + std::to_string(index) + ")");
        status_ = openStatus;
        open = openStatus == 0;
    }
    void CloseConnection() override {
        calls.emplace_back("CloseConnection");
        open = false;
        status_ = 0;
    }
    int USBStatusLast() override { return status_; }
    std::string USBStatusLastAsString() override { return statusText; }
    std::string DriverInfoAPIVersionAsString() override { return apiVersion; }
    std::string DriverInfoDriverVersionAsString() override { return driverVersion; }

    // Scripted device behaviour.
    void plugIn() { RaisePnPConnect(); }
    void unplug() {
        open = false;
        RaisePnPRemove();
    }
    void send(const std::string& block) { RaiseUSBInput(block); }
    void message(const std::string& text) { RaiseMessage(text); }
    void error(int code, const std::string& text) { RaiseError(code, text); }

private:
    int status_ = 0;
};

} // namespace tessaly::test
