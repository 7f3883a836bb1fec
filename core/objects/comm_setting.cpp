/*
 * Implements the port, detection, product and link-parameter components over a channel. In
 * QVCommSetting, pollingOn_ records whether polling still runs. While the component holds polling
 * suspended, its requests do not ask the channel to suspend it themselves, and the destructor
 * resumes it. Detection runs in two steps: PerformAutoDetect sends the start, and
 * GetAutoDetectResult asks for the outcome. QVUPSCommParams reads and sends a single record, and
 * commit sends it.
 */
#include "core/objects/comm_setting.h"

#include <algorithm>
#include <cstring>

namespace core {

QVCommSetting::QVCommSetting(SafeCommunication* channel) : QVSettingComponent(channel) {}

QVCommSetting::~QVCommSetting() {
    // Polling must not stay held by a component that is gone.
    if (pollingOn_ == 0 && channel() != nullptr) channel()->ResumePolling();
}

void QVCommSetting::refresh() {
    NIDIAdvancedCommPort port;
    port.ConstructGetMsg();
    requireChannel().SendAndGetMessage(port, SuspendForRequest());
    // A refusal carries no port data: the held settings stay.
    ThrowIfRefused(port);
    portRecord_ = port;
}

void QVCommSetting::beginTransaction() {
    // The refresh passed here is the transaction's opening read.
    beginTransactionWith([this] { refresh(); });
}

void QVCommSetting::commit() { QVFeatureComponent::commit(); }
void QVCommSetting::rollback() { QVFeatureComponent::rollback(); }

void QVCommSetting::SaveNewCommPortSetting(const NIDIAdvancedCommPortDataType& data) {
    NIDIAdvancedCommPort request;
    request.SetData(data);
    request.ConstructSetMsg();
    // One long attempt while polling runs; the channel's count while the
    // component holds polling (0 selects it).
    requireChannel().SendAndGetMessageTimed(request, kSaveTimeoutSeconds, SuspendForRequest() ? 1 : 0,
                                            SuspendForRequest());
    ThrowIfRefused(request);
}

void QVCommSetting::SuspendPolling() {
    // An early return when already held means a second call does not suspend the channel again;
    // ResumePolling mirrors this with the opposite test.
    if (pollingOn_ == 0) return;
    requireChannel().SuspendPolling();
    pollingOn_ = 0;
}

void QVCommSetting::ResumePolling() {
    if (pollingOn_ != 0) return;
    requireChannel().ResumePolling();
    pollingOn_ = 1;
}

void QVCommSetting::PerformAutoDetect(const NIDIAutoDetectedUPSType& data) {
    autoDetectRecord_.SetData(data);
    PerformAutoDetect();
}

void QVCommSetting::PerformAutoDetect() {
    autoDetectRecord_.ConstructSetMsg();
    // There is no refusal check, so the start's outcome is kept only as the record's result code.
    requireChannel().SendAndGetMessage(autoDetectRecord_, SuspendForRequest());
}

int QVCommSetting::GetAutoDetectResult() {
    // The request works on a copy, so a request that gets no answer leaves autoDetectRecord_
    // holding the last reply that did come.
    NIDIUPSAutoDetect request = autoDetectRecord_;
    request.ConstructGetMsg();
    try {
        requireChannel().SendAndGetMessage(request, SuspendForRequest());
    } catch (const ExceptionCommunicationsError& failure) {
        // The failure's status is returned instead of being rethrown.
        return failure.GetStatus();
    }
    autoDetectRecord_ = request;
    // A refused reply still counts as answered; its result code is then read through
    // GetAutoDetectResultErrorCode.
    return request_status::Answered;
}

void QVCommSetting::SendUPSProductData() {
    productRecord_.ConstructSetMsg();
    requireChannel().SendAndGetMessage(productRecord_, SuspendForRequest());
    // Unlike the detection start, a refused product send throws.
    ThrowIfRefused(productRecord_);
}

void QVCommSetting::SendUPSProductData(const ProductDataType& data) {
    productRecord_.SetData(data);
    SendUPSProductData();
}

std::string QVCommSetting::ConvertAnsiToUnicode(const char* text) {
    // A null text gives an empty string and is never passed on to AnsiToUnicode.
    return text != nullptr ? AnsiToUnicode(text) : std::string();
}

void QVCommSetting::ConvertUnicodeToAnsi(const char* text, char* field) {
    if (field == nullptr) return;
    // Clearing comes first, so a null text leaves 64 zero bytes. A converted text of 70 bytes
    // keeps only its first 64.
    std::memset(field, 0, kConvertField);
    if (text == nullptr) return;
    const std::string sent = UnicodeToAnsi(text);
    std::memcpy(field, sent.data(), std::min(sent.size(), kConvertField));
}

QVUPSCommParams::QVUPSCommParams(SafeCommunication* channel) : QVSettingComponent(channel) {}

QVUPSCommParams::~QVUPSCommParams() = default;

void QVUPSCommParams::refresh() { SendGet(record_); }

void QVUPSCommParams::beginTransaction() { refresh(); }

// Commit always lets the request suspend polling itself.
void QVUPSCommParams::commit() { SaveNewCommParamsData(true); }

void QVUPSCommParams::SaveNewCommParamsData(bool suspendPolling) {
    record_.ConstructSetMsg();
    requireChannel().SendAndGetMessage(record_, suspendPolling);
    ThrowIfRefused(record_);
}

}  // namespace core
