#include "link/usb/libusb_kivo.h"

#include "link/usb/libusb_bus.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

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

LibusbKivoUSB::LibusbKivoUSB(std::unique_ptr<usb::UsbBus> bus)
    : relay_(std::make_unique<Relay>()), bus_(std::move(bus)) {
    const usb::ScanResult now = bus_->Start(*this);
    known_.insert(now.devices.begin(), now.devices.end());
    count_ = static_cast<int>(known_.size());
    SetStatus(0);
}

LibusbKivoUSB::~LibusbKivoUSB() {
    // The bus stops its thread first; what it posted meanwhile dies with the relay.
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
    const usb::OpenResult opened = bus_->Open(index);
    SetStatus(opened.status);
    if (opened.status != 0)
        return;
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
    if (connection < cutterConnection_)
        return; // a straggler of a connection closed long ago
    if (connection != cutterConnection_) {
        cutter_.TakePartial();
        cutter_.TakeDropped();
        cutterConnection_ = connection;
    }
    for (std::string& line : cutter_.Feed(bytes))
        Raise([this, line = std::move(line)] { RaiseUSBInput(line); });
    if (const int dropped = cutter_.TakeDropped(); dropped > 0) {
        const std::string text =
            "The Kivo sent " + std::to_string(dropped) + " line(s) longer than " +
            std::to_string(usb::LineCutter::kMaxLine) + " characters; they were dropped";
        Raise([this, text] { RaiseError(LIBUSB_ERROR_OVERFLOW, text); });
    }
}

void LibusbKivoUSB::TakeEnd(std::uint64_t connection, int status) {
    std::string partial;
    if (connection == cutterConnection_)
        partial = cutter_.TakePartial();
    if (open_ && connection == connection_) {
        // Reading stopped on its own: release the device.
        bus_->Close();
        open_ = false;
        connection_ = 0;
        if (status == LIBUSB_ERROR_NO_DEVICE) {
            if (known_.erase(device_) > 0) {
                gone_.insert(device_);
                count_ = static_cast<int>(known_.size());
                Raise([this] { RaisePnPRemove(); });
            }
        } else {
            const std::string text = "Reading from the Kivo stopped: " + bus_->StatusText(status);
            Raise([this, status, text] { RaiseError(status, text); });
        }
    }
    if (status != 0 && !partial.empty()) {
        const std::string text =
            std::string(status == LIBUSB_ERROR_NO_DEVICE ? "The Kivo was removed"
                                                         : "Reading from the Kivo stopped") +
            " in the middle of a line; the incomplete line was dropped: " + partial;
        Raise([this, text] { RaiseMessage(text); });
    }
}

void LibusbKivoUSB::TakePresent(const std::vector<usb::DeviceId>& devices) {
    const std::set<usb::DeviceId> now(devices.begin(), devices.end());
    std::erase_if(gone_, [&](const usb::DeviceId& d) { return now.count(d) == 0; });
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
