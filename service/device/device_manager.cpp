/*
 * Owns the UPS drivers and the shared data block, and serializes every driver call under
 * upsMutex_. Each operation picks the active driver from the current settings and the legacy flag
 * through driverLocked, calls it, and republishes a snapshot that readers copy under
 * snapshotMutex_ without waiting for the UPS. Polls run either inline or through a poll thread:
 * pollThroughThread hands cycles to pollLoop and waits a bounded time on pollChanged_.
 * runPollCycle retries a silent UPS, decides segment control, restores segments after a reconnect
 * and hands the result to the pollResult hook. Test-result dumps are written later by one writer
 * thread per test kind, and these writers are stopped with the poll thread before the drivers go.
 */
#include "service/device/device_manager.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "common/record_file.h"
#include "comm/drivers/contact_ups.h"
#include "comm/drivers/upscode_driver.h"
#include "comm/drivers/xcp_ups.h"

namespace service {

namespace {

// Request mode that UpsConnect sets to at-once after each successful connect.
constexpr uint8_t kRequestAfterConnect = 254;
// Battery replacement is due three years (of 365 days) after installation.
constexpr uint32_t kBatteryLifeSeconds = 94608000;
constexpr uint8_t kManagerPortNetworkCard = 3;
constexpr uint8_t kLastUpsCodeClass = 4;
constexpr uint8_t kXcpClass = 5;
// A second loadSegmentControl byte with this value makes the next poll cycle decide segment
// control from the input meters.
constexpr uint8_t kSegmentUndecided = 0xFF;
// Last byte of each six-byte LogManager record.
constexpr uint8_t kSegmentLogMark = 2;
constexpr const char* kLogManagerFile = "Log/LogManager.log";
constexpr int64_t kBlockReadWaitMs = 50;
constexpr int kBlockReadWaits = 600;  // at most 30 s
// Mail subcommands above this are refused before any event is raised.
constexpr uint8_t kHighestMailCommand = 11;
// The one UPS-code request that answers Done rather than NotSupported when no driver kind is
// configured.
constexpr uint8_t kRequestBinaryCommand = 68;

// Input values whose presence means the UPS reports a bypass or a second
// input: load segments are then neither restored nor switched by default.
constexpr size_t kInputSecondLine = 4;
constexpr size_t kInputSecondLineOther = 7;

// Events raised here.
constexpr uint8_t kEventTest = 10;
constexpr uint8_t kEventShutdownCarriedOut = 12;
constexpr uint8_t kEventInstalled = 13;
constexpr uint8_t kEventMailCommand = 16;
constexpr uint8_t kEventMailCommandDone = 17;

// The dump files of the mail commands under P3Data.
constexpr const char* kStatusDump = "Status.dat";
constexpr const char* kSystemTestDump = "Stest.dat";
constexpr const char* kBatteryTestDump = "Btest.dat";
constexpr const char* kBlockDump = "Blockdump.dat";
constexpr const char* kMimicDump = "Hmimic.dat";
constexpr const char* kBatteryHistoryDump = "Hbattery.dat";

// Rounds seconds up to whole minutes and caps the result at 0xFFFF: 61 gives 2, 60 gives 1 and 0
// gives 0.
uint16_t minutesUp(uint32_t seconds) { return static_cast<uint16_t>(std::min<uint32_t>((seconds + 59) / 60, 0xFFFF)); }

// Both XCP drivers are treated alike for segments, restart delays and shutdown units.
bool isXcpKind(DriverKind kind) { return kind == DriverKind::XcpUps || kind == DriverKind::LegacyXcp; }

}  // namespace

namespace status_mark {

// Each mark's time takes a 32-bit slot from offset 100, four bytes per mark; mark 3 puts its time
// at 112.
uint32_t timeOffset(size_t mark) { return static_cast<uint32_t>(100 + 4 * mark); }

void Set(comm::UpsStatusRecord& status, size_t mark, bool on, uint32_t time) {
    status.setU8(mark, on ? 1 : 0);
    status.setU32(timeOffset(mark), time);
}

}  // namespace status_mark

// A network card port wins over the class. Classes up to 4 use UPS code. Class 5 uses the XCP
// driver only when the legacy flag is 1, so class 5 on a serial port with flag 0 gives LegacyXcp.
// Classes from kFirstContactClass up use contact closure, and any other class gets None.
DriverKind ChooseDriver(uint8_t upsClass, uint8_t portType, uint16_t legacyProtocolFlag) {
    if (portType == kManagerPortNetworkCard) return DriverKind::XcpUps;
    if (upsClass <= kLastUpsCodeClass) return DriverKind::UpsCode;
    if (upsClass == kXcpClass) return legacyProtocolFlag == 1 ? DriverKind::XcpUps : DriverKind::LegacyXcp;
    if (upsClass >= kFirstContactClass) return DriverKind::Contact;
    return DriverKind::None;
}

// For each phase, a valid meter at 36+p is taken as the percentage as it stands. Otherwise the
// result is the largest value-over-rating percentage among the pairs tried below. A pair with an
// invalid side or a zero rating is skipped, and a phase with no usable pair stays -1.
std::array<int32_t, 3> PhaseLoadPercent(const comm::UpsMeterRecord& out) {
    std::array<int32_t, 3> load{-1, -1, -1};
    const auto quotient = [&](size_t value, size_t rating, uint64_t& best, bool& found) {
        if (!out.valid(value) || !out.valid(rating) || out.value(rating) == 0) return;
        // Integer percentage, truncated: 450 over 1000 gives 45, and 999 over 1000 gives 99. The
        // product is taken in 64 bits so it does not overflow before the division.
        const uint64_t q = static_cast<uint64_t>(out.value(value)) * 100u / out.value(rating);
        if (!found || q > best) best = q;
        found = true;
    };
    for (size_t p = 0; p < 3; ++p) {
        if (out.valid(36 + p)) {
            load[p] = static_cast<int32_t>(out.value(36 + p));
            continue;
        }
        uint64_t best = 0;
        bool found = false;
        // Both of these pairs are tried only when meter 9 is valid, including the pair whose
        // rating is meter 10.
        if (out.valid(11 + p) && out.valid(9)) {
            quotient(11 + p, 9, best, found);
            quotient(11 + p, 10, best, found);
        }
        quotient(19 + p, 18, best, found);
        quotient(23 + p, 22, best, found);
        // Capped at INT32_MAX so an oversized quotient cannot turn negative in the cast.
        if (found) load[p] = static_cast<int32_t>(std::min<uint64_t>(best, INT32_MAX));
    }
    return load;
}

// Holds references only, so the settings, modes, options, clock and paths must all outlive the
// manager.
DeviceManager::DeviceManager(SettingsStore& settings, RequestModeTable& modes, const ServiceOptions& options,
                             platform::Clock& clock, const platform::InstallPaths& paths)
    : settings_(settings), modes_(modes), options_(options), clock_(clock), paths_(paths) {}

// The poll thread and the dump writers are stopped first, because both call into the drivers and
// the clock.
DeviceManager::~DeviceManager() {
    StopPollThread();
    StopDumpWriters();
}

// Replaced under upsMutex_, so hooks never change while a locked driver operation runs.
void DeviceManager::setHooks(DeviceHooks hooks) {
    std::lock_guard<std::mutex> lock(upsMutex_);
    hooks_ = std::move(hooks);
}

void DeviceManager::setDriver(DriverKind kind, std::unique_ptr<comm::UpsDriver> driver) {
    std::lock_guard<std::mutex> lock(upsMutex_);
    // The XCP driver is also kept as a raw pointer so publishLocked can read its version. The cast
    // gives null if the driver passed is not a comm::XcpUps.
    if (kind == DriverKind::XcpUps) xcpUps_ = dynamic_cast<comm::XcpUps*>(driver.get());
    drivers_[static_cast<size_t>(kind)] = std::move(driver);
}

// None maps to no driver. Any other kind may still give null when no driver was set for it.
comm::UpsDriver* DeviceManager::driverOf(DriverKind kind) const {
    return kind == DriverKind::None ? nullptr : drivers_[static_cast<size_t>(kind)].get();
}

// Called with upsMutex_ held, since it reads data_. The settings are re-read on every call, so a
// settings change takes effect at the next operation. The chosen kind comes back through kind even
// when no driver is set for it.
comm::UpsDriver* DeviceManager::driverLocked(DriverKind& kind) {
    const auto config = settings_.config();
    kind = ChooseDriver(config.upsClass, config.portType, data_.legacyProtocolFlag);
    return driverOf(kind);
}

// The settings are read before the lock is taken; the lock covers only the legacy flag.
DriverKind DeviceManager::activeDriver() const {
    const auto config = settings_.config();
    std::lock_guard<std::mutex> lock(upsMutex_);
    return ChooseDriver(config.upsClass, config.portType, data_.legacyProtocolFlag);
}

// Judged by class alone, unlike ChooseDriver, where a network card port overrides the class.
bool DeviceManager::contactClosure() const { return settings_.config().upsClass >= kFirstContactClass; }

// Builds the new snapshot from data_ under upsMutex_ and swaps it in under snapshotMutex_, always
// in that lock order. info and infoKnown are carried over because only UpsGetInfo sets them, so a
// publish never drops the last identity.
void DeviceManager::publishLocked() {
    UpsSnapshot s;
    s.reportedStatus = data_.reportedStatus;
    s.output = data_.outputMeters;
    s.input = data_.inputMeters;
    s.battery = data_.batteryMeters;
    s.phaseLoadPercent = data_.phaseLoadPercent;
    s.upsIdentityText = data_.upsIdentityText;
    s.loadSegmentControl = data_.loadSegmentControl;
    if (xcpUps_ != nullptr) {
        const auto& v = xcpUps_->driverVersion();
        s.xcpDriverVersion = XcpDriverVersion{v.major, v.minor, v.revision, v.build, v.text};
    }
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    s.info = snapshot_.info;
    s.infoKnown = snapshot_.infoKnown;
    snapshot_ = std::move(s);
}

// Does nothing without a raiseEvent hook. Several callers raise only after releasing upsMutex_.
void DeviceManager::raise(uint8_t event, int16_t parameter, uint8_t extra) {
    if (hooks_.raiseEvent) hooks_.raiseEvent(event, parameter, extra);
}

// Resets the block to a not-connected state: meters are cleared, phase loads are unknown and
// segment control is taken from the settings. A UPS that is not contact closure also gets alarm 0
// set to not connected.
void DeviceManager::InitUpsData() {
    const bool contact = contactClosure();
    const auto config = settings_.config();
    const bool legacyFilePresent = settings_.LegacyFlagPresent();
    WithData([&](comm::UpsDataBlock& d) {
        // Until the first connect looks again, the flag file as it is now.
        d.legacyProtocolFlag = legacyFilePresent ? 0 : 1;
        d.reconnected = 0;
        d.reportedStatus.clear();
        d.workingStatus.clear();
        d.outputMeters.clear();
        d.inputMeters.clear();
        d.batteryMeters.clear();
        d.phaseLoadPercent = {-1, -1, -1};
        d.lastPollTime = 0;
        d.loadSegmentControl = {config.segmentControlValid, config.segmentControlEnabled};
        if (!contact) d.reportedStatus.setAlarm(0, kAlarmNotConnected);
    });
}

// upsConnected is cleared before the driver's Disconnect. connectMade_ is cleared afterwards, so
// DriverAttachedLocked reports false from here until the next UpsConnect.
void DeviceManager::disconnectLocked() {
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    data_.upsConnected = 0;
    if (driver != nullptr) driver->Disconnect();
    data_.connecting = 0;
    connectMade_ = false;
}

// True from a UpsConnect until the next disconnect, and only while the settings name a kind whose
// driver is set.
bool DeviceManager::DriverAttachedLocked() {
    DriverKind kind = DriverKind::None;
    return connectMade_ && driverLocked(kind) != nullptr;
}

void DeviceManager::UpsDisconnect() {
    // A raw block read of the XCP driver finishes before the link goes.
    for (int i = 0; i < kBlockReadWaits && data_.blockReadInProgress.load() != 0; ++i) {
        clock_.sleepMs(kBlockReadWaitMs);
    }
    std::lock_guard<std::mutex> lock(upsMutex_);
    disconnectLocked();
    publishLocked();
}

// Answers Busy while a detection holds the port. Otherwise it disconnects, loads the default
// request modes and connects under the lock. A contact closure UPS starts with its alarm cleared
// and its state answering. Any other UPS starts not connected, with state unknown and kind
// connecting, until a poll learns more.
UpsResult DeviceManager::UpsConnect() {
    if (IsDetectionRunning()) return ups_result::Busy;
    UpsDisconnect();
    modes_.loadDefaults();
    const bool contact = contactClosure();
    const bool legacyFilePresent = settings_.LegacyFlagPresent();
    bool installed = false;
    UpsResult result = ups_result::Done;
    std::string driverError;
    {
        std::lock_guard<std::mutex> lock(upsMutex_);
        data_.connecting = 1;
        data_.reconnected = 1;
        // The flag file is looked at again on every connect.
        data_.legacyProtocolFlag = legacyFilePresent ? 0 : 1;
        if (contact) {
            data_.reportedStatus.setAlarm(0, 0);
            commState_.store(comm_state::kAnswers);
        } else {
            data_.reportedStatus.setAlarm(0, kAlarmNotConnected);
            commState_.store(comm_state::kUnknown);
            upsKind_.store(kUpsKindConnecting);
        }
        DriverKind kind = DriverKind::None;
        comm::UpsDriver* driver = driverLocked(kind);
        // Set before Connect and whatever Connect returns; only a disconnect clears it.
        connectMade_ = true;
        if (driver != nullptr) result = driver->Connect();
        // Only a failing contact driver's error text is kept. It is handed to driverError after
        // the lock is released.
        if (result != ups_result::Done && kind == DriverKind::Contact) {
            if (auto* contact = dynamic_cast<comm::Contact*>(driver)) driverError = contact->lastError();
        }
        if (result == ups_result::Done) {
            // The hook sees the fresh data at once, without waiting for the first poll cycle.
            if (hooks_.pollResult) hooks_.pollResult(ups_result::Done, data_);
            modes_.set(kRequestAfterConnect, kModeAtOnce);
            // The exchange clears the pending flag, so this runs once per install. The installed
            // mark gets the stored install time, and battery replacement runs from now to now plus
            // three years.
            if (data_.firstConnectPending.exchange(0) != 0) {
                const auto now = static_cast<uint32_t>(clock_.wallSeconds());
                status_mark::Set(data_.workingStatus, status_mark::kInstalled, false,
                                 settings_.smbStatistics().dateTimeInstalled);
                settings_.SetBatteryReplaceDates({now, now + kBatteryLifeSeconds});
                installed = true;
            }
        }
        data_.connecting = 0;
        // reconnected stays set only after a successful connect. It tells the next poll cycle to
        // restore the segments.
        if (result != ups_result::Done) data_.reconnected = 0;
        publishLocked();
    }
    if (installed) raise(kEventInstalled);
    if (!driverError.empty() && hooks_.driverError) hooks_.driverError(driverError);
    return result;
}

bool DeviceManager::waitRetry() {
    // Stopping the worker or the poll thread ends the wait early; true when it did.
    std::vector<int> stops{pollStop_.fd()};
    if (stop_ != nullptr) stops.push_back(stop_->fd());
    // Returns early when either stop fd becomes readable, and otherwise after kRetryWaitMs.
    clock_.waitAnyReadable(stops, kRetryWaitMs);
    return pollStop_.isSet() || (stop_ != nullptr && stop_->isSet());
}

bool DeviceManager::pollDue(bool mayWait) {
    // Cleared on every call, including a suspended one that answers false.
    const bool forced = forcePoll_.exchange(false);
    if (data_.pollingSuspended.load() != 0) return false;
    std::unique_lock<std::mutex> lock(upsMutex_, std::defer_lock);
    if (mayWait) {
        lock.lock();
    } else if (!lock.try_lock()) {
        return true;  // the cycle waits for the operation, not the asker
    }
    // Due when forced, or when more than pollRate seconds have passed since the last poll. With
    // pollRate 5 and the last poll at 100, time 105 is not due and 106 is.
    return forced || clock_.wallSeconds() - data_.lastPollTime > options_.pollRate;
}

// With the poll thread running, every poll goes through it. An inline poll waits for the UPS lock
// and runs a cycle only when one is due.
UpsResult DeviceManager::UpsPoll() {
    if (pollThreadRunning_.load()) return pollThroughThread();
    if (!pollDue(true)) return ups_result::Done;  // the data in memory is fresh enough
    return runPollCycle();
}

UpsResult DeviceManager::pollThroughThread() {
    // An answer from memory says what is known: a UPS already declared lost
    // is still lost, whatever record is at hand.
    const auto fromMemory = [this] {
        return commState() == comm_state::kLost ? ups_result::NoAnswer : ups_result::Done;
    };
    std::unique_lock<std::mutex> lock(pollMutex_);
    if (!cycle_.running) {
        // A poll's result is evaluated before the next poll holds the data
        // (a silent UPS holds it for seconds); meanwhile polls answer from
        // memory, as they would wait behind the worker. A silent UPS's
        // alarm needs a second more to be judged past its delay.
        const bool judged = alarmsEvaluated_.load() && cycle_.result != ups_result::NoAnswer;
        // A cycle that ended recently, and whose alarms are not yet judged or which got no answer,
        // keeps callers answering from memory for kEvaluationWaitMs after its end.
        const bool justEnded = cycle_.ended != 0 && !judged && clock_.nowMs() - cycle_.endedAtMs < kEvaluationWaitMs;
        if (justEnded || !pollDue(false)) return fromMemory();
        // Running and wanted are set before the signal, so concurrent callers join this cycle
        // instead of starting another. The answer deadline is kPollAnswerWaitMs from now.
        cycle_.running = true;
        cycle_.wanted = true;
        cycle_.failedAttempts = 0;
        cycle_.answerByMs = clock_.nowMs() + kPollAnswerWaitMs;
        pollWanted_.set();
    }
    // A UPS that did not answer an attempt is being retried: its cycle is
    // not waited for, nor is a first attempt that takes long.
    const uint64_t ended = cycle_.ended;
    // The end counter is captured to tell whether a cycle ended during the wait. The wait stops at
    // the deadline, at a cycle's end or at the first failed attempt.
    const int64_t leftMs = std::max<int64_t>(0, cycle_.answerByMs - clock_.nowMs());
    pollChanged_.wait_for(lock, std::chrono::milliseconds(leftMs),
                          [&] { return cycle_.ended != ended || cycle_.failedAttempts > 0; });
    // A cycle that ended gives its own result; a timeout or a failed attempt answers from memory.
    return cycle_.ended != ended ? cycle_.result : fromMemory();
}

// Returns at once while the thread exists, and fails without starting when either event fd is
// invalid or no thread can be made. pollStop_ is reset so that an earlier stop does not end the
// new loop at once.
bool DeviceManager::StartPollThread() {
    if (pollThread_.joinable()) return true;
    if (!pollWanted_.valid() || !pollStop_.valid()) return false;
    pollStop_.reset();
    try {
        pollThread_ = std::thread([this] { pollLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    pollThreadRunning_.store(true);
    return true;
}

void DeviceManager::StopPollThread() {
    if (!pollThread_.joinable()) return;
    pollStop_.set();
    pollThread_.join();
    // Cleared only after the join, so new UpsPoll calls go inline only once no cycle can still be
    // running. The cycle flags are then cleared so the next start finds no cycle pending.
    pollThreadRunning_.store(false);
    std::lock_guard<std::mutex> lock(pollMutex_);
    cycle_.running = false;
    cycle_.wanted = false;
    pollChanged_.notify_all();
}

void DeviceManager::pollLoop() {
    ::pthread_setname_np(::pthread_self(), "vs-poll");
    constexpr int64_t kIdleWaitMs = 60 * 1000;  // only a bound: a wanted poll wakes it
    for (;;) {
        // Wakes on a wanted poll or a stop, and at the latest after a minute.
        clock_.waitAnyReadable({pollWanted_.fd(), pollStop_.fd()}, kIdleWaitMs);
        if (pollStop_.isSet()) break;
        // Reset before cycle_.wanted is checked under pollMutex_, so a request signalled after the
        // reset wakes the next wait. A wake with nothing wanted loops back.
        pollWanted_.reset();
        {
            std::lock_guard<std::mutex> lock(pollMutex_);
            if (!cycle_.wanted) continue;
            cycle_.wanted = false;
        }
        const UpsResult result = runPollCycle();
        std::lock_guard<std::mutex> lock(pollMutex_);
        cycle_.running = false;
        cycle_.result = result;
        // The end time and the counter let pollThroughThread tell a fresh result from an old one.
        cycle_.endedAtMs = clock_.nowMs();
        ++cycle_.ended;
        pollChanged_.notify_all();
    }
}

UpsResult DeviceManager::runPollCycle() {
    // Tries retries plus one times, so retries 2 gives three attempts. Only NoAnswer is retried.
    const int attempts = settings_.config().retries + 1;
    UpsResult result = ups_result::Done;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        {
            std::lock_guard<std::mutex> lock(upsMutex_);
            DriverKind kind = DriverKind::None;
            comm::UpsDriver* driver = driverLocked(kind);
            result = driver != nullptr ? driver->Poll() : ups_result::Done;
            // Stamped even on a failed attempt, so pollDue counts from the last attempt.
            data_.lastPollTime = clock_.wallSeconds();
            publishLocked();
        }
        const bool stopping = hooks_.stopping && hooks_.stopping();
        // A service that is stopping takes the first result it gets.
        if (result != ups_result::NoAnswer || stopping) break;
        {
            // Whoever waits for this poll answers from memory from here on.
            std::lock_guard<std::mutex> lock(pollMutex_);
            ++cycle_.failedAttempts;
            pollChanged_.notify_all();
        }
        // Every failed attempt, the last one too, is followed by a pause.
        if (waitRetry()) break;
    }
    std::lock_guard<std::mutex> lock(upsMutex_);
    // Decides segment control on the first cycle that finds it undecided, using the input meters
    // this cycle just read.
    if (data_.loadSegmentControl[1] == kSegmentUndecided) initSegmentControlLocked();
    if (data_.reconnected.load() != 0) {
        if (!data_.inputMeters.valid(kInputSecondLine) && !data_.inputMeters.valid(kInputSecondLineOther)) {
            // Segments are restored once after a reconnect, unless a second input is reported.
            restoreSegmentsLocked();
        }
        data_.reconnected = 0;
    }
    updatePhaseLoadLocked();
    // Cleared before the hook runs. pollThroughThread treats this cycle as judged only once the
    // flag is set again.
    alarmsEvaluated_.store(false);
    if (hooks_.pollResult) hooks_.pollResult(result, data_);
    publishLocked();
    return result;
}

void DeviceManager::updatePhaseLoadLocked() { data_.phaseLoadPercent = PhaseLoadPercent(data_.outputMeters); }

// Appends a six-byte record at the file's end: the four-byte wall time, the enabled byte, then
// mark 2.
void DeviceManager::appendLogManager(uint8_t enabled) {
    uint8_t record[6] = {};
    common::putU32(record, static_cast<uint32_t>(clock_.wallSeconds()));
    record[4] = enabled;
    record[5] = kSegmentLogMark;
    common::WriteRecordFile(paths_.join(kLogManagerFile), record, sizeof record, 0, common::SeekOrigin::End, 1,
                            sizeof record);
}

// Enabled only when neither second-input meter is valid. The decision is stored as valid both in
// the data block and in the settings, and it is logged.
void DeviceManager::initSegmentControlLocked() {
    const uint8_t enabled =
        !data_.inputMeters.valid(kInputSecondLine) && !data_.inputMeters.valid(kInputSecondLineOther) ? 1 : 0;
    data_.loadSegmentControl = {1, enabled};
    settings_.UpdateServiceConfig([enabled](common::ServiceConfigRecord& r) {
        r.segmentControlValid = 1;
        r.segmentControlEnabled = enabled;
    });
    appendLogManager(enabled);
}

// wentOff is true only for a change from enabled to disabled. In that case resetChannelFiles runs
// after the lock is released.
UpsResult DeviceManager::SetSegmentControl(uint8_t valid, uint8_t enabled) {
    bool wentOff = false;
    uint8_t written = common::kFileOk;
    {
        std::lock_guard<std::mutex> lock(upsMutex_);
        wentOff = data_.loadSegmentControl[1] == 1 && enabled == 0;
        data_.loadSegmentControl = {valid, enabled};
        written = settings_.UpdateServiceConfig([valid, enabled](common::ServiceConfigRecord& r) {
            r.segmentControlValid = valid;
            r.segmentControlEnabled = enabled;
        });
        publishLocked();
    }
    if (wentOff && hooks_.resetChannelFiles) hooks_.resetChannelFiles();
    appendLogManager(enabled);
    // NotStored when the settings could not be written, though the new values are already in
    // memory and published.
    return written == common::kFileOk ? ups_result::Done : ups_result::NotStored;
}

// Read from the snapshot, so it never waits for the UPS lock.
std::array<uint8_t, 2> DeviceManager::segmentControl() const {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    return snapshot_.loadSegmentControl;
}

// Reads data_ directly, so callers hold upsMutex_.
bool DeviceManager::segmentControlEnabled() const { return data_.loadSegmentControl[1] == 1; }

// Only the UPS-code and XCP drivers restore segments; the driver's result is not kept.
void DeviceManager::restoreSegmentsLocked() {
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    const bool served = kind == DriverKind::UpsCode || isXcpKind(kind);
    if (driver != nullptr && served) driver->RestoreSegments();
}

UpsResult DeviceManager::UpsRestoreSegments() {
    std::lock_guard<std::mutex> lock(upsMutex_);
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    // Answers Done without any action when there is no driver or the kind does not restore
    // segments.
    if (driver == nullptr || !(kind == DriverKind::UpsCode || isXcpKind(kind))) return ups_result::Done;
    const UpsResult r = driver->RestoreSegments();
    publishLocked();
    return r;
}

UpsResult DeviceManager::UpsGetRestartDelay(uint16_t segment, uint16_t& delay) {
    std::lock_guard<std::mutex> lock(upsMutex_);
    return GetRestartDelayLocked(segment, delay);
}

UpsResult DeviceManager::UpsSetRestartDelay(uint16_t segment, uint16_t delay) {
    std::lock_guard<std::mutex> lock(upsMutex_);
    return SetRestartDelayLocked(segment, delay);
}

UpsResult DeviceManager::GetRestartDelayLocked(uint16_t segment, uint16_t& delay) {
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    // NotSupported for no driver, for contact closure and for any kind other than UPS code and
    // XCP.
    if (driver == nullptr || !(kind == DriverKind::UpsCode || isXcpKind(kind))) return ups_result::NotSupported;
    return driver->GetRestartDelay(segment, delay);
}

UpsResult DeviceManager::SetRestartDelayLocked(uint16_t segment, uint16_t delay) {
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    if (driver == nullptr || !(kind == DriverKind::UpsCode || isXcpKind(kind))) return ups_result::NotSupported;
    return driver->SetRestartDelay(segment, delay);
}

// Same choice as activeDriver, with upsMutex_ already held by the caller.
DriverKind DeviceManager::activeDriverLocked() const {
    const auto config = settings_.config();
    return ChooseDriver(config.upsClass, config.portType, data_.legacyProtocolFlag);
}

void DeviceManager::ContactSendShutdownSignal() {
    std::lock_guard<std::mutex> lock(upsMutex_);
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    // Ignored for any kind other than contact closure.
    if (kind != DriverKind::Contact) return;
    if (auto* contact = dynamic_cast<comm::Contact*>(driver)) contact->SendShutdownSignal();
}

bool DeviceManager::ContactPollLines() {
    // false tells the caller this is not a contact closure UPS. true is returned even when no
    // contact driver is set.
    if (!contactClosure()) return false;
    std::lock_guard<std::mutex> lock(upsMutex_);
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    if (auto* contact = kind == DriverKind::Contact ? dynamic_cast<comm::Contact*>(driver) : nullptr) {
        contact->PollLines();
        publishLocked();
    }
    return true;
}

UpsResult DeviceManager::UpsGetInfo(comm::UpsInfoRecord& info) {
    info.clear();
    const auto names = settings_.productModel();
    if (names.modelName[0] != '\0') {
        // The model text: its first 20 characters and the 21st byte as it stands.
        info.setU8(comm::UpsInfoRecord::kModelValid, 1);
        for (size_t i = 0; i < names.modelName.size() && i < comm::UpsInfoRecord::kSerialValid - 1; ++i) {
            info.setU8(comm::UpsInfoRecord::kModel + i, static_cast<uint8_t>(names.modelName[i]));
        }
    }
    // The identity is asked on the network thread: while a driver operation
    // holds the UPS, the identity of the last answer serves. Before any was
    // read the operation under way is waited for a while; a UPS still busy
    // then is answered busy, never success with an empty identity.
    std::unique_lock<std::mutex> lock(upsMutex_, std::try_to_lock);
    // Retries the lock every kBriefLockStepMs. Each round first serves the cached identity when
    // one is known, and the loop answers Busy once kIdentityWaitMs have passed.
    for (int64_t waited = 0; !lock.owns_lock(); waited += kBriefLockStepMs) {
        {
            std::lock_guard<std::mutex> snapshot(snapshotMutex_);
            if (snapshot_.infoKnown) {
                info = snapshot_.info;
                return ups_result::Done;
            }
        }
        if (waited >= kIdentityWaitMs) return ups_result::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBriefLockStepMs));
        lock.try_lock();
    }
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    // The driver fills the record on top of the model name taken from the settings.
    if (driver != nullptr) driver->GetUpsInfo(info);
    const bool nothingKnown = info.u8(comm::UpsInfoRecord::kModelValid) == 0 &&
                              info.u8(comm::UpsInfoRecord::kSerialValid) == 0 &&
                              info.u8(comm::UpsInfoRecord::kPartValid) == 0 &&
                              info.u8(comm::UpsInfoRecord::kIdentityValid) == 0;
    // A UPS that has not answered since the start is still being connected.
    if (nothingKnown && commState() == comm_state::kUnknown) return ups_result::Busy;
    if (info.u8(comm::UpsInfoRecord::kSerialValid) != 0) {
        // A valid serial becomes the identity text published in the snapshot.
        data_.upsIdentityText = info.text(comm::UpsInfoRecord::kSerial, comm::UpsInfoRecord::kSerialWidth);
    }
    publishLocked();
    std::lock_guard<std::mutex> snapshot(snapshotMutex_);
    // Cached after publishing, so later calls made while the UPS lock is held elsewhere answer
    // from this cache.
    snapshot_.info = info;
    snapshot_.infoKnown = true;
    return ups_result::Done;
}

UpsResult DeviceManager::UpsShutdown(uint8_t id, uint16_t segment, uint16_t value) {
    // NotSupported for contact closure. With segment control off the result stays Done, so the
    // event and the shutdownCarriedOut hook still run.
    if (contactClosure()) return ups_result::NotSupported;
    UpsResult result = ups_result::Done;
    {
        std::lock_guard<std::mutex> lock(upsMutex_);
        // Without segment control the service does not switch the UPS: the
        // command goes no further than the computers' shutdown below.
        if (segmentControlEnabled()) result = shutdownUpsLocked(id, segment, value);
    }
    if (result != ups_result::Done) {
        // On a failed UPS command only segmentCommandEnded is told; no shutdown time or event is
        // recorded.
        if (hooks_.segmentCommandEnded) hooks_.segmentCommandEnded(segment);
        return result;
    }
    lastShutdownCommand_.store(clock_.wallSeconds());
    raise(kEventShutdownCarriedOut);
    if (hooks_.shutdownCarriedOut) hooks_.shutdownCarriedOut(segment);
    return ups_result::Done;
}

// Id 29 takes the restart value in seconds, id 30 in minutes, and any other id gives no restart.
// With no driver the result is NotSupported.
UpsResult DeviceManager::shutdownUpsLocked(uint8_t id, uint16_t segment, uint16_t value) {
    constexpr uint8_t kShort = 29;
    constexpr uint8_t kLong = 30;
    const uint32_t offSeconds = hooks_.segmentOffDelay ? hooks_.segmentOffDelay(segment) : 0;
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    UpsResult result = ups_result::NotSupported;
    if (driver != nullptr && isXcpKind(kind)) {
        // XCP drivers take minutes, rounded up: a 90 s off delay with id 29 and value 30 gives off
        // 2 and restart 1.
        const uint16_t restart = id == kShort ? minutesUp(value) : id == kLong ? value : 0;
        result = driver->ShutdownUps(segment, minutesUp(offSeconds), restart);
    } else if (driver != nullptr) {
        // Other drivers take seconds capped at 0xFFFF: id 30 with value 5 gives a restart of 300.
        const uint32_t restart = id == kShort ? value : id == kLong ? uint32_t{value} * 60 : 0;
        result = driver->ShutdownUps(segment, static_cast<uint16_t>(std::min<uint32_t>(offSeconds, 0xFFFF)),
                                     static_cast<uint16_t>(std::min<uint32_t>(restart, 0xFFFF)));
    }
    publishLocked();
    return result;
}

UpsResult DeviceManager::UpsCancelShutdown(uint16_t segment) {
    std::lock_guard<std::mutex> lock(upsMutex_);
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    if (kind == DriverKind::Contact) return ups_result::NotSupported;
    // No kind configured answers Done; a configured kind without a driver answers NotSupported.
    if (driver == nullptr) return kind == DriverKind::None ? ups_result::Done : ups_result::NotSupported;
    const UpsResult r = driver->CancelShutdown(segment);
    publishLocked();
    return r;
}

// Refused while segment control is off. The result goes through pollResult just as a poll's result
// does.
UpsResult DeviceManager::UpsShutdownLoad(uint16_t segment, uint16_t seconds) {
    std::lock_guard<std::mutex> lock(upsMutex_);
    if (!segmentControlEnabled()) return ups_result::Refused;
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    const UpsResult r = driver != nullptr ? driver->ShutdownLoad(segment, seconds) : ups_result::NotSupported;
    if (hooks_.pollResult) hooks_.pollResult(r, data_);
    publishLocked();
    return r;
}

UpsResult DeviceManager::UpsSwitchSegment(const comm::UpsSegmentSwitch& request) {
    std::lock_guard<std::mutex> lock(upsMutex_);
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    // No kind configured, or contact closure, answers Done without any action.
    if (kind == DriverKind::None || kind == DriverKind::Contact) return ups_result::Done;
    if (driver == nullptr) return ups_result::NotSupported;
    const UpsResult r = driver->SwitchSegment(request);
    publishLocked();
    return r;
}

// Contact closure and a missing driver answer NotSupported. The settings are read before and after
// the start, so the stamped test time can be compared.
UpsResult DeviceManager::startTest(bool system) {
    bool newTest = false;
    UpsResult r = ups_result::NotSupported;
    {
        std::lock_guard<std::mutex> lock(upsMutex_);
        DriverKind kind = DriverKind::None;
        comm::UpsDriver* driver = driverLocked(kind);
        if (driver == nullptr || kind == DriverKind::Contact) return ups_result::NotSupported;
        const auto before = settings_.config();
        r = system ? driver->StartSystemTest() : driver->StartBatteryTest();
        const auto after = settings_.config();
        const uint32_t was = system ? before.lastSystemTestTime : before.lastBatteryTestTime;
        const uint32_t now = system ? after.lastSystemTestTime : after.lastBatteryTestTime;
        // The driver stamps the settings when it started a new test.
        if (r == ups_result::Done && now != was) {
            status_mark::Set(data_.workingStatus, status_mark::kLastTest, false, now);
            newTest = true;
        }
        publishLocked();
    }
    // Raised after the lock is released, like the other events here.
    if (newTest) raise(kEventTest);
    return r;
}

UpsResult DeviceManager::UpsStartSystemTest() { return startTest(true); }

UpsResult DeviceManager::UpsStartBatteryTest() { return startTest(false); }

UpsResult DeviceManager::UpsGetSystemTestResult(comm::UpsTestResultRecord& result) {
    std::lock_guard<std::mutex> lock(upsMutex_);
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    if (driver == nullptr || kind == DriverKind::Contact) return ups_result::NotSupported;
    const UpsResult r = driver->GetSystemTestResult(result);
    publishLocked();
    return r;
}

UpsResult DeviceManager::UpsGetBatteryTestResult(comm::UpsTestResultRecord& result) {
    std::lock_guard<std::mutex> lock(upsMutex_);
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    if (driver == nullptr || kind == DriverKind::Contact) return ups_result::NotSupported;
    const UpsResult r = driver->GetBatteryTestResult(&result);
    publishLocked();
    return r;
}

void DeviceManager::ClearDataLocked() {
    const auto config = settings_.config();
    DriverKind kind = ChooseDriver(config.upsClass, config.portType, data_.legacyProtocolFlag);
    // Class 5 clears through the XCP driver whichever XCP driver serves it.
    if (config.upsClass == kXcpClass || config.portType == kManagerPortNetworkCard) kind = DriverKind::XcpUps;
    // Any other kind, contact closure included, clears nothing.
    if (kind != DriverKind::UpsCode && kind != DriverKind::XcpUps) return;
    if (comm::UpsDriver* driver = driverOf(kind)) driver->ClearData();
}

void DeviceManager::UpsClearData() {
    std::lock_guard<std::mutex> lock(upsMutex_);
    ClearDataLocked();
    publishLocked();
}

bool DeviceManager::UpsCheckLink() {
    // Never waits: a busy UPS lock reads as no link.
    std::unique_lock<std::mutex> lock(upsMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    if (driver == nullptr || kind == DriverKind::None || kind == DriverKind::Contact) return false;
    return driver->CheckLink();
}

UpsResult DeviceManager::UpsHornStatus(uint8_t (&data)[2]) {
    std::lock_guard<std::mutex> lock(upsMutex_);
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    if (kind == DriverKind::None) return ups_result::Done;
    // Only the XCP driver answers here, not the legacy one. The low byte of its result becomes the
    // UpsResult.
    if (kind != DriverKind::XcpUps || driver == nullptr) return ups_result::NotSupported;
    return static_cast<UpsResult>(driver->HornStatus(data) & 0xFF);
}

UpsResult DeviceManager::UpsCodeRequest(uint8_t id, const std::function<UpsResult(comm::UpsCode&)>& call) {
    std::lock_guard<std::mutex> lock(upsMutex_);
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    auto* upsCode = kind == DriverKind::UpsCode ? dynamic_cast<comm::UpsCode*>(driver) : nullptr;
    if (upsCode == nullptr) {
        // With no kind configured, request 68 answers Done and every other request NotSupported.
        return kind == DriverKind::None && id == kRequestBinaryCommand ? ups_result::Done : ups_result::NotSupported;
    }
    const UpsResult r = call(*upsCode);
    publishLocked();
    return r;
}

comm::OwnPort DeviceManager::PortStateLocked() {
    DriverKind kind = DriverKind::None;
    const comm::UpsDriver* driver = driverLocked(kind);
    // Reports NotOwned when no driver is set.
    return driver != nullptr ? driver->PortState() : comm::OwnPort::NotOwned;
}

void DeviceManager::ReconnectXcpDriver() {
    std::lock_guard<std::mutex> lock(upsMutex_);
    DriverKind kind = DriverKind::None;
    comm::UpsDriver* driver = driverLocked(kind);
    // Only the XCP driver holds a link to open again; another driver's
    // port is left alone.
    if (kind != DriverKind::XcpUps || driver == nullptr) return;
    driver->Disconnect();
    driver->Connect();
    publishLocked();
}

UpsResult DeviceManager::UpsMailCommand(uint8_t subcommand, std::string& path) {
    path.clear();
    {
        std::lock_guard<std::mutex> lock(upsMutex_);
        DriverKind kind = DriverKind::None;
        comm::UpsDriver* driver = driverLocked(kind);
        // The first check refuses before any event is raised. The start event then goes out
        // without the lock.
        if (kind != DriverKind::XcpUps || driver == nullptr || subcommand > kHighestMailCommand) {
            return ups_result::Refused;
        }
    }
    raise(kEventMailCommand, subcommand);
    // Removes any old dump file and returns its full path under P3Data.
    const auto dump = [&](const char* file) {
        const std::string full = paths_.p3Data() + "/" + file;
        common::RemoveFile(full);
        return full;
    };
    UpsResult result = ups_result::Done;
    int writer = -1;
    {
        std::lock_guard<std::mutex> lock(upsMutex_);
        DriverKind kind = DriverKind::None;
        comm::UpsDriver* driver = driverLocked(kind);
        if (kind != DriverKind::XcpUps || driver == nullptr) {
            result = ups_result::Refused;  // the settings changed meanwhile
            // 0xFF makes the switch below do nothing and the done event report 0.
            subcommand = 0xFF;
        }
        // 0 and 1 do nothing and answer Done. 2 and 8 return their path whatever the dump did. 3
        // and 4 start a test and leave the result dump to a writer thread. 9 and 10 return their
        // path only when the dump succeeded.
        switch (subcommand) {
            case 0:
            case 1:
            case 0xFF:
                break;
            case 2:
                path = dump(kStatusDump);
                driver->WriteStatusDump();
                break;
            case 3:
                path = dump(kSystemTestDump);
                result = driver->Pop3SystemTest();
                writer = 0;
                break;
            case 4:
                path = dump(kBatteryTestDump);
                result = driver->Pop3BatteryTest();
                writer = 1;
                break;
            case 5:
                result = driver->Pop3Alert24();
                break;
            case 8:
                path = dump(kBlockDump);
                driver->WriteBlockDump();
                break;
            case 9:
            case 10: {
                const std::string full = dump(subcommand == 9 ? kMimicDump : kBatteryHistoryDump);
                result = subcommand == 9 ? driver->WriteHmimicDump() : driver->WriteHbatteryDump();
                if (result == ups_result::Done) path = full;
                break;
            }
            default:  // 6, 7, 11
                result = ups_result::Refused;
                break;
        }
        publishLocked();
    }
    // The writer is started after the lock is released, because its thread takes upsMutex_ itself.
    if (writer >= 0) startDumpWriter(writer);
    // The done event carries the subcommand and 1 on success, 0 on failure.
    raise(kEventMailCommandDone, static_cast<int16_t>(subcommand == 0xFF ? 0 : subcommand),
          result == ups_result::Done ? 1 : 0);
    return result;
}

// Kind 0 is the system test and 1 the battery test. A new writer is not started while one of its
// kind runs or once the stop is set. A finished earlier thread is joined before its handle is
// reused.
void DeviceManager::startDumpWriter(int kind) {
    std::lock_guard<std::mutex> lock(dumpMutex_);
    auto& running = dumpRunning_[static_cast<size_t>(kind)];
    if (running.load() || dumpStop_.isSet()) return;  // one of its kind at a time
    auto& thread = dumpWriters_[static_cast<size_t>(kind)];
    if (thread.joinable()) thread.join();
    running.store(true);
    thread = std::thread([this, kind] {
        // The test needs its minute before its result is worth writing.
        if (!dumpStop_.wait(clock_, kDumpWaitMs)) WriteTestResultDump(kind);
        dumpRunning_[static_cast<size_t>(kind)].store(false);
    });
}

// Reads the block under the lock and writes the file outside it. It gives up without writing when
// the XCP driver is no longer active or the read fails.
void DeviceManager::WriteTestResultDump(int kind) {
    const bool system = kind == 0;
    std::vector<uint8_t> block;
    UpsResult r = ups_result::NoConnection;
    {
        std::lock_guard<std::mutex> lock(upsMutex_);
        DriverKind active = DriverKind::None;
        comm::UpsDriver* driver = driverLocked(active);
        if (active != DriverKind::XcpUps || driver == nullptr) return;
        r = driver->ReadBlock(system ? '?' : ';', system ? 15 : 11, settings_.config().retries & 0xFF, block);
    }
    if (r != ups_result::Done) return;
    const char* tag = system ? "STEST" : "BTEST";
    // The hex block sits between STEST or BTEST tags and is appended to the dump file that
    // UpsMailCommand emptied.
    const std::string text = std::string("<") + tag + ">\n" + comm::FormatHexBlock(block.data(), block.size()) + "</" +
                             tag + ">\n\n";
    const std::string file = paths_.p3Data() + "/" + (system ? kSystemTestDump : kBatteryTestDump);
    common::WriteRecordFile(file, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0,
                            common::SeekOrigin::End, 1, text.size());
}

void DeviceManager::StopDumpWriters() {
    std::lock_guard<std::mutex> lock(dumpMutex_);
    // Set under dumpMutex_, so no writer can start after it; a writer still waiting wakes and
    // writes nothing.
    dumpStop_.set();
    for (auto& thread : dumpWriters_) {
        if (thread.joinable()) thread.join();
    }
}

void DeviceManager::RemoveDrivers() {
    // The threads are stopped before any driver is destroyed, because both use the drivers.
    StopPollThread();
    StopDumpWriters();
    std::lock_guard<std::mutex> lock(upsMutex_);
    // Later kinds go first: the legacy XCP driver refers to the XCP driver.
    xcpUps_ = nullptr;
    for (auto it = drivers_.rbegin(); it != drivers_.rend(); ++it) it->reset();
}

UpsSnapshot DeviceManager::snapshot() const {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    return snapshot_;
}

std::array<uint8_t, kStatusRecordSize> DeviceManager::reportedStatus() const {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    return snapshot_.reportedStatus.bytes();
}

std::array<uint8_t, kMeterRecordSize> DeviceManager::meters(uint8_t requestId) const {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    switch (requestId) {
        // Request 4 returns output, 5 input, and any other id battery.
        case 4: return snapshot_.output.bytes();
        case 5: return snapshot_.input.bytes();
        default: return snapshot_.battery.bytes();
    }
}

std::array<int32_t, 3> DeviceManager::phaseLoadPercent() const {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    return snapshot_.phaseLoadPercent;
}

}  // namespace service
