/*
 * Makes a UPS that speaks SHUT over a serial line answer as an XCP device. ShutOpen negotiates the
 * line, reads the HID class and report descriptors and builds an HidDevice whose handle,
 * ShutHidHandle, turns feature-report calls into link requests; setUp then resolves the items and
 * starts the polling thread. The thread fetches one item's report at a time while holding the
 * ShutLinkLock and stores the parsed values under valuesMutex. XCP requests are answered from
 * those stored values, and control commands run with the line held unless they only read. When two
 * reports in a row fail, the thread tries to recover the line; if that fails the thread ends and
 * later requests get XCPERR_UPSCOMMLOST.
 */
#include "comm/shut/shut_transport.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "comm/hid/hid_blocks.h"
#include "comm/hid/hid_caps.h"
#include "comm/hid/hid_commands.h"
#include "comm/hid/hid_descriptor.h"
#include "comm/hid/hid_items.h"
#include "comm/hid/transport_hid.h"
#include "comm/xcp/xcp_errors.h"
#include "platform/hid_device.h"

namespace comm {

namespace {

// Settling pause used after line negotiation in ShutOpen and between the class and report
// descriptor reads in readDevice.
constexpr int64_t kTransportSettleMs = 500;
// Command byte of the battery-test request, compared with lastCommand in ShutWriteRequest.
constexpr uint8_t kShutBatteryTestBlock = ';';
constexpr int kPollFailuresLost = 2;
// The polling thread reports running within this much real time.
constexpr auto kThreadStartWait = std::chrono::seconds(5);

// String-index usages of the power summary's identity report.
constexpr uint16_t kUsageManufacturerIndex = 0xFD;
constexpr uint16_t kUsageProductIndex = 0xFE;
constexpr uint16_t kUsageSerialIndex = 0xFF;

// The device as the HID emulation sees it: every report request goes over
// the SHUT link. Callers hold the state's link lock.
class ShutHidHandle : public platform::HidDevice {
public:
    // caps is kept by reference; readDevice passes the caps of the same HidDevice that owns this
    // handle, so the two live equally long.
    ShutHidHandle(ShutLink& link, std::vector<uint8_t> descriptor, const HidCollectionCaps& caps)
        : link_(link), descriptor_(std::move(descriptor)), caps_(caps) {}

    // Each call hands out a copy of the descriptor readDevice received.
    bool reportDescriptor(std::vector<uint8_t>& out) override {
        out = descriptor_;
        return true;
    }
    // Only the vendor id is filled; every other field keeps its default.
    bool info(platform::HidDeviceInfo& out) override {
        out = platform::HidDeviceInfo{};
        out.vendorId = kShutVendorId;
        return true;
    }
    // Byte 0 of buffer carries the report id on entry. The answer goes into a 255-byte local array
    // and is cut to the caller's length: if 12 bytes came and length is 8, eight bytes are copied
    // and 8 is returned.
    long getFeature(uint8_t* buffer, size_t length) override {
        if (buffer == nullptr || length == 0) {
            return -1;
        }
        uint8_t report[kShutReportMax];
        const size_t got = link_.getReport(buffer[0], report, sizeof report);
        if (got == 0) {
            return -1;
        }
        const size_t n = std::min(got, length);
        std::copy(report, report + n, buffer);
        return static_cast<long>(n);
    }
    // The link reports only taken or not taken, so success returns the whole length.
    long setFeature(const uint8_t* buffer, size_t length) override {
        return buffer != nullptr && length > 0 && link_.setReport(buffer, length) ? static_cast<long>(length) : -1;
    }
    // No input reports travel over this link, so reading always gives zero bytes.
    long readInput(uint8_t*, size_t, int64_t) override { return 0; }
    bool flushInput() override { return true; }
    bool manufacturer(std::string& out) override { return stringOfUsage(kUsageManufacturerIndex, out); }
    bool product(std::string& out) override { return stringOfUsage(kUsageProductIndex, out); }
    bool serialNumber(std::string& out) override { return stringOfUsage(kUsageSerialIndex, out); }
    // The request carries the index in one byte, so index 0 and anything above 255 are refused.
    bool indexedString(unsigned index, std::string& out) override {
        if (index == 0 || index > 255) {
            return false;
        }
        std::vector<uint8_t> bytes(kShutStringMax, 0);
        const size_t got = link_.getString(static_cast<uint8_t>(index), bytes.data(), bytes.size());
        // At least the descriptor's length and type bytes must arrive.
        if (got < 2) {
            return false;
        }
        // The descriptor's own length bounds its text as much as what came.
        const size_t end = bytes[0] >= 2 ? std::min<size_t>(got, bytes[0]) : got;
        std::string text;
        // Text starts at byte 2, and only the low byte of each two-byte unit is kept. For bytes
        // {8,3,'U',0,'P',0,'S',0}, end is 8 and i takes 2, 4 and 6, which gives "UPS".
        for (size_t i = 2; i < end; i += 2) {
            text.push_back(static_cast<char>(bytes[i]));
        }
        out = platform::hidCleanString(text);
        return true;
    }

private:
    // The string whose index the power device's identity field holds.
    bool stringOfUsage(uint16_t usage, std::string& out) {
        // Picks the first feature value cap on the power-device page whose usage range covers the
        // usage.
        const HidCap* found = nullptr;
        for (const HidCap& cap : caps_.valueCaps[HidTypeIndex(HidReportType::Feature)]) {
            if (cap.usagePage == kHidUsagePagePowerDevice && usage >= cap.usageMin && usage <= cap.usageMax) {
                found = &cap;
                break;
            }
        }
        // A zero feature report length means there is no feature report to read.
        const size_t length = caps_.reportLength[HidTypeIndex(HidReportType::Feature)];
        if (found == nullptr || length == 0) {
            return false;
        }
        std::vector<uint8_t> report(length, 0);
        // getFeature sends the id it finds in byte 0.
        report[0] = found->reportId;
        if (getFeature(report.data(), report.size()) <= 0) {
            return false;
        }
        // The copied answer overwrote byte 0, so the requested id is put back before the usage
        // value is looked up.
        report[0] = found->reportId;
        uint32_t index = 0;
        if (HidGetUsageValue(caps_, HidReportType::Feature, kHidUsagePagePowerDevice, kHidAnyCollection, usage,
                             report.data(), report.size(), index) != HidStatus::Success) {
            return false;
        }
        // The value read is a string index; indexedString refuses 0 and values above 255.
        return indexedString(index, out);
    }

    ShutLink& link_;
    std::vector<uint8_t> descriptor_;
    const HidCollectionCaps& caps_;
};

// Whether the XCP side must answer "communication lost": set up, and the
// polling thread no longer runs.
bool pollingEnded(const ShutState& state) {
    // STARTING counts as ended as much as STOPPING or STOPPED, so this is true before the thread
    // has reported running.
    return state.communicationReady && state.threadState.load() != SHUT_THREAD_RUNNING;
}

// When a pass lost the line: back to the base speed, then the full set-up.
bool recoverLine(ShutState& state) {
    // Both resyncs must succeed. After that a failed negotiation still counts as recovered when
    // the link can sync at the base speed again.
    if (state.link.resyncBase() != XCPERR_NOERROR || state.link.resync() != XCPERR_NOERROR) {
        return false;
    }
    if (state.link.negotiate() == XCPERR_NOERROR) {
        return true;
    }
    return state.link.resyncBase() == XCPERR_NOERROR;
}

// Reads one item's report and stores every value it holds; false when the
// report could not be read.
bool pollItem(ShutState& state, uint16_t number) {
    HidDevice& device = state.device;
    // The report id comes from the feature entry of the item's descriptor.
    const uint8_t reportId = static_cast<uint8_t>(device.feature()[static_cast<size_t>(state.items[number].feature)].reportId);
    const size_t length = device.caps.reportLength[HidTypeIndex(HidReportType::Feature)];
    // The buffer is at least kShutReportMax long because getReport is allowed that many bytes.
    // With a report length of 40 it is still 255 bytes.
    std::vector<uint8_t> report(std::max(length, kShutReportMax), 0);
    // The line is taken before the stop check, so a stop set while this thread waited for its turn
    // is seen here.
    std::lock_guard<ShutLinkLock> line(state.linkLock);
    if (state.stop.load()) {
        // A stop is not a failed read, so it must not count toward line loss.
        return true;
    }
    if (state.link.getReport(reportId, report.data(), kShutReportMax) == 0) {
        return false;
    }
    report[0] = reportId;
    // The lock order is line first, then values, as in setUp. Code that holds only the values lock
    // never waits for the line.
    std::lock_guard<std::mutex> values(state.valuesMutex);
    // The parse covers the report length taken from the caps, not the number of bytes that
    // arrived.
    HidParseFeatureReport(device, HidReportType::Feature, report.data(), length);
    return true;
}

void pollLoop(ShutState& state) {
    ShutPollPlan plan(state.items);
    // startPolling waits for this state.
    state.threadState = SHUT_THREAD_RUNNING;
    // endState stays STOPPED unless recovery fails, and the loop runs only while it does.
    int endState = SHUT_THREAD_STOPPED;
    int failures = 0;  // in a row
    while (!state.stop.load() && endState == SHUT_THREAD_STOPPED) {
        for (uint16_t number : plan.nextPass()) {
            if (state.stop.load()) {
                break;
            }
            if (pollItem(state, number)) {
                failures = 0;
                continue;
            }
            // The link retries each request itself; two failed reports in
            // a row mean the line is lost.
            if (++failures < kPollFailuresLost) {
                continue;
            }
            // The line is held through recovery so that no command interleaves with the resync
            // steps.
            std::lock_guard<ShutLinkLock> line(state.linkLock);
            if (state.stop.load() || !recoverLine(state)) {
                // From now on pollingEnded is true, so XCP requests get XCPERR_UPSCOMMLOST.
                endState = SHUT_THREAD_STOPPING;
                break;
            }
            failures = 0;
        }
        // A pass is counted even when it broke off early.
        ++state.passes;
        // stopPolling sets stop under wakeMutex before it notifies, so this predicate wait cannot
        // miss a stop and the pause ends at once.
        std::unique_lock<std::mutex> wakeLock(state.wakeMutex);
        state.wake.wait_for(wakeLock, std::chrono::milliseconds(kShutPassPauseMs),
                            [&state] { return state.stop.load(); });
    }
    // Published last: STOPPED after a normal stop, STOPPING after the line was lost.
    state.threadState = endState;
}

bool startPolling(ShutState& state) {
    // Joins any earlier thread first, so stop can then be cleared without two pollers sharing the
    // state.
    state.stopPolling();
    state.stop = false;
    // Set before the thread exists so that the wait below cannot miss it.
    state.threadState = SHUT_THREAD_STARTING;
    try {
        state.poller = std::thread(pollLoop, std::ref(state));
    } catch (const std::system_error&) {
        state.threadState = SHUT_THREAD_STOPPED;
        return false;
    }
    // The wait uses real time, up to five seconds. The function returns true once the thread
    // exists, whether or not the thread reported running within that time.
    const auto deadline = std::chrono::steady_clock::now() + kThreadStartWait;
    while (state.threadState.load() == SHUT_THREAD_STARTING && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Reads and parses the descriptors and builds the device. XCPERR_ code.
int32_t readDevice(XcpConnection& connection, ShutState& state) {
    uint8_t classDescriptor[kShutClassDescriptorSize];
    // The report descriptor is only asked for when the class descriptor came back with some bytes.
    const size_t classLength = state.link.getDescriptor(SHUT_DESCRIPTOR_HID, classDescriptor, sizeof classDescriptor);
    XcpSleep(kTransportSettleMs, XcpClockOf(&connection));
    std::vector<uint8_t> descriptor(kShutDescriptorMax, 0);
    const size_t length =
        classLength == 0 ? 0 : state.link.getDescriptor(SHUT_DESCRIPTOR_REPORT, descriptor.data(), descriptor.size());
    if (length == 0) {
        return XCPERR_INITCONNFAILED;
    }
    // Trimmed to the bytes received, so the parser and the handle see only real descriptor data.
    descriptor.resize(length);
    HidDescriptor parsed;
    if (!HidParseDescriptor(descriptor.data(), descriptor.size(), parsed)) {
        return XCPERR_INITCONNFAILED;
    }
    const HidCollectionCaps* ups = HidUpsCollection(parsed);
    if (ups == nullptr) {
        return XCPERR_INITCONNFAILED;
    }
    HidDevice& device = state.device;
    // The UPS collection's caps are copied into the device; the handle created below refers to
    // this copy.
    device.caps = *ups;
    device.caps.signedAboveMaximum = true;
    device.serialLink = true;
    device.attributes = platform::HidDeviceInfo{};
    device.attributes.vendorId = kShutVendorId;
    device.handle = std::make_unique<ShutHidHandle>(state.link, std::move(descriptor), device.caps);
    HidPrepareDevice(connection, device);
    return XCPERR_NOERROR;
}

// Items, identification and block list, then the polling thread.
int32_t setUp(XcpConnection& connection, ShutState& state) {
    {
        // Both locks are held for the whole configuration, in the order line then values, which
        // keeps the poller and block reads out.
        std::lock_guard<ShutLinkLock> line(state.linkLock);
        std::lock_guard<std::mutex> values(state.valuesMutex);
        const int32_t code = HidConfigureDevice(connection, state.device, [&state](HidDevice& device) {
            ShutResolveItems(device, state.items);
            ShutAssignRoles(device, state.items);
        });
        if (code != XCPERR_NOERROR) {
            return code;
        }
        // Set only on success and still under both locks.
        state.communicationReady = true;
    }
    // Marked emulated before polling starts; ShutOpen clears the mark again if anything fails.
    connection.emulated = 1;
    return startPolling(state) ? XCPERR_NOERROR : XCPERR_CONNNOTOPEN;
}

// The response to the stored request; the values lock is held.
int32_t fillResponse(XcpConnection& connection) {
    ShutState* state = ShutStateOf(connection);
    if (state == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    // A lost line is reported ahead of an unconfigured device.
    if (pollingEnded(*state)) {
        return XCPERR_UPSCOMMLOST;
    }
    if (!state->device.configured) {
        return XCPERR_CONNNOTOPEN;
    }
    return HidBuildSealedResponse(connection, state->device);
}

// Blocks are built from the polled values; the line is not waited for.
int32_t shutRead(XcpConnection& connection, uint8_t* buffer, uint32_t count) {
    ShutState* state = ShutStateOf(connection);
    if (state == nullptr || buffer == nullptr) {
        connection.bytesRead = 0;
        return XCPERR_VOIDPOINTER;
    }
    std::lock_guard<std::mutex> values(state->valuesMutex);
    // HidCopyResponse gets fillResponse as its callback while the values lock is held, which is
    // the lock fillResponse expects to be held.
    return HidCopyResponse(connection, state->device, fillResponse, buffer, count);
}

// Keeps the serial line's read timeout across a SHUT attempt that may leave
// the line to plain XCP again (the link sets its own while it works).
class ReadTimeoutKept {
public:
    // The timeout is saved when the object is built. The destructor restores both the stored value
    // and the line's setting unless release() was called, and only while the line is still open.
    explicit ReadTimeoutKept(XcpConnection& connection) : serial_(SerialStateOf(connection)) {
        saved_ = serial_ != nullptr ? serial_->timeoutMs : 0;
    }
    ~ReadTimeoutKept() {
        if (serial_ != nullptr && serial_->line && !kept_) {
            serial_->timeoutMs = saved_;
            serial_->line->setReadTimeouts(saved_, kSerialIntervalTimeoutMs);
        }
    }
    ReadTimeoutKept(const ReadTimeoutKept&) = delete;
    ReadTimeoutKept& operator=(const ReadTimeoutKept&) = delete;
    // The link stays: its timeout stays with it.
    void release() { kept_ = true; }

private:
    SerialTransportState* serial_;
    uint32_t saved_ = 0;
    bool kept_ = false;
};

// Operations 16 and 17 before the state exists (the serial transport
// probes before it opens) find the stop flag clear.
template <typename Step>
int32_t lineStep(XcpConnection& connection, Step step) {
    // Without a serial transport state there is no line, so the step fails with XCPERR_NOINPUT.
    if (SerialStateOf(connection) == nullptr) {
        return XCPERR_NOINPUT;
    }
    if (ShutState* state = ShutStateOf(connection)) {
        // With a SHUT state the step uses that state's link and holds the line, so the poller
        // waits while the step runs.
        std::lock_guard<ShutLinkLock> line(state->linkLock);
        return step(state->link);
    }
    // A temporary link with a local flag that is never set. kept puts the read timeout back when
    // the step returns.
    const std::atomic<bool> neverStopped{false};
    ShutLink link(connection, neverStopped);
    const ReadTimeoutKept kept(connection);
    return step(link);
}

}  // namespace

// A ticket lock. For example, the poller holds ticket 0 and a command takes ticket 1. When the
// poller lets go, serving becomes 1 and the poller's next request gets ticket 2, so it waits until
// the command has finished.
void ShutLinkLock::lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = next_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
}

void ShutLinkLock::unlock() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++serving_;
    }
    // Every waiter is woken because each one checks for its own ticket.
    turn_.notify_all();
}

uint64_t ShutLinkLock::queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts the holder and all waiters: with next 3 and serving 1 the result is 2.
    return next_ - serving_;
}

bool ShutCommandOnlyReads(const XcpConnection& connection) {
    const std::vector<uint8_t>& aux = connection.auxiliary;
    switch (connection.lastCommand) {
    case kShutConfigurationCommand:
        // aux[0] holds the sub-command. An empty aux list gives false, so such a command waits for
        // the line.
        return !aux.empty() && (aux[0] == kShutReadCapacityLimit || aux[0] == kShutReadRow24);
    case kShutAlertCommand: return !aux.empty() && aux[0] == 0;
    default: return false;
    }
}

// Joins the thread before the members it uses are destroyed.
ShutState::~ShutState() { stopPolling(); }

void ShutState::stopPolling() {
    {
        // stop is set under wakeMutex so that a pollLoop wait that is checking its predicate
        // cannot miss it.
        std::lock_guard<std::mutex> lock(wakeMutex);
        stop = true;
    }
    wake.notify_all();
    // The joinable check lets this run when no thread exists or the thread was already joined.
    if (poller.joinable()) {
        poller.join();
    }
}

ShutState* ShutStateOf(XcpConnection& connection) {
    SerialTransportState* serial = SerialStateOf(connection);
    // Null when the serial transport holds no sub-protocol state or a state of another type.
    return serial != nullptr ? dynamic_cast<ShutState*>(serial->subProtocolState.get()) : nullptr;
}

const SerialSubProtocol& ShutSubProtocol() {
    static constexpr SerialSubProtocol routines{ShutOpen,          ShutClose,  shutRead,     ShutWriteRequest,
                                                ShutFlushResponse, ShutResync, ShutNegotiate};
    return routines;
}

int32_t ShutOpen(XcpConnection& connection) {
    SerialTransportState* serial = SerialStateOf(connection);
    // An open serial line is required, and a second open is refused while a SHUT state exists.
    if (serial == nullptr || !serial->line) {
        return XCPERR_CONNNOTOPEN;
    }
    if (ShutStateOf(connection) != nullptr) {
        return XCPERR_ALREADYCONNECTED;
    }
    ReadTimeoutKept kept(connection);
    auto owned = std::make_unique<ShutState>(connection);
    ShutState& state = *owned;
    // A failed negotiation is not fatal: the line falls back to the base speed and the descriptors
    // are still tried.
    if (state.link.negotiate() != XCPERR_NOERROR) {
        state.link.resyncBase();
    }
    XcpSleep(kTransportSettleMs, XcpClockOf(&connection));
    int32_t code = readDevice(connection, state);
    // The state is installed whatever readDevice returned. On any failure it is reset below, and
    // its destructor stops a thread that may have started.
    serial->subProtocolState = std::move(owned);
    if (code == XCPERR_NOERROR) {
        code = setUp(connection, state);
    }
    if (code != XCPERR_NOERROR) {
        serial->subProtocolState.reset();
        connection.emulated = 0;
    } else {
        // On success the link's own read timeout stays on the line.
        kept.release();
    }
    return code;
}

int32_t ShutClose(XcpConnection& connection) {
    ShutState* state = ShutStateOf(connection);
    if (state == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    // The state is kept. Clearing communicationReady makes the next ShutWriteRequest run setUp
    // again.
    state->stopPolling();
    state->communicationReady = false;
    connection.emulated = 0;
    return XCPERR_NOERROR;
}

int32_t ShutWriteRequest(XcpConnection& connection, const uint8_t* frame, uint32_t length) {
    ShutState* state = ShutStateOf(connection);
    if (state == nullptr) {
        connection.bytesWritten = 0;
        return XCPERR_CONNNOTOPEN;
    }
    {
        // The byte count and any old response are cleared before any other check, so every early
        // return leaves no stale answer behind.
        std::lock_guard<std::mutex> values(state->valuesMutex);
        connection.bytesWritten = 0;
        HidClearResponse(state->device);
        if (frame == nullptr) {
            return XCPERR_VOIDPOINTER;
        }
        if (pollingEnded(*state)) {
            return XCPERR_UPSCOMMLOST;
        }
        const int32_t stored = HidStoreRequest(connection, frame, length);
        if (stored != XCPERR_NOERROR) {
            return stored;
        }
        if (connection.lastCommand == kShutBatteryTestBlock && state->communicationReady &&
            state->device.slots.batteryTest.item < 0) {
            // Without a battery test the request still counts the active
            // alarms again, which the status block reports.
            HidBuildAlarmBlock(connection, state->device);
            // Only the alarm counting is wanted; the block built for it is dropped.
            HidClearResponse(state->device);
        }
    }
    // Runs again after ShutClose. It must run outside the values lock because setUp takes the line
    // before the values lock.
    if (!state->communicationReady) {
        const int32_t code = setUp(connection, *state);
        if (code != XCPERR_NOERROR) {
            return code;
        }
    }
    const HidBlockEntry* entry = HidRequestedEntry(connection, state->device);
    if (entry == nullptr) {
        std::lock_guard<std::mutex> values(state->valuesMutex);
        // A block with no table entry gets an acknowledgement with CDR_NOTIMPLEMENTED.
        return HidPrepareAck(connection, state->device, CDR_NOTIMPLEMENTED);
    }
    // Blocks are built from the polled values when they are read.
    if (!entry->layout->control) {
        return XCPERR_NOERROR;
    }
    // A command that writes has the line for its whole run; the polling
    // thread stores nothing meanwhile, as it stores only while it has the line.
    if (ShutCommandOnlyReads(connection)) {
        // Read-only commands need only the stored values, so they take the values lock and not the
        // line.
        std::lock_guard<std::mutex> values(state->valuesMutex);
        return HidRunControl(connection, state->device);
    }
    std::lock_guard<ShutLinkLock> line(state->linkLock);
    return HidRunControl(connection, state->device);
}

int32_t ShutReadResponse(XcpConnection& connection) {
    ShutState* state = ShutStateOf(connection);
    if (state == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    // fillResponse expects the values lock to be held.
    std::lock_guard<std::mutex> values(state->valuesMutex);
    return fillResponse(connection);
}

int32_t ShutFlushResponse(XcpConnection& connection) {
    // Without a state there is nothing to clear, and the call still succeeds.
    if (ShutState* state = ShutStateOf(connection)) {
        std::lock_guard<std::mutex> values(state->valuesMutex);
        HidClearResponse(state->device);
    }
    return XCPERR_NOERROR;
}

void ShutSetDelay(XcpConnection& connection, int kind, int32_t value, uint32_t output, uint8_t& result) {
    ShutState* state = ShutStateOf(connection);
    // CDR_BUSY until setUp has succeeded.
    if (state == nullptr || !state->communicationReady) {
        result = CDR_BUSY;
        return;
    }
    std::lock_guard<ShutLinkLock> line(state->linkLock);
    HidSetDelay(connection, state->device, kind, value, output, result);
}

int32_t ShutResync(XcpConnection& connection) {
    // lineStep picks the state's link, with the line held, or else a temporary link.
    return lineStep(connection, [](ShutLink& link) { return link.resync(); });
}

int32_t ShutNegotiate(XcpConnection& connection) {
    return lineStep(connection, [](ShutLink& link) { return link.negotiate(); });
}

}  // namespace comm
