/*
 * Gives the alert editor's tests an AlertStore whose service is an in-memory list of alerts.
 * beginTransaction copies service into current and backup, and the getters hand out current. apply
 * writes current back to service. restoreDefaults overwrites both service and current with the
 * snapshot taken at construction. rollback restores backup only when defaults were restored since
 * the last apply, cancel or rollback. Calls routed through Call are logged and can be made to
 * throw once; the getters, the broadcast checks and copyBroadcastInfo work on current directly and
 * bypass Call.
 */
#pragma once
// An alert set and its service in one, for the editor's tests: loads copy
// the service's alerts, saves copy them back, restoring defaults and rolling
// back behave as the real set does; a call named in failures throws that
// exception once, and every call is logged.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/dialogs/customized_alerts.h"
#include "core/client/exceptions.h"

namespace console_test {

using console::AlertStore;
using core::QVCustomizedAlert;
using AlertList = AlertStore::AlertList;

// The constructor builds this many alerts, and tests index current by position, so valid positions
// run from 0 to 23.
constexpr int kAlertCount = 24;

// An alert as the service keeps it: broadcast users copied, not shared.
inline std::shared_ptr<QVCustomizedAlert> Copy(const QVCustomizedAlert& alert) {
    // The copy gets a broadcast info object of its own. Editing its broadcast users therefore
    // leaves the source alert untouched.
    auto copy = std::make_shared<QVCustomizedAlert>(alert);
    if (alert.getBroadcastInfo() != nullptr) {
        copy->setBroadcastInfo(std::make_shared<core::QVBroadcastInfo>(*alert.getBroadcastInfo()));
    }
    return copy;
}

// Deep-copies each alert in order. This keeps service, current, backup and defaults from ever
// sharing an alert object.
inline AlertList CopyAll(const AlertList& alerts) {
    AlertList copies;
    for (const auto& alert : alerts) copies.push_back(Copy(*alert));
    return copies;
}

// The set and its service in one: loads copy the service's alerts, saves
// copy them back. A call named in failures throws that exception once.
class ScriptedStore : public console::AlertStore {
public:
    // Alert n gets alert number n and severity n % 3. Alert 5 differs from the rest in its fourth
    // constructor argument, -1 instead of 10. defaults snapshots this starting service for
    // restoreDefaults.
    ScriptedStore() {
        for (int n = 0; n < kAlertCount; ++n) {
            auto alert = std::make_shared<QVCustomizedAlert>(false, false, 0, n == 5 ? -1 : 10, "Alert " + std::to_string(n));
            alert->setAlertNumber(n);
            service.push_back(alert);
            severities.emplace_back(n, n % 3);
        }
        defaults = CopyAll(service);
    }

    // The name is logged before any failure, so a call that throws still appears in log. A
    // scripted failure is erased before it is rethrown, so the next call of that name succeeds.
    void Call(const std::string& name) {
        log.push_back(name);
        auto it = failures.find(name);
        if (it == failures.end()) return;
        std::exception_ptr failure = it->second;
        failures.erase(it);
        std::rethrow_exception(failure);
    }

    // Call runs before the open check, so a scripted failure leaves open false. A second begin
    // without a cancel or rollback in between throws ExceptionInvalidOperation.
    void beginTransaction() override {
        Call("begin");
        if (open) throw core::ExceptionInvalidOperation();
        open = true;
        current = CopyAll(service);
        backup = CopyAll(service);
    }
    // The returned pointers are current's own alerts. Edits made through them stay in current and
    // reach service only at apply.
    AlertList getAlerts() override { return current; }
    std::vector<core::QVAlertSeverity> getAlertSeverityVector() override { return severities; }
    void apply() override {
        Call("apply");
        service = CopyAll(current);
        defaultsRestored = false;
    }
    void cancel() override {
        Call("cancel");
        open = false;
        defaultsRestored = false;
    }
    // Only restoreDefaults writes service outside apply, so backup is restored only after it.
    // Otherwise service keeps whatever apply last wrote. If Call throws, open stays true.
    void rollback() override {
        Call("rollback");
        open = false;
        if (defaultsRestored) service = CopyAll(backup);
        defaultsRestored = false;
    }
    // Service is written at once, as well as current, which is why rollback needs backup.
    void restoreDefaults() override {
        Call("restoreDefaults");
        defaultsRestored = true;
        service = CopyAll(defaults);
        current = CopyAll(service);
    }
    // The result is worked out before fix runs. It reports any alert in current that has a
    // broadcast action but no users. invalidateEmptyUserList then zeroes the users of alerts that
    // have no broadcast action, not the alerts just reported.
    bool invalidBroadcasts(bool fix) override {
        bool invalid = false;
        for (const auto& alert : current) {
            if (alert->isBroadcastActionDefined() && alert->getNumberOfUsers() <= 0) invalid = true;
        }
        if (fix) invalidateEmptyUserList();
        return invalid;
    }
    void resetInvalidBroadcasts() override {
        for (const auto& alert : current) {
            if (alert->isBroadcastActionDefined() && alert->getNumberOfUsers() <= 0)
                alert->setBroadcastActionDefined(false);
        }
    }
    bool invalidateEmptyUserList() override {
        bool changed = false;
        for (const auto& alert : current) {
            if (!alert->isBroadcastActionDefined() && alert->getNumberOfUsers() > 0) {
                alert->setNumberOfUsers(0);
                changed = true;
            }
        }
        return changed;
    }
    void setAlertHasChanged(int) override {}
    // from and to index current unchecked, so both must be below kAlertCount.
    void copyBroadcastInfo(int from, int to) override {
        const QVCustomizedAlert& source = *current[static_cast<size_t>(from)];
        QVCustomizedAlert& target = *current[static_cast<size_t>(to)];
        target.setBroadcastInfo(source.getSharedBroadcastInfo());
        target.setBroadcastActionDefined(source.isBroadcastActionDefined());
        target.setNumberOfUsers(source.getNumberOfUsers());
    }
    bool doEmailTest(const core::QVEmailInfo& action) override {
        Call("emailTest " + action.getEmailString());
        return mailSends;
    }
    void doCommandTest(const core::QVCommandInfo& action) override { Call("commandTest " + action.getCommand()); }
    // The test passes exactly when the alert at that position has a positive user count.
    bool doBroadcastTest(int position) override {
        Call("broadcastTest " + std::to_string(position));
        return current[static_cast<size_t>(position)]->getNumberOfUsers() > 0;
    }
    core::SMTPData getSMTPSettings() override { return smtp; }
    void setSMTPSettings(const core::SMTPData& data) override {
        Call("setSMTP");
        smtp = data;
    }
    core::RetEmailAddrData getRetEmailAddrData() override { return returnAddress; }
    void setRetEmailAddrData(const core::RetEmailAddrData& data) override {
        Call("setReturnAddress");
        returnAddress = data;
    }
    core::QVPOP3 getPOP3() override { return pop3; }
    void setPOP3(const core::QVPOP3& settings) override {
        Call("setPOP3");
        pop3 = settings;
    }
    std::vector<std::string> getUserInfoVector() override {
        Call("users");
        return knownUsers;
    }
    bool mailSettingsCapable() override { return true; }

    // service stands for the server's alerts, current for the open transaction's working set,
    // backup for service as it was at begin, and defaults for the constructor's snapshot.
    AlertList service, current, backup, defaults;
    std::vector<core::QVAlertSeverity> severities;
    bool open = false;
    bool defaultsRestored = false;
    bool mailSends = true;
    core::SMTPData smtp;
    core::RetEmailAddrData returnAddress;
    core::QVPOP3 pop3;
    std::vector<std::string> knownUsers{"alice", "bob"};
    std::vector<std::string> log;
    // Keys must match the logged name exactly, arguments included, such as "broadcastTest 3".
    std::map<std::string, std::exception_ptr> failures;
};

}  // namespace console_test
