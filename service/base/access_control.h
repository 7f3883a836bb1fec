#pragma once
// Who may do what over the network.
//
// The access code (the service's management password, stored and sent
// scrambled) is compared for the messages that carry it. Beyond that, the
// requests that change settings, logs, schedules or alert actions, run tests
// or commands, control the UPS or return stored passwords are served to
// callers on this computer, or to a sender address that proved the access
// code with a node-information request (0 or 84) within the last ten
// minutes; others get result 8. With no access code set they are served to
// callers on this computer only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace service {

constexpr size_t kAccessCodeSize = 50;
using AccessCode = std::array<uint8_t, kAccessCodeSize>;  // scrambled form

// The messages whose first 50 payload bytes carry the caller's access code.
bool CarriesAccessCode(uint8_t id);
// The messages served only to local or proven callers.
bool NeedsTrustedCaller(uint8_t id);

// True when two scrambled codes are the same code (no code, in either of
// its forms, matches only no code); takes the same time whatever the bytes
// of a code that is set.
bool AccessCodesMatch(const AccessCode& given, const AccessCode& stored);
// True when no access code is set (the field is empty in either form).
bool AccessCodeIsEmpty(const AccessCode& stored);

// Sender addresses that proved the access code recently.
class AccessGrants {
public:
    static constexpr int64_t kGrantMs = 10 * 60 * 1000;
    static constexpr size_t kMaxSenders = 64;

    explicit AccessGrants(platform::Clock& clock) : clock_(clock) {}
    void grant(uint32_t senderIp);
    bool granted(uint32_t senderIp) const;
    // A new access code voids what the old one proved.
    void revokeAll();

private:
    struct Entry {
        uint32_t ip = 0;
        int64_t provedMs = 0;
        bool used = false;
    };
    platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::array<Entry, kMaxSenders> entries_{};
};

}  // namespace service
