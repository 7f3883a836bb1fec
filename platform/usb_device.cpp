/*
 * Implements the USB kit over libusb-1.0. LibusbKit creates a context, then either registers one
 * hotplug callback per match or scans the device list once, and runs one event thread that pumps
 * libusb events every 100 ms. Callbacks and the scan only queue referenced devices under a mutex.
 * The event thread drains that queue, opens each arrival as a LibusbDevice for the listener, and
 * reports departures of devices the listener took. Each LibusbDevice holds a shared pointer to the
 * context, so the context lives until the last device is dropped, even after stop().
 * readUsbStringDescriptor uses its own short-lived context, and UsbSignal wraps an eventfd that a
 * Clock waits on.
 */
#include "platform/usb_device.h"

#include <libusb.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/error_text.h"

namespace platform {

namespace {

// Owns a libusb context; devices keep it alive while they are open.
class LibusbContext {
public:
    LibusbContext() = default;
    ~LibusbContext() {
        if (context_ != nullptr) {
            libusb_exit(context_);
        }
    }
    LibusbContext(const LibusbContext&) = delete;
    LibusbContext& operator=(const LibusbContext&) = delete;

    // On failure the pointer is reset, so the destructor never calls libusb_exit on a context that
    // was not created.
    bool init(std::string* error) {
        const int result = libusb_init(&context_);
        if (result != 0) {
            context_ = nullptr;
            setError(error, std::string("libusb: ") + libusb_error_name(result));
            return false;
        }
        return true;
    }
    libusb_context* get() const { return context_; }

private:
    libusb_context* context_ = nullptr;
};

// Only success, timeout and a vanished device keep their meaning. Every other libusb error, such
// as a stall or an access error, becomes Failed.
UsbResult resultOf(int code) {
    switch (code) {
    case LIBUSB_SUCCESS: return UsbResult::Ok;
    case LIBUSB_ERROR_TIMEOUT: return UsbResult::Timeout;
    case LIBUSB_ERROR_NO_DEVICE: return UsbResult::NoDevice;
    default: return UsbResult::Failed;
    }
}

class LibusbDevice : public UsbDevice {
public:
    // Takes its own device reference, so the device stays valid after the queued event's reference
    // is released. The handle passes to this object and is closed in the destructor.
    LibusbDevice(std::shared_ptr<LibusbContext> context, libusb_device* device, libusb_device_handle* handle)
        : context_(std::move(context)), device_(libusb_ref_device(device)), handle_(handle) {}
    ~LibusbDevice() override {
        // claimed_ is -1 until a claim succeeds, so only an interface actually claimed is
        // released.
        if (claimed_ >= 0) {
            libusb_release_interface(handle_, claimed_);
        }
        libusb_close(handle_);
        libusb_unref_device(device_);
    }
    LibusbDevice(const LibusbDevice&) = delete;
    LibusbDevice& operator=(const LibusbDevice&) = delete;

    libusb_device* device() const { return device_; }

    // Auto-detach is requested on every call, so a kernel driver bound to the interface is
    // detached when it is claimed. The claim is skipped when this interface is already the claimed
    // one, so repeated calls only change the alternate setting.
    UsbResult setInterface(uint8_t interfaceNumber, uint8_t alternateSetting) override {
        libusb_set_auto_detach_kernel_driver(handle_, 1);
        if (claimed_ != interfaceNumber) {
            const int claim = libusb_claim_interface(handle_, interfaceNumber);
            if (claim != 0) {
                return resultOf(claim);
            }
            claimed_ = interfaceNumber;
        }
        return resultOf(libusb_set_interface_alt_setting(handle_, interfaceNumber, alternateSetting));
    }

    UsbResult deviceDescriptor(UsbDeviceDescriptor& out) override {
        libusb_device_descriptor d{};
        const int result = libusb_get_device_descriptor(device_, &d);
        if (result != 0) {
            return resultOf(result);
        }
        // Repacks the parsed descriptor into its wire layout with the multi-byte fields
        // little-endian. For example, idVendor 0x0592 gives bytes[8] = 0x92 and bytes[9] = 0x05,
        // which UsbDeviceDescriptor::vendorId reassembles.
        const uint8_t bytes[18] = {d.bLength,
                                   d.bDescriptorType,
                                   static_cast<uint8_t>(d.bcdUSB & 0xFF),
                                   static_cast<uint8_t>(d.bcdUSB >> 8),
                                   d.bDeviceClass,
                                   d.bDeviceSubClass,
                                   d.bDeviceProtocol,
                                   d.bMaxPacketSize0,
                                   static_cast<uint8_t>(d.idVendor & 0xFF),
                                   static_cast<uint8_t>(d.idVendor >> 8),
                                   static_cast<uint8_t>(d.idProduct & 0xFF),
                                   static_cast<uint8_t>(d.idProduct >> 8),
                                   static_cast<uint8_t>(d.bcdDevice & 0xFF),
                                   static_cast<uint8_t>(d.bcdDevice >> 8),
                                   d.iManufacturer,
                                   d.iProduct,
                                   d.iSerialNumber,
                                   d.bNumConfigurations};
        std::copy(bytes, bytes + 18, out.bytes.begin());
        return UsbResult::Ok;
    }

    UsbResult controlTransfer(const std::array<uint8_t, 8>& setup, uint8_t* data, size_t size, size_t& transferred,
                              uint32_t timeoutMs) override {
        transferred = 0;
        // wValue and wIndex are read little-endian from setup bytes 2 to 5. The length is wLength
        // capped at size: wLength 64 with size 8 moves at most 8 bytes. data may be null only when
        // that capped length is 0.
        const uint16_t value = static_cast<uint16_t>(setup[2] | (setup[3] << 8));
        const uint16_t index = static_cast<uint16_t>(setup[4] | (setup[5] << 8));
        const uint16_t length = static_cast<uint16_t>(std::min<size_t>(setup[6] | (setup[7] << 8), size));
        if (length > 0 && data == nullptr) {
            return UsbResult::Failed;
        }
        const int result = libusb_control_transfer(handle_, setup[0], setup[1], value, index, data, length, timeoutMs);
        // A non-negative result is the number of bytes moved.
        if (result < 0) {
            return resultOf(result);
        }
        transferred = static_cast<size_t>(result);
        return UsbResult::Ok;
    }

    UsbResult interruptRead(uint8_t endpoint, uint8_t* buffer, size_t size, size_t& transferred,
                            uint32_t timeoutMs) override {
        transferred = 0;
        // libusb takes the length as an int, hence the upper bound.
        if (buffer == nullptr || size == 0 || size > 0x7FFFFFFF) {
            return UsbResult::Failed;
        }
        int moved = 0;
        // Setting bit 7 forces the IN direction: endpoint 1 becomes 0x81.
        const int result = libusb_interrupt_transfer(handle_, static_cast<unsigned char>(endpoint | 0x80), buffer,
                                                     static_cast<int>(size), &moved, timeoutMs);
        // The moved count is kept even when the result is an error, so a timeout can report bytes
        // that already arrived.
        transferred = moved > 0 ? static_cast<size_t>(moved) : 0;
        return resultOf(result);
    }

    UsbResult clearPipe(uint8_t endpoint) override {
        if (endpoint == 0) {
            return UsbResult::Ok;  // the default pipe recovers by itself after a stall
        }
        return resultOf(libusb_clear_halt(handle_, endpoint));
    }

private:
    std::shared_ptr<LibusbContext> context_;
    libusb_device* device_;
    libusb_device_handle* handle_;
    int claimed_ = -1;
};

class LibusbKit : public UsbKit {
public:
    // Joins the event thread before the members it uses are destroyed; destroying a joinable
    // std::thread would terminate the program.
    ~LibusbKit() override { stop(); }

    bool start(const std::vector<UsbMatch>& matches, UsbKitListener& listener, std::string* error) override {
        // Stopping first lets a running kit be restarted: the old thread, registrations and queued
        // devices are torn down before the new context exists.
        stop();
        context_ = std::make_shared<LibusbContext>();
        if (!context_->init(error)) {
            context_.reset();
            return false;
        }
        listener_ = &listener;
        matches_ = matches;
        stopping_ = false;
        // LIBUSB_HOTPLUG_ENUMERATE makes libusb also report devices already present, through the
        // same callback, during registration. A product of 0 becomes MATCH_ANY, the same rule that
        // matches() applies on the scan path.
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
            for (const UsbMatch& match : matches_) {
                libusb_hotplug_callback_handle handle = 0;
                const int result = libusb_hotplug_register_callback(
                    context_->get(),
                    static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                      LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                    LIBUSB_HOTPLUG_ENUMERATE, match.vendorId,
                    match.productId != 0 ? match.productId : LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                    &LibusbKit::hotplugCallback, this, &handle);
                if (result != LIBUSB_SUCCESS) {
                    setError(error, std::string("libusb hotplug: ") + libusb_error_name(result));
                    // stop() deregisters the callbacks already registered, releases any devices
                    // they queued and drops the context.
                    stop();
                    return false;
                }
                callbacks_.push_back(handle);
            }
        } else {
            // Without hotplug, only devices present at start are ever reported; later arrivals and
            // all departures go unseen.
            scanOnce();
        }
        // The thread starts last, after the queue may already hold the enumerated devices, and it
        // only reads state set above.
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() override {
        // Set before the join so run() leaves its loop within one 100 ms tick.
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (context_) {
            // Deregistration happens after the join, once no thread is inside libusb event
            // handling, so no callback can still be running.
            for (libusb_hotplug_callback_handle handle : callbacks_) {
                libusb_hotplug_deregister_callback(context_->get(), handle);
            }
        }
        callbacks_.clear();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Event& event : pending_) {
                libusb_unref_device(event.device);
            }
            pending_.clear();
        }
        // Devices the listener took are dropped here without onDetach being called.
        attached_.clear();
        listener_ = nullptr;
        context_.reset();
    }

private:
    struct Event {
        bool arrived;
        libusb_device* device;  // referenced while queued
    };

    // Runs inside libusb (during registration or event handling): only queue.
    static int LIBUSB_CALL hotplugCallback(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                           void* self) {
        // Runs on whichever thread is inside libusb: the starting thread during enumerating
        // registration, or the event thread. Returning 0 keeps the callback registered.
        auto* kit = static_cast<LibusbKit*>(self);
        std::lock_guard<std::mutex> lock(kit->mutex_);
        kit->pending_.push_back({event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, libusb_ref_device(device)});
        return 0;
    }

    // Applies the same vendor and product rule as the hotplug filter, for the scan path.
    bool matches(libusb_device* device) const {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(device, &d) != 0) {
            return false;
        }
        for (const UsbMatch& match : matches_) {
            if (match.vendorId == d.idVendor && (match.productId == 0 || match.productId == d.idProduct)) {
                return true;
            }
        }
        return false;
    }

    // Each matched device gets its own reference before the list is freed with unreference set to
    // 1, so queued devices survive the free. A failed listing queues nothing and is not reported.
    void scanOnce() {
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_->get(), &list);
        if (count < 0) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (ssize_t i = 0; i < count; ++i) {
            if (matches(list[i])) {
                pending_.push_back({true, libusb_ref_device(list[i])});
            }
        }
        libusb_free_device_list(list, 1);
    }

    // Waits at most 100000 µs for libusb events, then swaps the queue out under the lock. The
    // listener is therefore called without the mutex held, and callbacks can keep queueing
    // meanwhile. Events drained after stopping_ is set are not delivered, but their references are
    // still released.
    void run() {
        while (!stopping_) {
            timeval tick{0, 100000};
            libusb_handle_events_timeout_completed(context_->get(), &tick, nullptr);
            std::deque<Event> events;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                events.swap(pending_);
            }
            for (const Event& event : events) {
                if (!stopping_) {
                    deliver(event);
                }
                libusb_unref_device(event.device);
            }
        }
    }

    // An arrival that cannot be opened is dropped silently. A device the listener refuses is
    // destroyed, closing its handle, when the local shared pointer goes out of scope, unless the
    // listener kept a copy. Only devices recorded in attached_ produce onDetach, and the map key
    // stays valid because LibusbDevice holds a reference to it.
    void deliver(const Event& event) {
        if (event.arrived) {
            libusb_device_handle* handle = nullptr;
            if (libusb_open(event.device, &handle) != 0) {
                return;
            }
            auto device = std::make_shared<LibusbDevice>(context_, event.device, handle);
            if (listener_->onAttach(device)) {
                attached_[event.device] = device;
            }
            return;
        }
        auto found = attached_.find(event.device);
        if (found != attached_.end()) {
            listener_->onDetach(found->second);
            attached_.erase(found);
        }
    }

    std::shared_ptr<LibusbContext> context_;
    UsbKitListener* listener_ = nullptr;
    std::vector<UsbMatch> matches_;
    std::vector<libusb_hotplug_callback_handle> callbacks_;
    std::mutex mutex_;
    std::deque<Event> pending_;
    // Touched only by the event thread while it runs.
    std::map<libusb_device*, std::shared_ptr<LibusbDevice>> attached_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Text of a string descriptor: UTF-16LE units after the 2-byte header,
// single-byte characters kept, others shown as '?'.
std::string descriptorText(const uint8_t* bytes, int length) {
    std::string out;
    if (length < 2 || bytes[1] != LIBUSB_DT_STRING) {
        return out;
    }
    const int end = std::min<int>(length, bytes[0]);
    for (int i = 2; i + 1 < end; i += 2) {
        out.push_back(bytes[i + 1] == 0 ? static_cast<char>(bytes[i]) : '?');
    }
    return out;
}

}  // namespace

std::unique_ptr<UsbKit> makeLibusbKit() { return std::make_unique<LibusbKit>(); }

bool readUsbStringDescriptor(uint8_t bus, uint8_t address, uint8_t index, std::string& out) {
    // Index 0 is the language table, not a string, so it is refused.
    if (index == 0) {
        return false;
    }
    LibusbContext context;
    if (!context.init(nullptr)) {
        return false;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context.get(), &list);
    if (count < 0) {
        return false;
    }
    bool ok = false;
    for (ssize_t i = 0; i < count && !ok; ++i) {
        if (libusb_get_bus_number(list[i]) != bus || libusb_get_device_address(list[i]) != address) {
            continue;
        }
        libusb_device_handle* handle = nullptr;
        if (libusb_open(list[i], &handle) != 0) {
            // Bus and address pick out at most one device, so failing to open it ends the search.
            break;
        }
        uint8_t languages[4] = {};
        // The first language ID in the table (bytes 2 and 3) is used. 0x0409 is used only when the
        // table comes back shorter than 4 bytes.
        uint16_t language = 0x0409;
        if (libusb_get_string_descriptor(handle, 0, 0, languages, sizeof languages) >= 4) {
            language = static_cast<uint16_t>(languages[2] | (languages[3] << 8));
        }
        uint8_t buffer[256] = {};
        const int length = libusb_get_string_descriptor(handle, index, language, buffer, sizeof buffer);
        // Any positive length counts as success, even when descriptorText returns an empty string
        // because the type byte is wrong.
        if (length > 0) {
            out = descriptorText(buffer, length);
            ok = true;
        }
        libusb_close(handle);
    }
    libusb_free_device_list(list, 1);
    return ok;
}

// The counter starts at 0, and EFD_NONBLOCK keeps raise() from blocking. wait() never reads the
// counter, so once raised the signal stays readable. If eventfd fails, raise() does nothing and
// wait() returns false.
UsbSignal::UsbSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void UsbSignal::raise() {
    if (fd_.valid()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd_.get(), &one, sizeof one);
    }
}

// The wait goes through the Clock, so the test's VirtualClock reports the full 5000 ms timeout as
// slept instead of the test blocking in real time.
bool UsbSignal::wait(Clock& clock, int64_t timeoutMs) { return fd_.valid() && clock.waitReadable(fd_.get(), timeoutMs); }

}  // namespace platform
