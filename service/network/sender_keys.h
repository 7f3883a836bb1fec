#pragma once
// Keys for senders that have no IPv4 address (IPX nodes, NetBIOS names), so
// that what one of them proved with the access code is kept for that sender
// alone. The grants of access are kept by IPv4 address; these keys lie in
// 0.0.0.0/8, which is never the source of an IPv4 datagram.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace service {

class SenderKeys {
public:
    static constexpr size_t kRemembered = 256;

    // The key of a sender, given its address bytes. Keys are handed out in
    // order and come round again only after 2^24 - 1 others: far more new
    // senders than the service can take in while a grant lasts.
    uint32_t keyFor(const uint8_t* identity, size_t size);

private:
    struct Entry {
        std::string identity;
        uint32_t key = 0;
        uint64_t lastUse = 0;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    uint32_t next_ = 1;
    uint64_t uses_ = 0;
};

}  // namespace service
