#pragma once
// What the setting components share: a get or a set through the channel
// with polling held for the call, a set the service refuses reported as
// ExceptionRefused (with the service's result), and the two
// ways a component commits: in a transaction the caller opened, or in one
// of its own around a single set.

#include <functional>

#include "core/objects/feature_component.h"
#include "core/client/nidi_base.h"

namespace core {

class QVSettingComponent : public QVFeatureComponent {
public:
    using QVFeatureComponent::QVFeatureComponent;
    ~QVSettingComponent() override;

protected:
    // The get request of record, answered; to address when not null.
    void SendGet(NIDIBase& record, const char* address = nullptr);
    // The set request of record; ExceptionRefused when the service answers
    // with a result other than 0.
    void SendSet(NIDIBase& record, const char* address = nullptr);
    // A request record has built already; to address when not null.
    void Send(NIDIBase& record, const char* address = nullptr);

    // Opens a transaction of its own (ExceptionInvalidOperation when one is
    // open), runs send, and closes it again whether send succeeded or threw.
    void CommitOwnTransaction(const std::function<void()>& send);
    // Sends inside the caller's transaction and ends it, whether send
    // succeeded or threw (no rollback is needed after a failed commit): with
    // none open, ExceptionInvalidOperation and nothing is sent.
    void CommitInTransaction(const std::function<void()>& send);
};

}  // namespace core
