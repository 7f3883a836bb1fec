#pragma once
// This computer's IPv4 addresses, each with the host name a reverse lookup
// gives for it: the interfaces the console protocol is served on.

#include <cstdint>
#include <string>
#include <vector>

namespace service {

struct LocalAddress {
    uint32_t ip = 0;  // host order
    std::string ipText;
    std::string hostName;
    std::string networkPrefix;  // classful network part, as text
    bool loopback = false;
};

constexpr size_t kMaxLocalAddresses = 64;

// The IPv4 addresses of the interfaces that are up, loopback included, at
// most kMaxLocalAddresses.
std::vector<LocalAddress> ListLocalAddresses();

// The first octet for 1-126, two for 128-191, three for 192-223, else all.
std::string ClassfulPrefix(uint32_t ip);

bool IsLoopbackIp(uint32_t ip);

// This computer's name ("localhost" when it has none).
std::string ComputerName();

}  // namespace service
