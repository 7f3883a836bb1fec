#include "service/base/access_control.h"

#include <initializer_list>

#include "common/scramble.h"

namespace service {

namespace {

bool oneOf(uint8_t id, std::initializer_list<uint8_t> ids) {
    for (uint8_t i : ids) {
        if (i == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool CarriesAccessCode(uint8_t id) {
    return oneOf(id, {0, 3, 29, 30, 31, 33, 34, 84});
}

bool NeedsTrustedCaller(uint8_t id) {
    return oneOf(id, {
                         // settings, alert actions, schedules
                         3, 8, 10, 12, 46, 48, 51, 54, 57, 59, 60, 67, 71, 73, 75, 77, 79, 86, 90,
                         96, 99, 104, 106, 108, 110, 112, 114, 116, 117, 120, 127, 129, 131, 133,
                         140, 143, 145, 156,
                         // logs and counters cleared
                         19, 22, 65, 91, 135, 159,
                         // tests and commands run
                         27, 28, 49, 52, 55, 58, 97, 136, 146,
                         // the UPS and the service controlled
                         29, 30, 31, 32, 33, 34, 68, 82, 83, 157,
                         // stored passwords and communities returned
                         7, 119, 126, 139,
                     });
}

bool AccessCodesMatch(const AccessCode& given, const AccessCode& stored) {
    // "No code" has two forms (50 zero bytes as stored when never set, and
    // the scrambled empty text): either matches the other.
    const bool givenEmpty = AccessCodeIsEmpty(given);
    const bool storedEmpty = AccessCodeIsEmpty(stored);
    if (givenEmpty || storedEmpty) return givenEmpty && storedEmpty;
    AccessCode a = given;
    AccessCode b = stored;
    common::UnscrambleBytes(a.data(), a.size());
    common::UnscrambleBytes(b.data(), b.size());
    uint8_t difference = 0;
    for (size_t i = 0; i < kAccessCodeSize; ++i) {
        difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
    }
    return difference == 0;
}

bool AccessCodeIsEmpty(const AccessCode& stored) {
    bool allZero = true;
    for (uint8_t b : stored) {
        allZero = allZero && b == 0;
    }
    AccessCode plain = stored;
    common::UnscrambleBytes(plain.data(), plain.size());
    return allZero || plain[0] == 0;
}

void AccessGrants::grant(uint32_t senderIp) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = clock_.nowMs();
    Entry* target = nullptr;
    for (auto& e : entries_) {
        if (e.used && e.ip == senderIp) {
            target = &e;
            break;
        }
        // Otherwise reuse a free entry, else the one proved longest ago.
        if (target == nullptr || (target->used && (!e.used || e.provedMs < target->provedMs))) {
            target = &e;
        }
    }
    *target = Entry{senderIp, now, true};
}

bool AccessGrants::granted(uint32_t senderIp) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = clock_.nowMs();
    for (const auto& e : entries_) {
        if (e.used && e.ip == senderIp) {
            return now - e.provedMs <= kGrantMs;
        }
    }
    return false;
}

void AccessGrants::revokeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.fill(Entry{});
}

}  // namespace service
