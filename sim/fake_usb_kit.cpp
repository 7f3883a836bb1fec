/*
 * Fakes a USB kit with at most one UPS plugged in. FakeUsbKitDevice answers string-descriptor
 * reads from its strings_ map and records every host-to-device control transfer as a request. The
 * test's responder turns each request into reply pieces with due times, which interruptRead hands
 * out in order once the clock reaches them. FakeUsbBus is shared by the kits it makes: a kit's
 * start registers its listener and offers the device when a match names its vendor. The listener
 * that accepts becomes owner_ and alone gets detach and power events, each run on a new thread
 * that is joined before the call returns.
 */
#include "sim/fake_usb_kit.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace sim {

namespace {

// Standard USB values: GET_DESCRIPTOR, the string descriptor type, bit 7 of bmRequestType for
// device-to-host, and endpoint 1 IN as the reply pipe.
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kStringDescriptor = 3;
constexpr uint8_t kDirectionIn = 0x80;
constexpr uint8_t kReplyPipe = 0x81;

class FakeKit : public platform::UsbKit {
public:
    explicit FakeKit(FakeUsbBus& bus) : bus_(bus) {}
    // Deregistering here keeps the bus from holding a pointer to this kit's listener once the kit
    // is gone.
    ~FakeKit() override { stop(); }

    bool start(const std::vector<platform::UsbMatch>& matches, platform::UsbKitListener& listener,
               std::string*) override {
        // A restarted kit drops its earlier registration first, so each kit holds at most one.
        stop();
        listener_ = &listener;
        return bus_.start(matches, listener);
    }
    void stop() override {
        if (listener_ != nullptr) {
            bus_.stop(*listener_);
            listener_ = nullptr;
        }
    }

private:
    FakeUsbBus& bus_;
    platform::UsbKitListener* listener_ = nullptr;
};

}  // namespace

FakeUsbKitDevice::FakeUsbKitDevice(platform::Clock& clock, uint16_t vendorId, uint16_t productId)
    : clock_(clock), vendorId_(vendorId), productId_(productId) {}

void FakeUsbKitDevice::setStrings(const std::string& product, const std::string& serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing first lets an empty argument remove a string set earlier; the device descriptor
    // only names indexes present here.
    strings_.clear();
    if (!product.empty()) {
        strings_[2] = product;
    }
    if (!serial.empty()) {
        strings_[3] = serial;
    }
}

void FakeUsbKitDevice::respond(Responder responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

void FakeUsbKitDevice::failSetInterface(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failSetInterface_ = fail;
}

std::vector<FakeUsbRequest> FakeUsbKitDevice::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

uint32_t FakeUsbKitDevice::pipeClears() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pipeClears_;
}

platform::UsbResult FakeUsbKitDevice::setInterface(uint8_t, uint8_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    return failSetInterface_ ? platform::UsbResult::Failed : platform::UsbResult::Ok;
}

platform::UsbResult FakeUsbKitDevice::deviceDescriptor(platform::UsbDeviceDescriptor& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    out = platform::UsbDeviceDescriptor();
    // Standard 18-byte device descriptor of type 1, with vendor and product little-endian (vendor
    // 0x051D gives bytes 0x1D, 0x05), string indexes 15 and 16 set only when the string exists,
    // and one configuration.
    out.bytes[0] = 18;
    out.bytes[1] = 1;
    out.bytes[8] = static_cast<uint8_t>(vendorId_ & 0xFF);
    out.bytes[9] = static_cast<uint8_t>(vendorId_ >> 8);
    out.bytes[10] = static_cast<uint8_t>(productId_ & 0xFF);
    out.bytes[11] = static_cast<uint8_t>(productId_ >> 8);
    out.bytes[15] = strings_.count(2) != 0 ? 2 : 0;
    out.bytes[16] = strings_.count(3) != 0 ? 3 : 0;
    out.bytes[17] = 1;
    return platform::UsbResult::Ok;
}

platform::UsbResult FakeUsbKitDevice::controlTransfer(const std::array<uint8_t, 8>& setup, uint8_t* data,
                                                      size_t size, size_t& transferred, uint32_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    transferred = 0;
    // wValue and wLength are little-endian in setup bytes 2-3 and 6-7; the length is clipped to
    // the caller's buffer.
    const uint16_t value = static_cast<uint16_t>(setup[2] | (setup[3] << 8));
    const size_t length = std::min<size_t>(setup[6] | (setup[7] << 8), size);
    if (data == nullptr && length > 0) {
        return platform::UsbResult::Failed;
    }
    // Device-to-host transfers support only string descriptor reads; the low byte of wValue picks
    // the string.
    if ((setup[0] & kDirectionIn) != 0) {
        if (setup[1] != kGetDescriptor || (value >> 8) != kStringDescriptor) {
            return platform::UsbResult::Failed;
        }
        const auto found = strings_.find(static_cast<uint8_t>(value & 0xFF));
        if (found == strings_.end()) {
            return platform::UsbResult::Failed;
        }
        // Each char becomes a two-byte code unit with a zero high byte: "AB" gives {6, 3, 'A', 0,
        // 'B', 0}. Only the length byte is capped at 255, and the copy stops at wLength.
        Bytes descriptor{0, kStringDescriptor};
        for (char c : found->second) {
            descriptor.push_back(static_cast<uint8_t>(c));
            descriptor.push_back(0);
        }
        descriptor[0] = static_cast<uint8_t>(std::min<size_t>(descriptor.size(), 255));
        transferred = std::min(length, descriptor.size());
        std::memcpy(data, descriptor.data(), transferred);
        return platform::UsbResult::Ok;
    }
    // Due times add up from now: pieces with delays 10 and 5 at time 1000 are due at 1010 and
    // 1015.
    FakeUsbRequest request{clock_.nowMs(), setup[0], setup[1], value, Bytes(data, data + length)};
    requests_.push_back(request);
    if (responder_) {
        int64_t due = clock_.nowMs();
        for (const FakeUsbPiece& piece : responder_(request.frame)) {
            due += piece.delayMs;
            pending_.push_back({due, piece.bytes});
        }
    }
    transferred = length;
    return platform::UsbResult::Ok;
}

platform::UsbResult FakeUsbKitDevice::interruptRead(uint8_t endpoint, uint8_t* buffer, size_t size,
                                                    size_t& transferred, uint32_t timeoutMs) {
    transferred = 0;
    if (endpoint != kReplyPipe || buffer == nullptr) {
        return platform::UsbResult::Failed;
    }
    // The wait is the time until the first pending piece is due, zero if it is already due, or the
    // full timeout when nothing is pending.
    int64_t wait = timeoutMs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pending_.empty()) {
            wait = std::max<int64_t>(0, pending_.front().dueMs - clock_.nowMs());
        }
    }
    // A first piece due after the timeout costs the whole timeout. The mutex is not held while
    // sleeping, so other calls can go on meanwhile.
    if (wait > static_cast<int64_t>(timeoutMs)) {
        clock_.sleepMs(timeoutMs);
        return platform::UsbResult::Timeout;
    }
    clock_.sleepMs(wait);
    // Checked again after the sleep, since clearPipe may have emptied the queue.
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty()) {
        return platform::UsbResult::Timeout;
    }
    Pending& next = pending_.front();
    // A piece larger than the buffer is spread over several reads: 10 bytes into an 8-byte buffer
    // give 8, then 2 at once.
    transferred = std::min(size, next.bytes.size());
    std::memcpy(buffer, next.bytes.data(), transferred);
    next.bytes.erase(next.bytes.begin(), next.bytes.begin() + static_cast<long>(transferred));
    if (next.bytes.empty()) {
        pending_.pop_front();
    }
    return platform::UsbResult::Ok;
}

platform::UsbResult FakeUsbKitDevice::clearPipe(uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every clear is counted, whatever the endpoint; only the reply pipe loses its pending
    // replies.
    ++pipeClears_;
    if (endpoint == kReplyPipe) {
        pending_.clear();
    }
    return platform::UsbResult::Ok;
}

FakeUsbBus::FakeUsbBus(std::shared_ptr<FakeUsbKitDevice> device) : device_(std::move(device)) {}

FakeUsbBus::~FakeUsbBus() = default;

// The kit keeps a reference to this bus and calls it in its destructor, so the bus must outlive
// its kits.
std::unique_ptr<platform::UsbKit> FakeUsbBus::makeKit() { return std::make_unique<FakeKit>(*this); }

void FakeUsbBus::onEventThread(const std::function<void()>& callback) {
    // The join makes each event finish before the test goes on, while it still arrives from
    // another thread.
    std::thread events(callback);
    events.join();
}

bool FakeUsbBus::start(const std::vector<platform::UsbMatch>& matches, platform::UsbKitListener& listener) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A listener is registered even with no device plugged in, and start still succeeds.
        listeners_.push_back(&listener);
    }
    if (!device_) {
        return true;
    }
    // Only a match with the device's vendor and product 0 attaches the device; a match naming a
    // product never does.
    const bool wanted = std::any_of(matches.begin(), matches.end(), [&](const platform::UsbMatch& m) {
        return m.vendorId == device_->vendorId() && m.productId == 0;
    });
    if (wanted) {
        std::shared_ptr<platform::UsbDevice> device = device_;
        // Capturing by reference works because onEventThread joins before returning.
        onEventThread([&] {
            // A later start whose listener also accepts replaces the owner.
            if (listener.onAttach(device)) {
                std::lock_guard<std::mutex> lock(mutex_);
                owner_ = &listener;
            }
        });
    }
    return true;
}

void FakeUsbBus::stop(platform::UsbKitListener& listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), &listener), listeners_.end());
    if (owner_ == &listener) {
        owner_ = nullptr;
    }
}

void FakeUsbBus::detach() {
    platform::UsbKitListener* owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // owner_ is cleared under the lock so a detach reaches the owner once; the callback runs
        // without the mutex held.
        owner = owner_;
        owner_ = nullptr;
    }
    if (owner != nullptr && device_) {
        std::shared_ptr<platform::UsbDevice> device = device_;
        onEventThread([&] { owner->onDetach(device); });
    }
}

void FakeUsbBus::powerEvent(uint32_t event) {
    platform::UsbKitListener* owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Unlike detach, a power event leaves the owner in place.
        owner = owner_;
    }
    if (owner != nullptr && device_) {
        std::shared_ptr<platform::UsbDevice> device = device_;
        onEventThread([&] { owner->onPowerChange(device, event); });
    }
}

int FakeUsbBus::registered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(listeners_.size());
}

}  // namespace sim
