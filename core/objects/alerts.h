#pragma once
// The alerts of a service as the console's alert editor sees them: one
// QVCustomizedAlert per alert with its e-mail, command and broadcast
// actions, and one QVAlertSeverity per alert. None of them talks to the
// service: the customized alert set fills them and reads them back.
//
// A broadcast action may be shared by several alerts (the editor copies one
// alert's users to another), so alerts hold it by shared_ptr; the raw
// pointer getters are views that live as long as an alert holds the action.

#include <memory>
#include <string>
#include <vector>

namespace core {

class QVEmailInfo {
public:
    QVEmailInfo() = default;
    QVEmailInfo(int alertNumber, std::string emailString)
        : alertNumber_(alertNumber), emailString_(std::move(emailString)) {}
    int getAlertNumber() const { return alertNumber_; }
    void setAlertNumber(int number) { alertNumber_ = number; }
    // The address list as the editor wrote it.
    const std::string& getEmailString() const { return emailString_; }
    void setEmailString(std::string text) { emailString_ = std::move(text); }

private:
    int alertNumber_ = 0;
    std::string emailString_;
};

class QVCommandInfo {
public:
    QVCommandInfo() = default;
    QVCommandInfo(int alertNumber, std::string command) : alertNumber_(alertNumber), command_(std::move(command)) {}
    int getAlertNumber() const { return alertNumber_; }
    void setAlertNumber(int number) { alertNumber_ = number; }
    const std::string& getCommand() const { return command_; }
    void setCommand(std::string command) { command_ = std::move(command); }

private:
    int alertNumber_ = 0;
    std::string command_;
};

class QVBroadcastUser {
public:
    QVBroadcastUser() = default;
    QVBroadcastUser(std::string userName, int userIndex) : userIndex_(userIndex), userName_(std::move(userName)) {}
    int getUserIndex() const { return userIndex_; }
    void setUserIndex(int index) { userIndex_ = index; }
    const std::string& getUserName() const { return userName_; }
    void setUserName(std::string name) { userName_ = std::move(name); }

private:
    int userIndex_ = 0;
    std::string userName_;
};

class QVBroadcastInfo {
public:
    QVBroadcastInfo() = default;
    explicit QVBroadcastInfo(int alertNumber) : alertNumber_(alertNumber) {}
    QVBroadcastInfo(int alertNumber, std::vector<QVBroadcastUser> users)
        : users_(std::move(users)), alertNumber_(alertNumber) {}

    // The user list itself; the caller may change it in place.
    std::vector<QVBroadcastUser>* getBroadcastUserVector() { return &users_; }
    std::vector<QVBroadcastUser>* getAllBroadcastUsers() { return &users_; }
    const std::vector<QVBroadcastUser>& users() const { return users_; }
    void setBroadcastUserVector(std::vector<QVBroadcastUser> users) { users_ = std::move(users); }
    void addBroadcastUser(QVBroadcastUser user) { users_.push_back(std::move(user)); }
    int getNumberOfUsers() const { return static_cast<int>(users_.size()); }
    // Replaces the users by these names; each user's index is its name's
    // position in the list.
    void broadcastFromUserInfo(const std::vector<std::string>& names);
    int getAlertNumber() const { return alertNumber_; }
    void setAlertNumber(int number) { alertNumber_ = number; }

private:
    std::vector<QVBroadcastUser> users_;
    int alertNumber_ = 0;
};

class QVCustomizedAlert {
public:
    QVCustomizedAlert() = default;
    // The set's load path: the broadcast action is on when there are users.
    QVCustomizedAlert(bool commandDefined, bool emailDefined, short numberOfUsers, short notificationDelay,
                      std::string customName);
    QVCustomizedAlert(QVEmailInfo email, std::shared_ptr<QVBroadcastInfo> broadcast, QVCommandInfo command,
                      std::string customName, unsigned short notificationDelay);

    int getAlertNumber() const { return alertNumber_; }
    void setAlertNumber(int number) { alertNumber_ = number; }
    int getNumberOfUsers() const { return numberOfUsers_; }
    void setNumberOfUsers(int count) { numberOfUsers_ = count; }
    bool isEmailActionDefined() const { return emailActionDefined_; }
    void setEmailActionDefined(bool on) { emailActionDefined_ = on; }
    bool isBroadcastActionDefined() const { return broadcastActionDefined_; }
    void setBroadcastActionDefined(bool on) { broadcastActionDefined_ = on; }
    bool isCommandActionDefined() const { return commandActionDefined_; }
    void setCommandActionDefined(bool on) { commandActionDefined_ = on; }
    QVEmailInfo getEmailInfo() const { return emailInfo_; }
    void setEmailInfo(QVEmailInfo info) { emailInfo_ = std::move(info); }
    QVCommandInfo getCommandInfo() const { return commandInfo_; }
    void setCommandInfo(QVCommandInfo info) { commandInfo_ = std::move(info); }
    // A view of the broadcast action (null when none).
    QVBroadcastInfo* getBroadcastInfo() const { return broadcastInfo_.get(); }
    const std::shared_ptr<QVBroadcastInfo>& getSharedBroadcastInfo() const { return broadcastInfo_; }
    void setBroadcastInfo(std::shared_ptr<QVBroadcastInfo> info) { broadcastInfo_ = std::move(info); }
    // A new empty broadcast action with this alert's number, now the alert's.
    QVBroadcastInfo* addNewBroadcastInfo();
    const std::string& getCustomName() const { return customName_; }
    void setCustomName(std::string name) { customName_ = std::move(name); }
    int getNotificationDelay() const { return notificationDelay_; }
    void setNotificationDelay(int delay) { notificationDelay_ = delay; }
    // The service keeps no default name apart from the custom one.
    std::string getDefaultName() const { return {}; }
    void setDefaultName(const char*) {}

private:
    int numberOfUsers_ = 0;
    int alertNumber_ = 0;
    QVEmailInfo emailInfo_;
    std::shared_ptr<QVBroadcastInfo> broadcastInfo_;
    QVCommandInfo commandInfo_;
    std::string customName_;
    int notificationDelay_ = 0;
    bool emailActionDefined_ = false;
    bool broadcastActionDefined_ = false;
    bool commandActionDefined_ = false;
};

class QVAlertSeverity {
public:
    QVAlertSeverity() = default;
    explicit QVAlertSeverity(int alertNumber) : alertNumber_(alertNumber) {}
    QVAlertSeverity(int alertNumber, int severity) : alertNumber_(alertNumber), severity_(severity) {}
    int getAlertNumber() const { return alertNumber_; }
    void setAlertNumber(int number) { alertNumber_ = number; }
    int getAlertSeverity() const { return severity_; }
    void setAlertSeverity(int severity) { severity_ = severity; }

private:
    int alertNumber_ = 0;
    int severity_ = 0;
};

}  // namespace core
