/*
 * Sends get and set records through the component's channel, either to a given address or to the
 * channel's default peer, and wraps a send in a transaction that is committed on both the normal
 * and the throwing path.
 */
#include "core/objects/setting_component.h"

namespace core {

QVSettingComponent::~QVSettingComponent() = default;

void QVSettingComponent::Send(NIDIBase& record, const char* address) {
    if (address != nullptr) {
        // The address is converted with UnicodeToAnsi before it goes to SendAndGetMessageTo.
        requireChannel().SendAndGetMessageTo(UnicodeToAnsi(address), record, true);
    } else {
        requireChannel().SendAndGetMessage(record, true);
    }
}

void QVSettingComponent::SendGet(NIDIBase& record, const char* address) {
    record.ConstructGetMsg();
    Send(record, address);
}

void QVSettingComponent::SendSet(NIDIBase& record, const char* address) {
    record.ConstructSetMsg();
    Send(record, address);
    ThrowIfRefused(record);
}

void QVSettingComponent::CommitOwnTransaction(const std::function<void()>& send) {
    QVFeatureComponent::beginTransaction();
    CommitInTransaction(send);
}

void QVSettingComponent::CommitInTransaction(const std::function<void()>& send) {
    if (!IsTransactionInProgress()) throw ExceptionInvalidOperation();
    try {
        send();
    } catch (...) {
        // Committing before the rethrow means a failed send never leaves the transaction open.
        QVFeatureComponent::commit();
        throw;
    }
    QVFeatureComponent::commit();
}

}  // namespace core
