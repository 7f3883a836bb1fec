#include "core/objects/counters.h"

namespace core {

template <class Record>
void QVCounterBlock<Record>::Load(bool useClientIdle) {
    Record request;
    request.ConstructGetMsg();
    if (useClientIdle) {
        requireChannel().SendAndGetMessage(request, true);
    } else {
        // An idle callback of its own that never cancels: the engine waits
        // out each step for the reply, and the console's callback is not run.
        requireChannel().SendAndGetMessageTimed(request, 0, 0, true, [](int) { return true; });
    }
    record_ = request;
}

template class QVCounterBlock<NIDISMBAccumulators>;
template class QVCounterBlock<NIDIPowerAnomaliesData>;

QVAccumulators::~QVAccumulators() = default;
QVPowerAnomalies::~QVPowerAnomalies() = default;

QVBatteryReplaceDate::QVBatteryReplaceDate(SafeCommunication* channel) : QVSettingComponent(channel) {}
QVBatteryReplaceDate::~QVBatteryReplaceDate() = default;

void QVBatteryReplaceDate::loadDate() {
    SendGet(replaceDateRecord_);
    // A refused read carries no dates: taken as read, they would be zeros.
    ThrowIfRefused(replaceDateRecord_);
    const NIDIBatteryReplaceDateDataType dates = replaceDateRecord_.GetData();
    replaceDate_ = static_cast<int32_t>(dates.replaceDate);
    replaceWarningDate_ = static_cast<int32_t>(dates.warningDate);
}

void QVBatteryReplaceDate::beginTransaction() {
    loadDate();
    QVFeatureComponent::beginTransaction();
}

void QVBatteryReplaceDate::commit() {
    CommitInTransaction([this] {
        NIDIBatteryReplaceDateDataType dates;
        dates.replaceDate = static_cast<uint32_t>(replaceDate_);
        dates.warningDate = static_cast<uint32_t>(replaceWarningDate_);
        replaceDateRecord_.SetData(dates);
        SendSet(replaceDateRecord_);
    });
}

}  // namespace core
