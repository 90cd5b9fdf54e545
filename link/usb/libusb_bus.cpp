/*
 * Runs a libusb bus on one worker thread. The constructor opens the shared context, and Start
 * scans once on the calling thread before starting the worker. The worker's Run loop drains queued
 * requests, looks for device changes at an interval or after a hotplug report, and waits in
 * libusb's event handling. Scan, Open and Close queue a closure through Request and block until
 * the worker has run it. An open connection keeps one bulk IN transfer in flight; its completion
 * callback hands data to BusEvents and resubmits, and each connection's end is reported once
 * through Ended.
 */
#include "link/usb/libusb_bus.h"

#include <libusb.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <utility>

namespace tessaly::usb {

namespace {

using Clock = std::chrono::steady_clock;

// Transfer errors in a row after which reading gives up; a device that has
// gone is told apart earlier, by its resubmission failing.
constexpr int kErrorsInARow = 5;
// How long closing waits for a cancelled transfer to come back.
constexpr auto kCancelWait = std::chrono::seconds(2);
// Longest single wait for libusb events, so that requests and looks are
// never held up when an interruption is missed.
constexpr auto kLongestWait = std::chrono::milliseconds(250);

// Example: 1,250,000 µs gives tv_sec 1 and tv_usec 250,000.
timeval ToTimeval(std::chrono::microseconds wait) {
    timeval tv{};
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(wait.count() / 1000000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>(wait.count() % 1000000);
    return tv;
}

// Maps a failed transfer's status to the libusb error code that Ended reports and StatusText
// explains; any other status becomes LIBUSB_ERROR_IO.
int TransferStatusCode(int status) {
    switch (status) {
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    default:
        return LIBUSB_ERROR_IO;
    }
}

// interface stays -1 when no bulk IN endpoint is found, which OpenOnWorker reports as
// LIBUSB_ERROR_NOT_SUPPORTED.
struct BulkIn {
    int interface = -1;
    int altsetting = 0;
    unsigned char endpoint = 0;
    int packetSize = 0;
};

// The first interface setting with a bulk IN endpoint.
BulkIn FindBulkIn(libusb_device* device) {
    BulkIn found;
    libusb_config_descriptor* config = nullptr;
    // The active configuration is tried first, configuration 0 second; if both fail the empty
    // result returns with nothing to free.
    if (libusb_get_active_config_descriptor(device, &config) != 0 &&
        libusb_get_config_descriptor(device, 0, &config) != 0)
        return found;
    // The found.interface < 0 tests stop the outer loops at the first match, since break only
    // leaves the endpoint loop.
    for (int i = 0; i < config->bNumInterfaces && found.interface < 0; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting && found.interface < 0; ++a) {
            const libusb_interface_descriptor& setting = interface.altsetting[a];
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = setting.endpoint[e];
                // The low two bits of bmAttributes hold the transfer type; the IN bit of the
                // address gives the direction.
                const bool bulk = (ep.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK;
                const bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
                if (bulk && in) {
                    found.interface = setting.bInterfaceNumber;
                    found.altsetting = setting.bAlternateSetting;
                    found.endpoint = ep.bEndpointAddress;
                    // Bits 0 to 10 carry the packet size; higher bits are dropped, e.g. 0x1200
                    // gives 0x200, 512 bytes.
                    found.packetSize = ep.wMaxPacketSize & 0x7FF;
                    break;
                }
            }
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

using Matching = std::vector<std::pair<DeviceId, libusb_device*>>;

// The devices of a list that have the configured ids, ordered by bus and address.
Matching MatchingDevices(libusb_device** list, ssize_t count, const LibusbBusOptions& options) {
    Matching matching;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0)
            continue;
        // The vendor id must always match; productId 0 accepts any product.
        if (descriptor.idVendor != options.vendorId ||
            (options.productId != 0 && descriptor.idProduct != options.productId))
            continue;
        matching.push_back(
            {{libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])}, list[i]});
    }
    // Ordering by DeviceId gives an index the same meaning in ScanFresh and OpenOnWorker while the
    // same devices stay plugged in.
    std::sort(matching.begin(), matching.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return matching;
}

} // namespace

// The buffer also holds ids wider than four digits, up to "0xffffffff".
std::string HexId(int id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(id));
    return text;
}

// Held through unique_ptr, so its address stays fixed while libusb keeps it as the transfer's
// user_data.
struct LibusbBus::Connection {
    LibusbBus* bus = nullptr;
    std::uint64_t id = 0;
    DeviceId device;
    libusb_device_handle* handle = nullptr;
    int interface = -1;
    libusb_transfer* transfer = nullptr;
    std::vector<unsigned char> buffer;
    bool active = false;   // submitted and not come back yet
    bool stopping = false; // not to be submitted again
    bool ended = false;    // Ended reported
    // Failed completions since the last successful one; reaching kErrorsInARow ends the
    // connection.
    int errorsInARow = 0;
};

LibusbBus::LibusbBus(LibusbBusOptions options) : options_(std::move(options)) {
    // If this throws, the destructor never runs, so the failed context needs no libusb_exit.
    const int r = libusb_init(&ctx_);
    if (r != 0) {
        ctx_ = nullptr;
        throw std::runtime_error(std::string("libusb cannot start: ") + libusb_strerror(r));
    }
}

LibusbBus::~LibusbBus() {
    if (worker_.joinable()) {
        // The close is queued and finished before quit_ is set, so the worker runs it in
        // RunRequests before it sees quit_ and returns.
        Request([this] { CloseOnWorker(); });
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            // Wakes the worker out of its libusb wait so it notices quit_ at once instead of after
            // up to kLongestWait.
            libusb_interrupt_event_handler(ctx_);
        }
        worker_.join();
    } else {
        CloseOnWorker(); // no worker: this is the only thread
    }
    // Deregistered only after the worker has joined, when no thread is inside libusb's event
    // handling.
    if (hotplug_)
        libusb_hotplug_deregister_callback(ctx_, hotplugHandle_);
    libusb_exit(ctx_);
}

ScanResult LibusbBus::Start(BusEvents& events) {
    // Set before the worker starts, because LookForChanges and the transfer callbacks on the
    // worker use it.
    events_ = &events;
    // The worker does not run yet: this thread may use libusb alone.
    ScanResult now = ScanFresh();
    // Seeds the comparison, so the worker's first look reports only changes since this scan.
    present_ = now.devices;
    RegisterHotplug();
    worker_ = std::thread([this] { Run(); });
    return now;
}

ScanResult LibusbBus::Scan() {
    ScanResult result;
    // Capturing result by reference works because Request blocks until the worker has run the
    // closure.
    Request([&] { result = ScanFresh(); });
    return result;
}

OpenResult LibusbBus::Open(int index) {
    OpenResult result;
    Request([&] { result = OpenOnWorker(index); });
    return result;
}

void LibusbBus::Close() {
    Request([this] { CloseOnWorker(); });
}

void LibusbBus::Request(std::function<void()> request) {
    // Before Start no worker exists, so the request runs on the calling thread.
    if (!worker_.joinable()) {
        request();
        return;
    }
    std::packaged_task<void()> task(std::move(request));
    std::future<void> done = task.get_future();
    {
        std::lock_guard lock(mutex_);
        // The queued closure refers to the local task; Request waits in done.get() until it has
        // run, so the task outlives its use.
        requests_.emplace_back([&task] { task(); });
        // Done under the lock, so RenewContext on the worker cannot swap ctx_ between reading it
        // and interrupting it.
        libusb_interrupt_event_handler(ctx_);
    }
    done.get(); // rethrows what the request threw
}

void LibusbBus::RunRequests() {
    for (;;) {
        std::function<void()> request;
        {
            std::lock_guard lock(mutex_);
            if (requests_.empty())
                return;
            // Each request is taken out under the lock and run without it, so a request may take
            // the lock itself and new requests can be queued meanwhile.
            request = std::move(requests_.front());
            requests_.pop_front();
        }
        request();
    }
}

void LibusbBus::Run() {
    // The first periodic look comes one interval after the worker starts, Start having just
    // scanned.
    auto nextLook = Clock::now() + options_.scanInterval;
    for (;;) {
        RunRequests();
        {
            std::lock_guard lock(mutex_);
            if (quit_)
                return;
        }
        // lookAgain_ is set by HotplugEvent during the previous event handling, so a hotplug
        // report brings the look forward to now.
        if (lookAgain_ || Clock::now() >= nextLook) {
            lookAgain_ = false;
            LookForChanges();
            nextLook = Clock::now() + options_.scanInterval;
        }
        const auto untilLook =
            std::chrono::duration_cast<std::chrono::microseconds>(nextLook - Clock::now());
        // Example: with 1.5 s until the next look the wait is cut to 250 ms; a look already due
        // gives 0, which only polls.
        timeval wait = ToTimeval(std::clamp<std::chrono::microseconds>(
            untilLook, std::chrono::microseconds(0), kLongestWait));
        // Transfer and hotplug callbacks run inside this call, on the worker.
        libusb_handle_events_timeout_completed(ctx_, &wait, nullptr);
    }
}

ScanResult LibusbBus::ScanFresh() {
    ScanResult result;
    // A throwaway context per scan leaves ctx_ and any open device untouched.
    libusb_context* scan = nullptr;
    result.status = libusb_init(&scan);
    if (result.status != 0)
        return result;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(scan, &list);
    if (count < 0) {
        // A negative count is a libusb error code.
        result.status = static_cast<int>(count);
    } else {
        for (const auto& [id, device] : MatchingDevices(list, count, options_))
            result.devices.push_back(id);
        // Passing 1 releases the devices; their ids were already copied out.
        libusb_free_device_list(list, 1);
    }
    libusb_exit(scan);
    return result;
}

void LibusbBus::LookForChanges() {
    ScanResult now = ScanFresh();
    // A failed scan is ignored instead of being reported as every device gone; an unchanged list
    // reports nothing.
    if (now.status != 0 || now.devices == present_)
        return;
    present_ = now.devices;
    events_->Present(std::move(now.devices));
}

void LibusbBus::RegisterHotplug() {
    hotplugHandle_ = 0;
    hotplug_ = false;
    // Without hotplug support only the periodic look finds changes.
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0)
        return;
    // Product id 0 becomes a wildcard, as in MatchingDevices.
    const int product = options_.productId != 0 ? options_.productId : LIBUSB_HOTPLUG_MATCH_ANY;
    libusb_hotplug_callback_handle handle = 0;
    const int r = libusb_hotplug_register_callback(
        ctx_,
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        static_cast<libusb_hotplug_flag>(0), options_.vendorId, product, LIBUSB_HOTPLUG_MATCH_ANY,
        [](libusb_context* ctx, libusb_device* device, libusb_hotplug_event event, void* self) {
            return HotplugEvent(ctx, device, event, self);
        },
        this, &handle);
    // On failure hotplug_ stays false, so the destructor and RenewContext skip deregistering.
    if (r == 0) {
        hotplugHandle_ = handle;
        hotplug_ = true;
    }
}

int LibusbBus::HotplugEvent(libusb_context* /*ctx*/, libusb_device* /*device*/, int /*event*/,
                            void* self) {
    // Runs inside the worker's event handling: only note it and look after.
    static_cast<LibusbBus*>(self)->lookAgain_ = true;
    return 0; // stay registered
}

int LibusbBus::RenewContext() {
    // libusb's device list is kept current by udev reports; where those never
    // come it goes stale, so an open starts from a context of its own.
    if (hotplug_)
        libusb_hotplug_deregister_callback(ctx_, hotplugHandle_);
    hotplugHandle_ = 0;
    hotplug_ = false;
    libusb_context* fresh = nullptr;
    const int r = libusb_init(&fresh);
    if (r != 0) {
        // libusb could not start a new context: the callback goes back on the unchanged one.
        RegisterHotplug();
        return r;
    }
    {
        std::lock_guard lock(mutex_);
        // Swapped under the lock because Request reads ctx_ from the program's thread to interrupt
        // it.
        std::swap(ctx_, fresh);
    }
    libusb_exit(fresh);
    RegisterHotplug();
    return 0;
}

OpenResult LibusbBus::OpenOnWorker(int index) {
    OpenResult result;
    // Only one connection at a time; a second open is refused as busy without touching any device.
    if (connection_) {
        result.status = LIBUSB_ERROR_BUSY;
        return result;
    }
    // Comes after the busy check, so the context is only replaced while no device handle is open
    // on it.
    result.status = RenewContext();
    if (result.status != 0)
        return result;

    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx_, &list);
    if (count < 0) {
        result.status = static_cast<int>(count);
        return result;
    }
    const Matching matching = MatchingDevices(list, count, options_);
    // Example: with two matching devices, index 0 or 1 opens; 2 or -1 gives
    // LIBUSB_ERROR_NO_DEVICE.
    if (index < 0 || static_cast<std::size_t>(index) >= matching.size()) {
        libusb_free_device_list(list, 1);
        result.status = LIBUSB_ERROR_NO_DEVICE;
        return result;
    }

    auto c = std::make_unique<Connection>();
    c->device = matching[static_cast<std::size_t>(index)].first;
    libusb_device* device = matching[static_cast<std::size_t>(index)].second;
    const BulkIn in = FindBulkIn(device);
    int r = libusb_open(device, &c->handle);
    // An open handle holds its own reference to the device, so freeing the list here leaves it
    // usable.
    libusb_free_device_list(list, 1);
    // Each step runs only while r is still 0, so the first failure skips the rest and its code is
    // the one reported.
    if (r == 0 && in.interface < 0)
        r = LIBUSB_ERROR_NOT_SUPPORTED;
    if (r == 0)
        r = libusb_claim_interface(c->handle, in.interface);
    if (r == 0) {
        c->interface = in.interface;
        if (in.altsetting != 0)
            r = libusb_set_interface_alt_setting(c->handle, in.interface, in.altsetting);
    }
    if (r == 0) {
        c->transfer = libusb_alloc_transfer(0);
        if (c->transfer == nullptr)
            r = LIBUSB_ERROR_NO_MEM;
    }
    if (r == 0) {
        // A packet size of 0 falls back to a 64-byte buffer.
        c->buffer.resize(static_cast<std::size_t>(in.packetSize > 0 ? in.packetSize : 64));
        c->bus = this;
        libusb_fill_bulk_transfer(c->transfer, c->handle, in.endpoint, c->buffer.data(),
                                  static_cast<int>(c->buffer.size()), &LibusbBus::TransferDone,
                                  c.get(), 0);
        r = Submit(*c);
    }
    // Undoes only what succeeded; interface is set only after a successful claim.
    if (r != 0) {
        if (c->transfer != nullptr)
            libusb_free_transfer(c->transfer);
        if (c->interface >= 0)
            libusb_release_interface(c->handle, c->interface);
        if (c->handle != nullptr)
            libusb_close(c->handle);
        result.status = r;
        return result;
    }
    // Ids start at 1 and grow with each open, so events from an earlier connection can be told
    // apart.
    c->id = ++lastConnection_;
    result.connection = c->id;
    result.device = c->device;
    connection_ = std::move(c);
    return result;
}

int LibusbBus::Submit(Connection& c) {
    const int r = libusb_submit_transfer(c.transfer);
    // active tells CloseOnWorker whether libusb still holds the transfer.
    c.active = r == 0;
    return r;
}

void LibusbBus::TransferDone(libusb_transfer* transfer) {
    // user_data is the Connection given in OpenOnWorker.
    auto& c = *static_cast<Connection*>(transfer->user_data);
    c.bus->Completed(c, transfer);
}

void LibusbBus::Completed(Connection& c, libusb_transfer* transfer) {
    c.active = false;
    if (c.ended)
        return; // closed meanwhile: nothing of it is reported any more
    // A transfer cancelled by closing may have taken data before it was
    // stopped: the device counts that as delivered, so it is handed on too.
    if ((transfer->status == LIBUSB_TRANSFER_COMPLETED ||
         transfer->status == LIBUSB_TRANSFER_CANCELLED) &&
        transfer->actual_length > 0)
        events_->Received(c.id, std::string(reinterpret_cast<const char*>(transfer->buffer),
                                            static_cast<std::size_t>(transfer->actual_length)));
    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
        c.errorsInARow = 0;
        break;
    case LIBUSB_TRANSFER_CANCELLED:
        // A cancelled transfer is not resubmitted; its data was already handed on above.
        return;
    case LIBUSB_TRANSFER_NO_DEVICE:
        // Unplugging ends the connection at once, without counting towards kErrorsInARow.
        EndConnection(c, LIBUSB_ERROR_NO_DEVICE);
        return;
    default:
        // A single failed transfer (a line disturbance) does not end reading;
        // a device that keeps failing does.
        if (++c.errorsInARow >= kErrorsInARow) {
            // Example: five stalls in a row end reading with LIBUSB_ERROR_PIPE; a completion in
            // between sets the count back to 0.
            EndConnection(c, TransferStatusCode(transfer->status));
            return;
        }
        break;
    }
    // Set by EndConnection or CloseOnWorker: the transfer stays idle.
    if (c.stopping)
        return;
    const int r = Submit(c);
    // A failed resubmission, as for a device that is gone, ends the connection with its code.
    if (r != 0)
        EndConnection(c, r);
}

void LibusbBus::EndConnection(Connection& c, int status) {
    // Set even when already ended, so no resubmission follows.
    c.stopping = true;
    if (c.ended)
        return;
    c.ended = true;
    events_->Ended(c.id, status);
}

void LibusbBus::CloseOnWorker() {
    if (!connection_)
        return;
    Connection& c = *connection_;
    c.stopping = true;
    // The cancelled transfer comes back through the callback, with whatever
    // it had taken in before; it is waited for so that nothing is lost and
    // nothing is freed under libusb.
    if (c.active)
        libusb_cancel_transfer(c.transfer);
    const auto deadline = Clock::now() + kCancelWait;
    // Events are handled by hand here because the worker is inside a request, not in Run's wait;
    // the destructor without a worker calls this too.
    while (c.active && Clock::now() < deadline) {
        timeval wait = ToTimeval(std::chrono::milliseconds(100));
        libusb_handle_events_timeout_completed(ctx_, &wait, nullptr);
    }
    if (c.active)
        std::fprintf(stderr, "Kivo USB: a cancelled transfer did not come back\n");
    libusb_release_interface(c.handle, c.interface);
    // Closing drops a transfer that is still out from libusb's books: after
    // it, libusb never touches the transfer again, so it may be freed.
    libusb_close(c.handle);
    libusb_free_transfer(c.transfer);
    // Ended is reported with status 0 for a close that was asked for, unless the connection had
    // already ended on its own.
    if (!c.ended) {
        c.ended = true;
        events_->Ended(c.id, 0);
    }
    // The Connection goes last, after libusb has let go of the transfer.
    connection_.reset();
}

// Begins with libusb's own message and adds guidance for access, missing device, busy and
// unsupported device; other codes get libusb's message alone.
std::string LibusbBus::StatusText(int status) const {
    std::string text = libusb_strerror(status);
    const std::string vendor = HexId(options_.vendorId);
    std::string ids = "vendor id " + vendor;
    if (options_.productId != 0)
        ids += " and product id " + HexId(options_.productId);
    switch (status) {
    case LIBUSB_ERROR_ACCESS: {
        char id[8];
        // The vendor id in the udev rule's form, lowercase hex without 0x, e.g. "0a1b".
        std::snprintf(id, sizeof id, "%04x", static_cast<unsigned>(options_.vendorId));
        text += ". You have no access to the Kivo. Install the udev rule ";
        // Without a configured path, only the rule's file name is shown.
        text += options_.udevRuleFile.empty() ? "70-tessaly-kivo.rules" : options_.udevRuleFile;
        text += " that comes with Tessaly, made for vendor id ";
        text += vendor;
        text += " (its line: SUBSYSTEM==\"usb\", ATTR{idVendor}==\"";
        text += id;
        text += "\", TAG+=\"uaccess\"), then unplug the Kivo and plug it in again.";
        break;
    }
    case LIBUSB_ERROR_NO_DEVICE:
        text +=
            ". No Kivo found: no USB device with " + ids +
            " is plugged in (the ids are the settings \"USB Vendor ID\" and \"USB Product ID\").";
        break;
    case LIBUSB_ERROR_BUSY:
        text += ". Another program or a driver of the system is using the Kivo.";
        break;
    case LIBUSB_ERROR_NOT_SUPPORTED:
        text += ". The USB device with " + ids +
                " has no bulk input: check the settings \"USB Vendor ID\" and \"USB Product ID\".";
        break;
    default:
        break;
    }
    return text;
}

std::string LibusbBus::ApiVersion() const {
    const libusb_version* v = libusb_get_version();
    return "libusb " + std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
           std::to_string(v->micro);
}

std::string LibusbBus::DriverVersion() const {
    utsname names{};
    // If uname fails, only the driver name is given.
    if (uname(&names) != 0)
        return "usbfs";
    return std::string("usbfs, ") + names.sysname + " " + names.release;
}

} // namespace tessaly::usb
