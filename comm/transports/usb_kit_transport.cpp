/*
 * Runs XCP over the USB kit. UsbKitOpen starts the kit, waits for the kit's thread to report a
 * device through the UsbKitAttachRecord, and only then stores a UsbKitState in the connection.
 * UsbKitConfigure flushes and caches the device descriptor and its product and serial strings;
 * UsbKitWrite needs that descriptor, because the control request it sends depends on the vendor.
 * Every I/O routine first asks UsbKitCheckState whether the selected device is still the attached,
 * unsuspended one. UsbKitRead gathers one reply from interrupt reads, and readBuffered, which the
 * routine set lists, serves that reply from the state's buffer in whatever pieces a frame reader
 * asks for.
 */
#include "comm/transports/usb_kit_transport.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "comm/xcp/xcp_frame.h"

namespace comm {

namespace {

// Power events that wake the device, and those that change nothing.
constexpr uint32_t kPowerNoChangeA = 1;
// Events other than these two and the resume and working events mark the device suspended in
// onPowerChange.
constexpr uint32_t kPowerNoChangeB = 2;

constexpr uint32_t kWriteTimeoutMs = 1000;
// Control-transfer timeout for the string-descriptor reads in UsbKitReadString.
constexpr uint32_t kStringTimeoutMs = 2000;
constexpr uint16_t kStringRequestLength = 130;
constexpr size_t kStringCharsMax = 63;
// After the first bytes of a reply, each further piece gets this long.
constexpr uint32_t kNextPieceMs = 580;
// Empty reads that UsbKitRead tolerates for one reply, with a pause between each, so a device that
// keeps answering with nothing ends the read after about 200 tries.
constexpr int kEmptyReadTries = 200;
constexpr int64_t kEmptyReadPauseMs = 10;
// Size of the scratch buffer that takes the discarded answer to the status request in UsbKitFlush.
constexpr uint32_t kFlushAnswerMax = 255;
// The status request other vendors need after a pipe reset: block '3'.
constexpr uint8_t kStatusRequest[] = {0xAB, 0x01, 0x33, 0x21};

// Null when the connection has no transport state, or when its state is some other transport's
// type.
UsbKitState* kitStateOf(XcpConnection& connection) {
    return dynamic_cast<UsbKitState*>(connection.transportState.get());
}

std::unique_ptr<platform::UsbKit> makeKit(XcpConnection& connection) {
    // A factory set on the connection takes precedence over the libusb kit.
    return connection.usbKitFactory ? connection.usbKitFactory() : platform::makeLibusbKit();
}

// Parses only the leading decimal digits and keeps the low byte: "12x" gives 12, and an empty or
// non-digit-first text gives 0.
uint8_t deviceNumberOf(const std::string& address) {
    uint32_t number = 0;
    for (char c : address) {
        if (c < '0' || c > '9') {
            break;
        }
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    return static_cast<uint8_t>(number & 0xFF);
}

void resetBuffer(UsbKitState& state) {
    state.cursor = 0;
    state.count = 0;
}

// Serves the caller from the state's buffer and refills it with one UsbKitRead only when every
// buffered byte has been handed out. For example, a 40-byte reply with the start byte at index 2
// gives cursor 2 and count 40; a 4-byte request then copies bytes 2 to 5 and leaves the cursor at
// 6.
int32_t readBuffered(XcpConnection& connection, uint8_t* buffer, uint32_t count) {
    connection.bytesRead = 0;
    UsbKitState* state = kitStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    if (state->cursor >= state->count) {
        resetBuffer(*state);
        uint32_t filled = 0;
        const int32_t code = UsbKitRead(connection, state->buffer.data(), kUsbKitBufferSize, &filled);
        // A short read is the usual outcome here, because the buffer is larger than most replies.
        // Any other error, including no input, is passed on as it is.
        if (code != XCPERR_NOERROR && code != XCPERR_SHORTREAD) {
            return code;
        }
        // Bytes ahead of the first frame are line noise.
        const uint8_t* start = std::find(state->buffer.data(), state->buffer.data() + filled, XCP_SFD);
        state->cursor = static_cast<uint32_t>(start - state->buffer.data());
        state->count = filled;
        // No start byte at all in the fill: the whole fill is discarded.
        if (state->cursor >= state->count) {
            resetBuffer(*state);
            return XCPERR_NOINPUT;
        }
    }
    const uint32_t n = std::min(count, state->count - state->cursor);
    std::memcpy(buffer, state->buffer.data() + state->cursor, n);
    state->cursor += n;
    connection.bytesRead = n;
    // Resetting once the buffer is drained makes the next call refill it.
    if (state->cursor >= state->count) {
        resetBuffer(*state);
    }
    // A frame reader asking for more than arrived must not take the short
    // copy for the whole.
    return n < count ? XCPERR_SHORTREAD : XCPERR_NOERROR;
}

int32_t kitAddressText(XcpConnection& connection, std::string& out) {
    UsbKitState* state = kitStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // The serial string stays empty until UsbKitConfigure has read it.
    out = state->serial;
    return XCPERR_NOERROR;
}

int32_t kitHostText(XcpConnection& connection, std::string& out) {
    if (kitStateOf(connection) == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // The transport has no host text, so an open connection gets an empty string.
    out.clear();
    return XCPERR_NOERROR;
}

// Copies the connection's timeout into the state, where UsbKitRead uses it as the wait for a
// reply's first piece. Without open state, nothing is changed and it still reports success.
int32_t kitApplyTimeout(XcpConnection& connection) {
    if (UsbKitState* state = kitStateOf(connection)) {
        state->timeoutMs = connection.timeoutMs;
    }
    return XCPERR_NOERROR;
}

// Reads a whole reply and drops the byte count, keeping only the result code.
int32_t readWhole(XcpConnection& connection, uint8_t* buffer, uint32_t count) {
    uint32_t filled = 0;
    return UsbKitRead(connection, buffer, count, &filled);
}

// The routine set handed out by UsbKitTransportOps. It names readBuffered rather than UsbKitRead,
// so reads through the set come from the buffer.
const XcpTransportOps kOps{
    "usbkit",     2000,          UsbKitOpen,  UsbKitConfigure, nullptr, UsbKitClose, readBuffered, UsbKitWrite,
    UsbKitFlush,  kitAddressText,   kitHostText,    nullptr,         nullptr, kitApplyTimeout, nullptr,     nullptr,
};

}  // namespace

bool UsbKitAttachRecord::onAttach(const std::shared_ptr<platform::UsbDevice>& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (device_ || !device) {
        return false;  // the first device to attach is the one we keep
    }
    // A failed interface selection still raises the signal, so UsbKitOpen stops waiting at once
    // and sees the flag instead of waiting out its full time.
    if (device->setInterface(kInterface, kAlternateSetting) != platform::UsbResult::Ok) {
        setInterfaceFailed_ = true;
        attached_.raise();
        return false;
    }
    device_ = device;
    active_ = true;
    attached_.raise();
    return true;
}

void UsbKitAttachRecord::onDetach(const std::shared_ptr<platform::UsbDevice>& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the kept device's detach clears it. UsbKitCheckState then reports the link as not open.
    if (device_ == device) {
        device_.reset();
        active_ = false;
    }
}

bool UsbKitAttachRecord::onPowerChange(const std::shared_ptr<platform::UsbDevice>&, uint32_t event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event == platform::kUsbPowerResumed || event == platform::kUsbPowerWorking) {
        suspended_ = false;
    } else if (event != kPowerNoChangeA && event != kPowerNoChangeB) {
        suspended_ = true;
    }
    // Every event is accepted, whatever it changed.
    return true;
}

std::shared_ptr<platform::UsbDevice> UsbKitAttachRecord::device() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_;
}

bool UsbKitAttachRecord::active() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

bool UsbKitAttachRecord::suspended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return suspended_;
}

bool UsbKitAttachRecord::setInterfaceFailed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return setInterfaceFailed_;
}

// Stopping the kit here, in the destructor body, ends callbacks before any member, including the
// attach record, is destroyed.
UsbKitState::~UsbKitState() {
    if (kit) {
        kit->stop();
    }
}

UsbKitState* UsbKitStateOf(XcpConnection& connection) { return kitStateOf(connection); }

const XcpTransportOps& UsbKitTransportOps() { return kOps; }

// Checks in order: missing state, kit or device, then a device no longer attached, both giving not
// open. Only after those does it report suspension.
int32_t UsbKitCheckState(XcpConnection& connection) {
    UsbKitState* state = kitStateOf(connection);
    if (state == nullptr || !state->kit || !state->device) {
        return XCPERR_CONNNOTOPEN;
    }
    // The selected device must still be the attached one: after a detach
    // its handle is gone.
    if (state->attach.device() != state->device || !state->attach.active()) {
        return XCPERR_CONNNOTOPEN;
    }
    return state->attach.suspended() ? XCPERR_DEVICE_SUSPENDED : XCPERR_NOERROR;
}

int32_t UsbKitOpen(XcpConnection& connection, uint32_t) {
    // An existing state is never reopened. A healthy link reports already connected, and a broken
    // one reports the reason from UsbKitCheckState.
    if (kitStateOf(connection) != nullptr) {
        const int32_t code = UsbKitCheckState(connection);
        return code == XCPERR_NOERROR ? XCPERR_ALREADYCONNECTED : code;
    }
    auto state = std::make_unique<UsbKitState>();
    state->timeoutMs = connection.timeoutMs != 0 ? connection.timeoutMs : 2000;
    // An address longer than four characters fails the open before the kit is started.
    if (connection.address) {
        if (connection.address->size() > kUsbKitAddressMax) {
            return XCPERR_CONNECTFAILED;
        }
        state->deviceNumber = deviceNumberOf(*connection.address);
    }
    if (!state->attach.attached().valid()) {
        return XCPERR_CONNECTFAILED;
    }
    state->kit = makeKit(connection);
    const std::vector<platform::UsbMatch> matches = {{kUsbKitVendorA, 0}, {kUsbKitVendorB, 0}};
    // Both vendors are matched. A failure on any path below drops the local state, whose
    // destructor stops the kit again.
    if (!state->kit || !state->kit->start(matches, state->attach, nullptr)) {
        return XCPERR_CONNECTFAILED;
    }
    // Fails if no device attaches within the wait, or if the attached device refused its
    // interface.
    if (!state->attach.attached().wait(XcpClockOf(&connection), kUsbKitAttachWaitMs) ||
        state->attach.setInterfaceFailed()) {
        state->kit->stop();
        return XCPERR_CONNECTFAILED;
    }
    // The attached device becomes the one this link talks to.
    state->device = state->attach.device();
    if (!state->device) {
        state->kit->stop();
        return XCPERR_CONNECTFAILED;
    }
    connection.transportState = std::move(state);
    return XCPERR_NOERROR;
}

// Asks for up to 130 bytes of the descriptor. Byte 0 gives its length, and its characters are
// two-byte units from index 2 onward.
int32_t UsbKitReadString(XcpConnection& connection, uint8_t index, std::string& out) {
    UsbKitState* state = kitStateOf(connection);
    if (state == nullptr || !state->device) {
        return XCPERR_CONNECTFAILED;
    }
    const std::array<uint8_t, 8> setup = {0x80, 6, index, 0x03, 0, 0, kStringRequestLength & 0xFF,
                                          kStringRequestLength >> 8};
    uint8_t descriptor[kStringRequestLength] = {};
    size_t received = 0;
    if (state->device->controlTransfer(setup, descriptor, sizeof descriptor, received, kStringTimeoutMs) !=
        platform::UsbResult::Ok) {
        return XCPERR_CONNECTFAILED;
    }
    out.clear();
    // The usable length is the smallest of the length byte, the bytes received and the buffer
    // size. For example, a length byte of 10 with 10 bytes received reads the units at 2, 4, 6 and
    // 8, giving at most four characters.
    const size_t length = std::min<size_t>(std::min<size_t>(descriptor[0], received), sizeof descriptor);
    for (size_t i = 2; i + 1 < length && out.size() < kStringCharsMax; i += 2) {
        // A unit with a non-zero high byte ends the string, so only single-byte characters are
        // kept.
        if (descriptor[i + 1] != 0) {
            break;
        }
        out.push_back(static_cast<char>(descriptor[i]));
    }
    return XCPERR_NOERROR;
}

int32_t UsbKitConfigure(XcpConnection& connection, uint32_t) {
    // A case-insensitive text equal in length to the quick-discover word only checks the link: it
    // does no flush and reads no descriptor.
    if (connection.secondText && FindTextNoCase(connection.secondText->c_str(), kUsbKitQuickDiscover) != nullptr &&
        connection.secondText->size() == std::strlen(kUsbKitQuickDiscover)) {
        return UsbKitCheckState(connection);
    }
    int32_t code = UsbKitCheckState(connection);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    UsbKitState& state = *kitStateOf(connection);
    UsbKitFlush(connection);
    // The descriptor and strings are read once and then cached in the state through haveInfo.
    if (!state.haveInfo) {
        if (state.device->deviceDescriptor(state.info) != platform::UsbResult::Ok) {
            return XCPERR_CONNECTFAILED;
        }
        state.haveInfo = true;
        if (state.info.productStringIndex() != 0 &&
            UsbKitReadString(connection, state.info.productStringIndex(), state.product) != XCPERR_NOERROR) {
            return XCPERR_CONNECTFAILED;
        }
        if (state.info.serialStringIndex() != 0 &&
            UsbKitReadString(connection, state.info.serialStringIndex(), state.serial) != XCPERR_NOERROR) {
            return XCPERR_CONNECTFAILED;
        }
    }
    return UsbKitCheckState(connection);
}

int32_t UsbKitWrite(XcpConnection& connection, const uint8_t* bytes, uint32_t count) {
    connection.bytesWritten = 0;
    int32_t code = UsbKitCheckState(connection);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    UsbKitState& state = *kitStateOf(connection);
    if (bytes == nullptr || count == 0) {
        return XCPERR_VOIDPOINTER;
    }
    // The descriptor must be known, because the setup packet below is chosen by its vendor ID.
    if (!state.haveInfo) {
        return XCPERR_CONNNOTOPEN;
    }
    // The length has to fit in the two length bytes of the setup packet.
    if (count > 0xFFFF) {
        return XCPERR_WRITEERROR;
    }
    // Drops any buffered bytes of an earlier reply, so the next read starts on this request's
    // answer.
    resetBuffer(state);
    const bool vendorA = state.info.vendorId() == kUsbKitVendorA;
    const std::array<uint8_t, 8> setup = {static_cast<uint8_t>(vendorA ? 0x00 : 0x42),
                                          static_cast<uint8_t>(vendorA ? 7 : 0x0D),
                                          static_cast<uint8_t>(vendorA ? 0x04 : 0),
                                          static_cast<uint8_t>(vendorA ? 0x03 : 0),
                                          0,
                                          0,
                                          static_cast<uint8_t>(count & 0xFF),
                                          static_cast<uint8_t>(count >> 8)};
    std::vector<uint8_t> frame(bytes, bytes + count);
    size_t sent = 0;
    if (state.device->controlTransfer(setup, frame.data(), frame.size(), sent, kWriteTimeoutMs) !=
        platform::UsbResult::Ok) {
        return XCPERR_WRITEERROR;
    }
    // The third byte of the frame is kept as lastCommand. A frame shorter than three bytes leaves
    // the previous value.
    if (count >= 3) {
        state.lastCommand = bytes[2];
    }
    state.bytesWritten = static_cast<uint32_t>(sent);
    connection.bytesWritten = static_cast<uint32_t>(sent);
    return XCPERR_NOERROR;
}

int32_t UsbKitRead(XcpConnection& connection, uint8_t* buffer, uint32_t size, uint32_t* count) {
    if (count != nullptr) {
        *count = 0;
    }
    int32_t code = UsbKitCheckState(connection);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    if (buffer == nullptr || size == 0) {
        return XCPERR_VOIDPOINTER;
    }
    UsbKitState& state = *kitStateOf(connection);
    platform::Clock& clock = XcpClockOf(&connection);
    uint32_t collected = 0;
    auto finish = [&](uint32_t n) {
        if (count != nullptr) {
            *count = n;
        }
        if (n == 0) {
            return XCPERR_NOINPUT;
        }
        return n == size ? XCPERR_NOERROR : XCPERR_SHORTREAD;
    };
    // Tries count only empty reads. The loop also ends once the buffer is full.
    for (int tries = 0; tries < kEmptyReadTries && collected < size;) {
        size_t n = 0;
        // The first piece gets the full timeout; each later piece gets only kNextPieceMs.
        const uint32_t wait = collected > 0 ? kNextPieceMs : state.timeoutMs;
        const platform::UsbResult result =
            state.device->interruptRead(kUsbKitReplyPipe, buffer + collected, size - collected, n, wait);
        collected += static_cast<uint32_t>(std::min<size_t>(n, size - collected));
        // A timeout is not an error: it ends the reply with whatever has arrived, and no bytes at
        // all gives no input.
        if (result == platform::UsbResult::Timeout) {
            return finish(collected);
        }
        if (result != platform::UsbResult::Ok) {
            return XCPERR_READERROR;
        }
        if (n == 0) {
            XcpSleep(kEmptyReadPauseMs, clock);
            ++tries;
            continue;
        }
        uint32_t start = 0;
        uint32_t end = 0;
        // Stops as soon as a complete frame is found and reports end+1 bytes, through index end.
        // For example, end 80 in a 255-byte buffer gives a count of 81 and a short read.
        if (XcpScanFrames(buffer, collected, &start, &end) == XCPERR_NOERROR) {
            return finish(end + 1);
        }
    }
    return finish(collected);
}

int32_t UsbKitFlush(XcpConnection& connection) {
    UsbKitState* state = kitStateOf(connection);
    // Does nothing, and still reports success, when there is no device or the device is suspended.
    if (state == nullptr || !state->device || state->attach.suspended()) {
        return XCPERR_NOERROR;
    }
    state->device->clearPipe(0);
    state->device->clearPipe(kUsbKitReplyPipe);
    // Before the first Configure the vendor is unknown, so no status request is sent.
    if (state->haveInfo && state->info.vendorId() != kUsbKitVendorA) {
        // Those devices answer a status request before they take the next.
        if (UsbKitWrite(connection, kStatusRequest, sizeof kStatusRequest) == XCPERR_NOERROR) {
            uint8_t discard[kFlushAnswerMax];
            readWhole(connection, discard, sizeof discard);
        }
    }
    resetBuffer(*state);
    return XCPERR_NOERROR;
}

int32_t UsbKitClose(XcpConnection& connection) {
    UsbKitState* state = kitStateOf(connection);
    // Stops the kit before the state is dropped, so no callback runs during teardown.
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    if (state->kit) {
        state->kit->stop();
    }
    connection.transportState.reset();
    return XCPERR_NOERROR;
}

}  // namespace comm
