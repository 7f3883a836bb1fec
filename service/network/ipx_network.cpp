/*
 * The text form of an IPX address, parsing and formatting, and the system IPX network, which
 * always reports itself unavailable. Parsing checks the layout before reading any digit, and the
 * output is written only when every digit is valid.
 */
#include "service/network/ipx_network.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace service {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <size_t N>
bool parseHex(const std::string& text, size_t at, std::array<uint8_t, N>& out) {
    for (size_t i = 0; i < N; ++i) {
        const int high = hexValue(text[at + 2 * i]);
        const int low = hexValue(text[at + 2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace

std::string IpxAddress::text() const {
    char buffer[32];
    // Output is upper-case, eight network digits, a dot, then twelve node digits. The socket
    // number is not part of the text.
    std::snprintf(buffer, sizeof buffer, "%02X%02X%02X%02X.%02X%02X%02X%02X%02X%02X", network[0], network[1],
                  network[2], network[3], node[0], node[1], node[2], node[3], node[4], node[5]);
    return buffer;
}

bool IpxAddress::parseText(const std::string& text, IpxAddress& out) {
    constexpr size_t kLength = 8 + 1 + 12;
    // The length and dot checks come first, so every index parseHex reads is within the 21
    // characters.
    if (text.size() != kLength || text[8] != '.') {
        return false;
    }
    IpxAddress parsed;
    // Both cases of hex digits are accepted. For example, "0000000A.00001B2C3D4E" gives network 00
    // 00 00 0A and node 00 00 1B 2C 3D 4E, with socket 0.
    if (!parseHex(text, 0, parsed.network) || !parseHex(text, 9, parsed.node)) {
        return false;
    }
    out = parsed;
    return true;
}

IpxAddress IpxBroadcast(uint16_t socket) {
    IpxAddress address;
    // The network number stays all zero, and only the node bytes are set to FF.
    address.node.fill(0xFF);
    address.socket = socket;
    return address;
}

std::string SystemIpxNetwork::unavailableReason() const {
    // Ask the kernel, so that the log says what it answered.
    const int fd = ::socket(AF_IPX, SOCK_DGRAM, 0);
    // The answer is never empty. A socket that fails reports the system's error text, and one that
    // opens is closed and still reported as unusable.
    if (fd < 0) {
        return std::string("the system has no IPX protocol (") + std::strerror(errno) + ")";
    }
    ::close(fd);
    return "this program has no IPX sockets for Linux";
}

std::unique_ptr<IpxSocket> SystemIpxNetwork::open(const IpxAddress&, bool, IpxBindResult& result) {
    // No socket is ever opened.
    result = IpxBindResult::Failed;
    return nullptr;
}

}  // namespace service
