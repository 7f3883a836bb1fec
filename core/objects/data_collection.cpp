#include "core/objects/data_collection.h"

namespace core {

QVDumpLog::QVDumpLog(SafeCommunication* channel) : QVSettingComponent(channel) {}
QVDumpLog::~QVDumpLog() = default;

void QVDumpLog::loadDumpLogCfg() {
    NIDIDumpLogCfg request;
    SendGet(request);
    // A refused read carries no settings; the held ones stay.
    ThrowIfRefused(request);
    cfgRecord_ = request;
}

void QVDumpLog::commit() {
    CommitOwnTransaction([this] { SendSet(cfgRecord_); });
}

long QVDumpLog::FileSize(int interval, int days) const {
    if (interval == 0) return 0;
    const uint32_t product = static_cast<uint32_t>(days + 1) * cfgRecord_.GetData().replyConstant;
    return static_cast<long>(product / static_cast<uint32_t>(interval));
}

QVTimeToRetainLogs::QVTimeToRetainLogs(SafeCommunication* channel) : QVSettingComponent(channel) {}
QVTimeToRetainLogs::~QVTimeToRetainLogs() = default;

void QVTimeToRetainLogs::refresh() {
    SendGet(retainRecord_);
    // "Not stored" is a service that never kept periods: both read as 0.
    // Any other refusal carries no periods.
    if (retainRecord_.GetResultCode() != protocol::nidi_result::NotStored) ThrowIfRefused(retainRecord_);
    // The block carries the second period first.
    const uint32_t block = retainRecord_.GetData();
    secondRetainDays = static_cast<uint16_t>(block & 0xFFFF);
    firstRetainDays = static_cast<uint16_t>(block >> 16);
}

void QVTimeToRetainLogs::beginTransaction() {
    refresh();
    QVFeatureComponent::beginTransaction();
}

void QVTimeToRetainLogs::commit() {
    CommitInTransaction([this] {
        retainRecord_.SetData(static_cast<uint32_t>(secondRetainDays) | (static_cast<uint32_t>(firstRetainDays) << 16));
        SendSet(retainRecord_);
    });
}

}  // namespace core
