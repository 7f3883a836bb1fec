#include "service/network/sender_keys.h"

#include <algorithm>

namespace service {

namespace {

constexpr uint32_t kLastKey = 0x00FFFFFFu;

}  // namespace

uint32_t SenderKeys::keyFor(const uint8_t* identity, size_t size) {
    const std::string id(reinterpret_cast<const char*>(identity), size);
    std::lock_guard<std::mutex> lock(mutex_);
    ++uses_;
    for (auto& e : entries_) {
        if (e.identity == id) {
            e.lastUse = uses_;
            return e.key;
        }
    }
    Entry fresh{id, next_, uses_};
    next_ = next_ == kLastKey ? 1 : next_ + 1;
    if (entries_.size() < kRemembered) {
        entries_.push_back(fresh);
    } else {
        // The sender heard from longest ago makes room; should it come back
        // it gets a new key and proves the code again.
        *std::min_element(entries_.begin(), entries_.end(),
                          [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; }) = fresh;
    }
    return fresh.key;
}

}  // namespace service
