/*
 * Models the UPS reached through the channel: its load segments, read from the service's channel
 * information; its identity record; and the notifications raised from polled records. The segment
 * list and the identity are read lazily, and read again while stale or after the communication
 * settings change. Callback turns each polled record into at most one notification for the
 * registered function. It uses process-wide atomic flags, shared by every QVUPS, to track which
 * meter records have failed and which notice went out last. ConsumerCallback is the polling
 * thread's entry point.
 */
#include "core/objects/ups.h"

namespace core {

namespace msg = protocol::msg;

// These are static, so every instance shares one value; the constructor and destructor reset them.
std::atomic<bool> QVUPS::m_CommSettingsChanged{false};
std::atomic<bool> QVUPS::m_UpdateNumLoadSegments{false};
std::atomic<bool> QVUPS::m_bUPSInfoValid{false};
std::atomic<int> QVUPS::m_nUPSStatusFlags{0};
std::atomic<unsigned> QVUPS::m_prevChange{QVUPS::NOTIFY_NONE};

namespace {

constexpr int32_t kNoAnswer = 12;     // request status: no answer in time
constexpr int32_t kUpsLost = 7;       // result: the service lost the UPS
constexpr int32_t kUpsNotServed = 1;     // result: the service does not serve it
constexpr size_t kMaxSegments = 64;

// Model names of the maker group's brands, compared whole.
const std::vector<std::string> kHalvernModels = {"Tessaline HALVERN", "HALVERN"};
// Matches are exact and case-sensitive, so "Smart-UPS 1500" is not in this list.
const std::vector<std::string> kOtherMakerModels = {"Smart-UPS", "Matrix", "Symmetra", "Silcon"};
const std::vector<std::string> kKvrModels = {"KVR 700", "KVR 1000", "KVR 1500"};
const std::vector<std::string> kKvrUpsModels = {"KVR 700",  "KVR 1000", "KVR 1500", "KVR 2000", "KVR 3000",
                                                "KVR 4000", "KVR 5000", "KVR 6000", "KVR 10000"};

}  // namespace

QVUPSLoad* QVLoadSegment::getLoad(size_t index) const {
    if (index >= loads_.size()) throw ExceptionInvalidArgument();
    return loads_[index];
}

// Hands the pointer back and drops it from the segment; nothing is deleted here.
QVUPSLoad* QVLoadSegment::removeLoad(size_t index) {
    if (index >= loads_.size()) throw ExceptionInvalidArgument();
    QVUPSLoad* load = loads_[index];
    loads_.erase(loads_.begin() + static_cast<long>(index));
    return load;
}

QVUPS::QVUPS(SafeCommunication* channel, NotificationCallback callback, void* userData)
    : QVFeatureComponent(channel),
      meters_(std::make_unique<QVMetersAndStatus>(channel)),
      eventLog_(std::make_unique<QVEventLog>(channel)),
      batteryLog_(std::make_unique<QVBatteryLog>(channel)),
      retainLogs_(std::make_unique<QVTimeToRetainLogs>(channel)),
      meterLog_(std::make_unique<QVMeterLog>(channel)),
      commSetting_(std::make_unique<QVCommSetting>(channel)),
      commParams_(std::make_unique<QVUPSCommParams>(channel)),
      callback_(callback),
      userData_(userData) {
    // The segments are read at construction, so the channel must already answer. A failed read
    // leaves the list empty and stale until a getter retries.
    ReadLoadSegments();
    m_CommSettingsChanged.store(false);
    m_UpdateNumLoadSegments.store(false);
    m_nUPSStatusFlags.store(0);
}

QVUPS::~QVUPS() {
    m_CommSettingsChanged.store(false);
    m_UpdateNumLoadSegments.store(false);
}

void QVUPS::ReadLoadSegments() {
    NIDIChannelInfo request;
    request.ConstructGetMsg();
    requireChannel().SendAndGetMessage(request, true);
    // The result code is checked directly instead of being thrown, so a refusal only marks the
    // list stale.
    loadSegmentsStale_ = request.GetResultCode() != 0;
    if (loadSegmentsStale_) return;
    const NIDIChannelInfoDataType segments = request.GetData();
    // Adds one empty segment for each nonzero flag among the 64 channels. Segments are appended,
    // so a reread must clear the list first, as reInitLoadSegments does.
    for (size_t i = 0; i < kMaxSegments; ++i) {
        if (segments.ChannelPresent[i] != 0) loadSegments_.push_back(std::make_shared<QVLoadSegment>());
    }
}

void QVUPS::RereadWhileStale() {
    if (loadSegmentsStale_) reInitLoadSegments();
}

void QVUPS::reInitLoadSegments() {
    loadSegments_.clear();
    ReadLoadSegments();
}

uint16_t QVUPS::getNumLoadSegments() {
    RereadWhileStale();
    return static_cast<uint16_t>(loadSegments_.size());
}

uint16_t QVUPS::getNumLoadSegmentsOnly() {
    const uint16_t count = getNumLoadSegments();
    // Returns one less than the segment count, keeping 0 at 0: 3 segments give 2.
    return count == 0 ? 0 : static_cast<uint16_t>(count - 1);
}

QVLoadSegment* QVUPS::getLoadSegment(uint16_t index) {
    RereadWhileStale();
    return index < loadSegments_.size() ? loadSegments_[index].get() : nullptr;
}

std::weak_ptr<QVLoadSegment> QVUPS::shareLoadSegment(uint16_t index) {
    RereadWhileStale();
    // The weak pointer expires once a reread clears the list, unless another owner still shares
    // the segment.
    if (index >= loadSegments_.size()) return {};
    return loadSegments_[index];
}

void QVUPS::ReadIdentity() {
    // The identity comes from the cache unless the settings have changed or the last read failed.
    if (upsInfo_ && !m_CommSettingsChanged.load() && m_bUPSInfoValid.load()) return;
    // The communication settings first: a new UPS may sit behind new ones.
    commSetting_->refresh();

    upsInfo_ = std::make_unique<NIDIUPSInfo>();
    upsInfo_->ConstructGetMsg();
    try {
        requireChannel().SendAndGetMessage(*upsInfo_, true);
        m_bUPSInfoValid.store(true);
    } catch (const ExceptionCommunicationsError&) {
        // The record is replaced by an unanswered one, so the getters return its fields and the
        // next call tries again. Other exception types propagate.
        upsInfo_ = std::make_unique<NIDIUPSInfo>();
        m_bUPSInfoValid.store(false);
    }
    // Cleared even after a failure; m_bUPSInfoValid alone makes the next call retry.
    m_CommSettingsChanged.store(false);
}

std::string QVUPS::getModelName() {
    ReadIdentity();
    return AnsiToUnicode(upsInfo_->GetData().ModelNameString.str());
}

std::string QVUPS::getSerialNumber() {
    ReadIdentity();
    return AnsiToUnicode(upsInfo_->GetData().SerialNumberString.str());
}

std::string QVUPS::getModelNumber() const {
    // Never reads the UPS; returns an empty string until ReadIdentity has run once.
    return upsInfo_ ? AnsiToUnicode(upsInfo_->GetData().PartNumberString.str()) : std::string();
}

std::string QVUPS::getFirmwareVersion() const {
    return upsInfo_ ? AnsiToUnicode(upsInfo_->GetData().RevisionString.str()) : std::string();
}

bool QVUPS::ModelIn(const std::string& model, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (model == name) return true;
    }
    return false;
}

bool QVUPS::IsHalvernUPS() { return ModelIn(getModelName(), kHalvernModels); }
bool QVUPS::IsAPC() { return IsAPCModel(getModelName()); }
bool QVUPS::IsKVR() { return IsKVRModel(getModelName()); }
bool QVUPS::IsAPCModel(const std::string& model) { return ModelIn(model, kOtherMakerModels); }
bool QVUPS::IsKVRModel(const std::string& model) { return ModelIn(model, kKvrModels); }
bool QVUPS::IsKVRUPS() { return ModelIn(getModelName(), kKvrUpsModels); }

int QVUPS::getUPSProtocol() const { return commSetting_->GetAdvancedCommPortData().upsClass; }

int QVUPS::PhasesOf(int count, QVMeter (QVMetersAndStatus::*meter)(uint16_t) const) const {
    if (count == 0) return -1;
    // Indices at or beyond count count as invalid and are never read. Phase one needs meter 3 or
    // 6, and each further phase needs 4 or 7, then 5 or 8. With 9 meters where 3 and 4 are valid,
    // the result is 2; with neither 3 nor 6 valid, it is -1.
    auto valid = [&](uint16_t k) { return k < count && (meters_.get()->*meter)(k).isValid() != 0; };
    if (!valid(3) && !valid(6)) return -1;
    int phases = 1;
    if (valid(4) || valid(7)) ++phases;
    if (valid(5) || valid(8)) ++phases;
    return phases;
}

int QVUPS::getNumberOfPhases() const {
    return PhasesOf(meters_->getNumOutputMeters(), &QVMetersAndStatus::getOutputMeter);
}

int QVUPS::getNumberOfInputPhases() const {
    return PhasesOf(meters_->getNumInputMeters(), &QVMetersAndStatus::getInputMeter);
}

void QVUPS::ResetUPSPollingData() { requireChannel().ResetPollingData(); }

void QVUPS::Callback(CPollingData* data) {
    if (data == nullptr) return;
    const int32_t id = data->GetMsgID();
    const int32_t status = data->GetStatus();
    // A failed status record arrives zeroed and clears the entries.
    if (status == 0 || (id == msg::UPSStatus && status != kUpsNotServed)) meters_->refresh(data);
    if (callback_ == nullptr) return;

    unsigned code = NOTIFY_NONE;
    if (status != 0) {
        if (status == kNoAnswer || status == kUpsLost) {
            int flag = 0;
            if (id == msg::OutputData) flag = kOutputFailed;
            if (id == msg::InputData) flag = kInputFailed;
            if (id == msg::BatteryData) flag = kBatteryFailed;
            // fetch_or returns the old flags, so the new flag is ORed in again to get the combined
            // value. A record with another id adds nothing.
            const int flags = m_nUPSStatusFlags.fetch_or(flag) | flag;
            // Comm lost fires when the combined flags equal kAllMetersFailed or the service lost
            // the UPS. The flags are then forced to all-failed, and only successes of each meter
            // kind clear them again.
            if (flags == kAllMetersFailed || status == kUpsLost) {
                code = NOTIFY_COMM_LOST;
                m_nUPSStatusFlags.store(kAllMetersFailed);
            }
        }
        // A load percent record without an answer overrides any comm lost code chosen above.
        if (status == kNoAnswer && id == msg::UPSLoadPercent) code = NOTIFY_CONTROLLER_LOST;
    } else {
        switch (id) {
        case msg::UPSStatus:
            code = NOTIFY_UPS_STATUS;
            break;
        case msg::OutputData:
            code = NOTIFY_OUTPUT_DATA;
            m_nUPSStatusFlags.fetch_and(~kOutputFailed);
            break;
        case msg::InputData:
            code = NOTIFY_INPUT_DATA;
            m_nUPSStatusFlags.fetch_and(~kInputFailed);
            break;
        case msg::BatteryData:
            code = NOTIFY_BATTERY_DATA;
            m_nUPSStatusFlags.fetch_and(~kBatteryFailed);
            break;
        case msg::UPSLoadPercent:
            // Suppressed while every meter kind still counts as failed.
            if (m_nUPSStatusFlags.load() != kAllMetersFailed) code = NOTIFY_LOAD_PERCENT;
            break;
        default:
            // An unknown id throws here, and ConsumerCallback swallows the exception.
            throw ExceptionInvalidNotification();
        }
    }
    // A lost controller is not followed by a lost communication.
    if (code == NOTIFY_COMM_LOST && m_prevChange.load() == NOTIFY_CONTROLLER_LOST) code = NOTIFY_NONE;
    if (code != NOTIFY_NONE) {
        // Only delivered codes are remembered, so a suppressed comm lost leaves controller lost as
        // the previous change.
        m_prevChange.store(code);
        callback_(userData_, code, 0);
    }
}

void QVUPS::ConsumerCallback(void* self, CPollingData* data) {
    try {
        // self must be the QVUPS that was registered with the consumer. Only core Exception types
        // are caught; any other exception still propagates.
        static_cast<QVUPS*>(self)->Callback(data);
    } catch (const Exception&) {
        // An odd record must not end the consumer thread, nor the process.
    }
}

}  // namespace core
