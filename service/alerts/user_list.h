#pragma once
// The broadcast user list, Config/Voltsentinel.lst, as the consoles read it:
// 64-byte records, each one user name scrambled over all 64 bytes. The list
// builder program writes it; the service only reads it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace service {

namespace user_list_files {
inline constexpr const char* kList = "Config/Voltsentinel.lst";
}

class UserList {
public:
    static constexpr size_t kRecordSize = 64;
    static constexpr uint16_t kMaxEntriesPerRequest = 120;

    UserList(std::string path, platform::Clock& clock) : path_(std::move(path)), clock_(clock) {}

    // The number of names: 0, or 6 (with count 0) for a file that is not
    // whole records. A missing file holds no names.
    uint8_t Count(uint16_t& count) const;
    // Name index unscrambled (up to its first NUL): 0, or 6 when it cannot
    // be read.
    uint8_t Name(uint16_t index, std::string& name) const;

    // Requests 61, 62 and 142, the reply written over the request.
    static bool Serves(uint8_t id);
    uint8_t HandleRequest(uint8_t id, uint8_t* data, size_t length) const;

private:
    std::string path_;
    platform::Clock& clock_;
};

}  // namespace service
