// The main window's handling of the USB link: opening it at start-up, after
// the operator chose it and when a device is plugged in; removal, messages and
// errors of the link; closing it. Panel 7 tells whether the link reads: lost
// (warning colours) from a removal or from reading that stopped until the link
// reads again, by the operator's open, a plug-in or the link's own reopening.
#include "app/form1.h"

#include "app/settings.h"
#include "core/kivo/road_binding.h"
#include "tools/message_box.h"
#include "tools/sound.h"

#include <ctime>

namespace tessaly {

std::function<std::unique_ptr<TKivoUSB>()>& UsbFactory(); // form1.cpp

namespace {

// The time of day as the user's locale writes it with seconds (LC_TIME), the
// system's long time format; Qt's long format would append the time zone.
std::string LongTimeOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%X", &local);
    return std::string(text, length);
}

} // namespace

std::string TForm1::UsbConnectedText() {
    return Messages[msg::KivoOnUsb] + " API:" + UsbControl->DriverInfoAPIVersionAsString() +
           " Driver Version:" + UsbControl->DriverInfoDriverVersionAsString();
}

bool TForm1::UsbChosen() {
    if (UsbChosenQuery)
        return UsbChosenQuery();
    return RegTools && ReadStored(*RegTools, stored::ComPort) == 0;
}

void TForm1::OpenUsbAtStartUp() {
    try {
        UsbControl = UsbFactory() ? UsbFactory()() : nullptr;
        if (!UsbControl)
            throw std::runtime_error("no USB link");
        UsbControl->OnPnPConnect = [this](TKivoUSB* sender) { UsbControlPnPConnect(sender); };
        UsbControl->OnPnPRemove = [this](TKivoUSB* sender) { UsbControlPnPRemove(sender); };
        UsbControl->OnMessage = [this](TKivoUSB* sender, const std::string& text) {
            UsbControlMessage(sender, text);
        };
        UsbControl->OnError = [this](TKivoUSB* sender, int code, const std::string& text) {
            UsbControlError(sender, code, text);
        };
        BindUsbRoad(session_->usbRoad(), UsbControl.get(), RecordSinkOfTheTable(),
                    [this](std::string_view line) { Log.WriteLine(line); });
        UsbControl->OnUSBInput = [this](TKivoUSB* sender, const std::string& data) {
            UsbControlUSBInput(sender, data);
        };
        // Reading stopped and the link opens the device again by itself.
        UsbControl->OnConnectionClosed = [this](TKivoUSB* sender) {
            if (UsbChosen())
                ShowLinkLost(Messages[msg::KivoOnUsb] + ": reading stopped (" +
                             sender->USBStatusLastAsString() +
                             "); reconnecting while it is plugged in");
        };
        UsbControl->OnConnectionOpen = [this](TKivoUSB* /*sender*/) {
            if (UsbChosen())
                ShowLinkBack(UsbConnectedText());
        };
        UsbControl->OnSendComplete = nullptr;
        if (ReadStored(*RegTools, stored::ComPort) != 0)
            return;
        UsbControl->Init();
        if (UsbControl->NumDevices() < 1) {
            ShowMessageBox(Messages[msg::ErrorOpeningKivoUsbPort], Messages[msg::KivoOnUsb],
                           mb::Ok);
            return;
        }
        OpenUsbDevice();
    } catch (...) {
        ShowMessageBox(Messages[msg::CouldNotStartKivoUsbLink], Messages[msg::UsbPortOpenError],
                       mb::Ok);
    }
}

void TForm1::OpenUsbChosen() {
    if (!UsbControl)
        return;
    UsbControl->Init();
    if (UsbControl->NumDevices() <= 0) {
        ShowMessageBox(UsbControl->USBStatusLastAsString(), Messages[msg::ErrorOpeningKivoUsbPort],
                       mb::Ok);
        SetPanelText(7, Messages[msg::ErrorOpeningKivoUsbPort]);
        return;
    }
    OpenUsbDevice();
}

void TForm1::OpenUsbDevice() {
    UsbControl->OpenConnection(0);
    if (UsbControl->USBStatusLast() != 0) {
        ShowMessageBox(UsbControl->USBStatusLastAsString(), Messages[msg::ErrorOpeningKivoUsbPort],
                       mb::Ok);
        SetPanelText(7, Messages[msg::ErrorOpeningKivoUsbPort]);
    } else {
        ShowLinkBack(UsbConnectedText());
    }
}

void TForm1::CloseUsbForNewChoice() {
    if (UsbControl && !(SerialReader && SerialReader->ok()) && UsbControl->NumDevices() > 0)
        UsbControl->CloseConnection();
}

void TForm1::UsbControlPnPConnect(TKivoUSB* /*ASender*/) {
    // One beep per plug-in: ShowLinkBack gives it when the link was lost.
    if (!UsbChosen() || !UsbControl) {
        MessageBeep(beep::Default);
        return;
    }
    UsbControl->OpenConnection(0);
    const int status = UsbControl->USBStatusLast();
    if (status != 0) {
        MessageBeep(beep::Default);
        ShowMessageBox(std::to_string(status), Messages[msg::ErrorOpeningKivoUsbPort], mb::Ok);
        if (LinkLost())
            ShowLinkLost(Messages[msg::ErrorOpeningKivoUsbPort]);
        else
            SetPanelText(7, Messages[msg::ErrorOpeningKivoUsbPort]);
    } else {
        if (!LinkLost())
            MessageBeep(beep::Default);
        ShowLinkBack(UsbConnectedText());
    }
}

void TForm1::UsbControlPnPRemove(TKivoUSB* /*ASender*/) {
    // One beep per removal: ShowLinkLost gives it when the link was not lost yet.
    const bool chosen = UsbChosen();
    if (!chosen || LinkLost())
        MessageBeep(beep::Exclamation);
    if (UsbControl)
        UsbControl->CloseConnection();
    if (chosen) {
        ShowLinkLost(Messages[msg::KivoUsbRemoved]);
        ShowMessageBox(Messages[msg::SurpriseRemovalOfKivo], Messages[msg::KivoUsbRemoved], mb::Ok);
    }
}

// While the link is lost, its boxes wait until the handler has returned and the
// operator is free: the link raises nothing while one of its handlers runs, and
// the reconnection and the records after it must not wait for the operator's OK.
void TForm1::UsbControlMessage(TKivoUSB* /*ASender*/, const std::string& text) {
    if (UsbChosen() && LinkLost()) {
        pendingMessages_.emplace_back(text, Messages[msg::MessageFromKivoUsb]);
        pendingTimer_->start(); // shown by ShowPendingMessages, once the operator is free
        return;
    }
    ShowMessageBox(text, Messages[msg::MessageFromKivoUsb], mb::Ok);
}

void TForm1::UsbControlError(TKivoUSB* /*ASender*/, int /*code*/, const std::string& text) {
    const std::string shown = text + Messages[msg::TimeLabel] + LongTimeOfDay();
    if (UsbChosen() && LinkLost()) {
        pendingMessages_.emplace_back(shown, Messages[msg::Error]);
        pendingTimer_->start();
        return;
    }
    ShowMessageBox(shown, Messages[msg::Error], mb::Ok);
}

} // namespace tessaly
