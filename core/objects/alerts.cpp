/*
 * Holds the out-of-line members of the alert-editor classes. These are rebuilding a broadcast user
 * list from names, the two customized-alert constructors, and the creation of a fresh broadcast
 * action.
 */
#include "core/objects/alerts.h"

namespace core {

void QVBroadcastInfo::broadcastFromUserInfo(const std::vector<std::string>& names) {
    users_.clear();
    // Each user's index follows the order of names: {"a","b"} gives a at 0 and b at 1.
    for (size_t i = 0; i < names.size(); ++i) users_.emplace_back(names[i], static_cast<int>(i));
}

// A numberOfUsers of zero or less leaves the broadcast action off.
QVCustomizedAlert::QVCustomizedAlert(bool commandDefined, bool emailDefined, short numberOfUsers,
                                     short notificationDelay, std::string customName)
    : numberOfUsers_(numberOfUsers),
      customName_(std::move(customName)),
      notificationDelay_(notificationDelay),
      emailActionDefined_(emailDefined),
      broadcastActionDefined_(numberOfUsers > 0),
      commandActionDefined_(commandDefined) {}

// This form leaves the user count at 0 and the three action flags false.
QVCustomizedAlert::QVCustomizedAlert(QVEmailInfo email, std::shared_ptr<QVBroadcastInfo> broadcast,
                                     QVCommandInfo command, std::string customName, unsigned short notificationDelay)
    : emailInfo_(std::move(email)),
      broadcastInfo_(std::move(broadcast)),
      commandInfo_(std::move(command)),
      customName_(std::move(customName)),
      notificationDelay_(notificationDelay) {}

QVBroadcastInfo* QVCustomizedAlert::addNewBroadcastInfo() {
    // Replaces any held action; another alert that shares the old one keeps it.
    broadcastInfo_ = std::make_shared<QVBroadcastInfo>(alertNumber_);
    return broadcastInfo_.get();
}

}  // namespace core
