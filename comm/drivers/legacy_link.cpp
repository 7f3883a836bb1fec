/*
 * Carries one request/reply exchange over whichever port is open, the maker's USB device or a COM
 * port, and supplies the polling defaults and retry count that the legacy drivers share. Exchange
 * marks the link busy for its whole length with a scoped flag, which transacting() reads, so a
 * link check running alongside can tell a reply in flight from unsolicited input. USB mode takes
 * precedence: while it is set, exchanges go to the USB device even if a COM port is also open.
 */
#include "comm/drivers/legacy_link.h"

#include <algorithm>

namespace comm {

namespace {

// Used when any of the three values is 0; over USB its first two give a reply timeout of 100 × 20
// = 2000 ms.
const UpsPollingTriple kDefaultPollingTriple{100, 20, 10};
constexpr uint16_t kCommLost = 0;

// Marks the link busy for one exchange.
class TransactionMark {
public:
    // Sets the flag on construction and clears it in the destructor, so every return path out of
    // Exchange ends the busy mark.
    explicit TransactionMark(std::atomic<uint8_t>& flag) : flag_(flag) { flag_ = 1; }
    ~TransactionMark() { flag_ = 0; }
    TransactionMark(const TransactionMark&) = delete;
    TransactionMark& operator=(const TransactionMark&) = delete;

private:
    std::atomic<uint8_t>& flag_;
};

}  // namespace

void EnsurePollingTriple(UpsDriverHost& host) {
    const UpsPollingTriple triple = host.PollingTriple();
    if (triple.unitsMs == 0 || triple.start == 0 || triple.stop == 0) {
        host.SetPollingTriple(kDefaultPollingTriple);
    }
}

// Example: a retry count of 0x0103 gives 3 tries, and 0x0100 gives 1.
uint32_t CommandTries(const UpsDriverHost& host) {
    if (host.CommState() == kCommLost) {
        return 1;
    }
    // A retry count of 0 still tries once.
    return std::max<uint32_t>(host.Retries() & 0xFFu, 1);
}

LegacyLink::LegacyLink(VendorUsbLink& usb, platform::Clock& clock, SerialOpener opener)
    : usb_(usb), clock_(clock), opener_(std::move(opener)) {}

bool LegacyLink::OpenSerial(const std::string& name, uint32_t baud) {
    port_.reset();
    port_ = SerialOpenPort(name, baud, clock_, opener_);
    return port_ != nullptr;
}

void LegacyLink::CloseSerial() { SerialClosePort(port_); }

bool LegacyLink::OpenUsb(const std::string& name) {
    usbMode_ = usb_.Open(name);
    return usbMode_;
}

void LegacyLink::CloseUsb() {
    if (usbMode_) {
        usb_.Close();
    }
    usbMode_ = false;
}

void LegacyLink::Close() {
    CloseUsb();
    CloseSerial();
}

LinkResult LegacyLink::Exchange(const uint8_t* request, size_t length, uint8_t* reply, size_t capacity, size_t* got,
                                const UpsPollingTriple& triple) {
    *got = 0;
    if (!hasPort()) {
        return LinkResult::NoPort;
    }
    TransactionMark mark(transacting_);
    if (usbMode_) {
        uint32_t count = static_cast<uint32_t>(capacity);
        const uint16_t timeoutMs = static_cast<uint16_t>(std::min<uint32_t>(
            static_cast<uint32_t>(triple.unitsMs) * triple.start, kVendorUsbValueMask));
        const int result = usb_.Transfer(request, length, reply, &count, true, timeoutMs);
        if (result == kVendorUsbFailed) {
            return LinkResult::UsbLost;
        }
        if (result != kVendorUsbOk) {
            return LinkResult::NoPort;
        }
        *got = std::min<size_t>(count, capacity);
        return LinkResult::Ok;
    }
    uint32_t count = static_cast<uint32_t>(capacity);
    if (!SerialTransact(port_.get(), request, length, reply, &count, triple.unitsMs, triple.start, triple.stop)) {
        return LinkResult::NoPort;
    }
    *got = std::min<size_t>(count, capacity);
    return LinkResult::Ok;
}

uint32_t LegacyLink::InputWaiting() {
    return port_ != nullptr ? SerialWaitInput(port_.get(), 0, 0, 0, UINT32_MAX) : 0;
}

}  // namespace comm
