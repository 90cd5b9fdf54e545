#include "link/usb/libusb_kivo.h"

#include "link/usb/libusb_bus.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <libusb.h>

#include <algorithm>
#include <utility>

#ifndef TESSALY_UDEV_RULE_FILE
#define TESSALY_UDEV_RULE_FILE "/usr/lib/udev/rules.d/70-tessaly-kivo.rules"
#endif

namespace tessaly {

namespace {

// A call handed from the bus's thread to the link's.
class CallEvent : public QEvent {
public:
    static QEvent::Type Kind() {
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    explicit CallEvent(std::function<void()> call) : QEvent(Kind()), call_(std::move(call)) {}
    void Run() const { call_(); }

private:
    std::function<void()> call_;
};

// Lives on the link's thread, where Qt delivers the calls posted to it. Calls
// still waiting when it is destroyed are dropped with it.
class Relay : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() != CallEvent::Kind())
            return QObject::event(e);
        static_cast<CallEvent*>(e)->Run();
        return true;
    }
};

} // namespace

LibusbKivoUSB::LibusbKivoUSB(std::unique_ptr<usb::UsbBus> bus, ReopenTiming reopen)
    : relay_(std::make_unique<Relay>()), bus_(std::move(bus)),
      reopenTimer_(std::make_unique<QTimer>()), reopenTiming_(reopen) {
    reopenTimer_->setSingleShot(true);
    QObject::connect(reopenTimer_.get(), &QTimer::timeout, [this] {
        if (reopening_ && !Reopen() && reopening_)
            ReopenLater();
    });
    const usb::ScanResult now = bus_->Start(*this);
    known_.insert(now.devices.begin(), now.devices.end());
    count_ = static_cast<int>(known_.size());
    SetStatus(0);
}

LibusbKivoUSB::~LibusbKivoUSB() {
    // The bus stops its thread first; what it posted meanwhile dies with the relay.
    reopenTimer_.reset();
    bus_.reset();
    relay_.reset();
}

void LibusbKivoUSB::SetStatus(int status) {
    status_ = status;
    statusText_ = bus_->StatusText(status);
}

void LibusbKivoUSB::Init() {
    const usb::ScanResult now = bus_->Scan();
    count_ = now.status == 0 ? static_cast<int>(now.devices.size()) : 0;
    if (now.status != 0)
        SetStatus(now.status);
    else
        SetStatus(count_ == 0 ? LIBUSB_ERROR_NO_DEVICE : 0);
}

int LibusbKivoUSB::NumDevices() {
    return open_ ? std::max(count_, 1) : count_;
}

void LibusbKivoUSB::OpenConnection(int index) {
    if (open_) {
        SetStatus(0);
        return;
    }
    if (reopening_) {
        // Not another device in its place: the one that stopped, now.
        if (Reopen())
            SetStatus(0);
        else if (!reopening_)
            SetStatus(LIBUSB_ERROR_NO_DEVICE); // it is gone
        return;
    }
    const usb::OpenResult opened = bus_->Open(index);
    SetStatus(opened.status);
    if (opened.status != 0)
        return;
    stopTold_ = false;
    reopenDelay_ = std::chrono::milliseconds(0);
    open_ = true;
    connection_ = opened.connection;
    device_ = opened.device;
    // Known from now on, so that a later look at the bus does not report it
    // as newly plugged in.
    gone_.erase(device_);
    known_.insert(device_);
    count_ = std::max(count_, static_cast<int>(known_.size()));
}

void LibusbKivoUSB::CloseConnection() {
    EndReopening();
    if (open_) {
        bus_->Close();
        open_ = false;
        connection_ = 0;
    }
    SetStatus(0);
}

std::string LibusbKivoUSB::DriverInfoAPIVersionAsString() {
    return bus_->ApiVersion();
}

std::string LibusbKivoUSB::DriverInfoDriverVersionAsString() {
    return bus_->DriverVersion();
}

// ------------------------------------------------------------ from the bus

void LibusbKivoUSB::Post(std::function<void()> call) {
    // Thread-safe; Qt owns the event from here.
    QCoreApplication::postEvent(relay_.get(), new CallEvent(std::move(call)));
}

void LibusbKivoUSB::Received(std::uint64_t connection, std::string bytes) {
    Post([this, connection, bytes = std::move(bytes)] { TakeBytes(connection, bytes); });
}

void LibusbKivoUSB::Ended(std::uint64_t connection, int status) {
    Post([this, connection, status] { TakeEnd(connection, status); });
}

void LibusbKivoUSB::Present(std::vector<usb::DeviceId> devices) {
    Post([this, devices = std::move(devices)] { TakePresent(devices); });
}

void LibusbKivoUSB::TakeBytes(std::uint64_t connection, const std::string& bytes) {
    if (connection < inputConnection_)
        return; // a straggler of a connection closed long ago
    if (connection != inputConnection_) {
        BreakLine();
        inputConnection_ = connection;
    }
    if (bytes.empty())
        return;
    const std::size_t end = bytes.find_last_of("\r\n");
    if (end == std::string::npos)
        lineSoFar_.append(bytes.substr(0, kLineShown - std::min(kLineShown, lineSoFar_.size())));
    else
        lineSoFar_ = bytes.substr(end + 1, kLineShown);
    Raise([this, bytes] { RaiseUSBInput(bytes); });
}

bool LibusbKivoUSB::BreakLine() {
    if (lineSoFar_.empty())
        return false;
    lineSoFar_.clear();
    Raise([this] { RaiseUSBInput(std::string(1, kBreakByte)); });
    return true;
}

void LibusbKivoUSB::TakeEnd(std::uint64_t connection, int status) {
    std::string partial;
    if (connection == inputConnection_) {
        partial = lineSoFar_;
        BreakLine();
    }
    if (open_ && connection == connection_) {
        // Reading stopped on its own: release the device.
        bus_->Close();
        open_ = false;
        connection_ = 0;
        // A device already found gone is not opened again.
        if (status == LIBUSB_ERROR_NO_DEVICE || known_.count(device_) == 0)
            Lost();
        else
            Stopped(status);
    }
    if (status != 0 && !partial.empty()) {
        const std::string text =
            std::string(status == LIBUSB_ERROR_NO_DEVICE ? "The Kivo was removed"
                                                         : "Reading from the Kivo stopped") +
            " in the middle of a line; the incomplete line was dropped: " + partial;
        Raise([this, text] { RaiseMessage(text); });
    }
}

void LibusbKivoUSB::Stopped(int status) {
    // The device is still plugged in as far as the link knows: it is opened
    // again by itself, and a look that finds it gone ends that.
    SetStatus(status);
    reopening_ = true;
    // A device that fails again soon after it was reopened is tried less
    // often, up to the longest interval; one that read for a while, soon.
    const bool soon = reopenDelay_.count() > 0 &&
                      std::chrono::steady_clock::now() - openedAt_ < reopenTiming_.soon;
    reopenDelay_ = soon ? std::min(reopenDelay_ * 2, reopenTiming_.longest) : reopenTiming_.first;
    reopenTimer_->start(reopenDelay_);
    Raise([this] {
        if (OnConnectionClosed)
            OnConnectionClosed(this);
    });
    if (!stopTold_) {
        stopTold_ = true;
        const std::string text = "Reading from the Kivo stopped: " + bus_->StatusText(status);
        Raise([this, status, text] { RaiseError(status, text); });
    }
}

bool LibusbKivoUSB::Reopen() {
    const usb::ScanResult now = bus_->Scan();
    if (now.status != 0)
        return false;
    const auto listed = std::find(now.devices.begin(), now.devices.end(), device_);
    if (listed == now.devices.end()) {
        Lost();
        return false;
    }
    const usb::OpenResult opened =
        bus_->Open(static_cast<int>(std::distance(now.devices.begin(), listed)));
    if (opened.status != 0) {
        SetStatus(opened.status);
        return false;
    }
    if (!(opened.device == device_)) {
        // The devices changed between the look and the open: not this one.
        bus_->Close();
        return false;
    }
    EndReopening();
    open_ = true;
    connection_ = opened.connection;
    openedAt_ = std::chrono::steady_clock::now();
    Raise([this] {
        if (OnConnectionOpen)
            OnConnectionOpen(this);
    });
    return true;
}

void LibusbKivoUSB::ReopenLater() {
    reopenDelay_ = std::min(reopenDelay_ * 2, reopenTiming_.longest);
    reopenTimer_->start(reopenDelay_);
}

void LibusbKivoUSB::EndReopening() {
    reopening_ = false;
    reopenTimer_->stop();
}

void LibusbKivoUSB::Lost() {
    EndReopening();
    if (known_.erase(device_) > 0) {
        // A look may list it for a moment still: not as newly plugged in.
        gone_.insert(device_);
        count_ = static_cast<int>(known_.size());
        Raise([this] { RaisePnPRemove(); });
    }
}

void LibusbKivoUSB::TakePresent(const std::vector<usb::DeviceId>& devices) {
    const std::set<usb::DeviceId> now(devices.begin(), devices.end());
    std::erase_if(gone_, [&](const usb::DeviceId& d) { return now.count(d) == 0; });
    if (open_ || reopening_) {
        // Only the device in use counts; the others are only counted.
        const bool lost = now.count(device_) == 0;
        std::erase_if(known_,
                      [&](const usb::DeviceId& d) { return now.count(d) == 0 && !(d == device_); });
        for (const usb::DeviceId& d : now)
            if (gone_.count(d) == 0)
                known_.insert(d);
        count_ = static_cast<int>(known_.size());
        if (lost)
            Lost();
        return;
    }
    int removed = 0;
    int added = 0;
    for (auto it = known_.begin(); it != known_.end();) {
        if (now.count(*it) == 0) {
            it = known_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    for (const usb::DeviceId& d : now)
        if (gone_.count(d) == 0 && known_.insert(d).second)
            ++added;
    count_ = static_cast<int>(known_.size());
    // Removals first: a device unplugged and plugged in again between two
    // looks is closed before it is opened anew.
    for (int i = 0; i < removed; ++i)
        Raise([this] { RaisePnPRemove(); });
    for (int i = 0; i < added; ++i)
        Raise([this] { RaisePnPConnect(); });
}

// ------------------------------------------------------------ events

void LibusbKivoUSB::Raise(std::function<void()> event) {
    pending_.push_back(std::move(event));
    RaisePending();
}

void LibusbKivoUSB::RaisePending() {
    if (raising_)
        return; // the running handler's loop raises it when that handler returns
    raising_ = true;
    // A handler that throws leaves the rest for a later turn of the loop.
    struct Reset {
        LibusbKivoUSB* link;
        ~Reset() {
            link->raising_ = false;
            if (!link->pending_.empty())
                link->Post([l = link] { l->RaisePending(); });
        }
    } reset{this};
    while (!pending_.empty()) {
        std::function<void()> event = std::move(pending_.front());
        pending_.pop_front();
        event();
    }
}

// ------------------------------------------------------------ factory

std::unique_ptr<TKivoUSB> MakeLibusbKivoUSB(int vendorId, int productId) {
    usb::LibusbBusOptions options;
    options.vendorId = vendorId;
    options.productId = productId;
    options.udevRuleFile = TESSALY_UDEV_RULE_FILE;
    return std::make_unique<LibusbKivoUSB>(std::make_unique<usb::LibusbBus>(std::move(options)));
}

} // namespace tessaly
