/*
 * Starts the UPS's system and battery tests, reads their results, and reads or sets the audible
 * alarm. One start record and one result record are reused on every call. Each public call picks a
 * message id and passes the address on to a shared helper, which sends the request and turns the
 * reply into a return value.
 */
#include "core/objects/diagnostics.h"

namespace core {

namespace msg = protocol::msg;

namespace {

// The result code the service uses to turn a start down; StartTest maps it to kTestRefused, 0 to
// kTestStarted, and any other code to kTestFailed.
constexpr int32_t kRefused = 3;

}  // namespace

QVDiagnostics::QVDiagnostics(SafeCommunication* channel) : QVSettingComponent(channel) {}
QVDiagnostics::~QVDiagnostics() = default;

int QVDiagnostics::StartTest(uint8_t id, const char* address) {
    // The test kind goes in as the current message id with no paired id, so one record serves both
    // kinds of start.
    startTestRecord_.SetMessageIDs(kNoMessageId, id);
    startTestRecord_.ConstructSetMsg();
    Send(startTestRecord_, address);
    switch (startTestRecord_.GetResultCode()) {
    case 0:
        return kTestStarted;
    case kRefused:
        return kTestRefused;
    default:
        return kTestFailed;
    }
}

int QVDiagnostics::StartSystemTest(const char* address) { return StartTest(msg::StartSelfTest, address); }
int QVDiagnostics::StartBatteryTest(const char* address) { return StartTest(msg::StartBatteryTest, address); }

int QVDiagnostics::GetTestResult(uint8_t id, const char* address) {
    // A copy takes the reply: a failed request keeps the blocks held.
    NIDITestResult request = testResultRecord_;
    request.SetCurrentMessageID(id);
    SendGet(request, address);
    testResultRecord_ = request;
    // A result code of 0 gives 1; any other code gives 0.
    return request.GetResultCode() == 0 ? 1 : 0;
}

int QVDiagnostics::GetSystemTestResult(const char* address) { return GetTestResult(msg::SelfTestResult, address); }
int QVDiagnostics::GetBatteryTestResult(const char* address) {
    return GetTestResult(msg::BatteryTestResult, address);
}

QVUPSHornStatus::QVUPSHornStatus(SafeCommunication* channel) : QVSettingComponent(channel) {}
QVUPSHornStatus::~QVUPSHornStatus() = default;

int QVUPSHornStatus::Exchange(bool set, const char* address) {
    NIDIUPSHornStatusDataType data{};
    if (set) data.state = {1, hornStatus_};
    hornRecord_.SetData(data);
    // Both directions send the two bytes: zeros ask, (1, state) sets.
    hornRecord_.ConstructSetMsg();
    Send(hornRecord_, address);
    return hornRecord_.GetResultCode();
}

QVUPSHornStatus::HornReading QVUPSHornStatus::ReadUPSHornStatus(const char* address) {
    HornReading reading;
    reading.result = Exchange(false, address);
    // The state is the second byte of the reply's pair and is read only after a result of 0;
    // otherwise it stays 0.
    if (reading.result == 0) reading.state = hornRecord_.GetData().state[1];
    return reading;
}

int QVUPSHornStatus::GetUPSHornStatus(const char* address) {
    const HornReading reading = ReadUPSHornStatus(address);
    // A nonzero result code wins here, so a result of 1 and a state of 1 look the same to the
    // caller; ReadUPSHornStatus keeps the two apart.
    return reading.result != 0 ? reading.result : reading.state;
}

int QVUPSHornStatus::SetUPSHornStatus(const char* address) { return Exchange(true, address); }

}  // namespace core
