/*
 * Lists this computer's IPv4 interfaces that are up, for serving the console protocol. Each
 * address is kept once, and gets its dotted text, a loopback flag, a host name from a reverse
 * lookup and a classful network prefix. The prefix and loopback helpers are also declared in the
 * header for use on their own; all of them take host-order addresses.
 */
#include "service/network/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>

#include "platform/socket.h"

namespace service {

namespace {

std::string dottedOf(uint32_t ip) {
    return platform::SocketAddress{ip, 0}.ipText();
}

}  // namespace

bool IsLoopbackIp(uint32_t ip) {
    return (ip >> 24) == 127;
}

std::string ClassfulPrefix(uint32_t ip) {
    const uint32_t first = ip >> 24;
    int keep = 4;
    if (first >= 1 && first <= 126) {
        keep = 1;
    } else if (first >= 128 && first <= 191) {
        keep = 2;
    } else if (first >= 192 && first <= 223) {
        keep = 3;
    }
    std::string text;
    for (int i = 0; i < keep; ++i) {
        // Octet i sits at bit 24-8i: i=0 takes bits 31..24 and i=3 takes bits 7..0. A dot goes
        // before every octet except the first.
        text += (i == 0 ? "" : ".") + std::to_string((ip >> (24 - 8 * i)) & 0xFF);
    }
    return text;
}

std::string ComputerName() {
    char name[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the buffer keeps a terminating zero even when the name is
    // truncated. A failure or an empty name gives "localhost".
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

std::vector<LocalAddress> ListLocalAddresses() {
    std::vector<LocalAddress> list;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) {
        return list;
    }
    // The cap counts only kept entries, so skipped or duplicate interfaces do not use it up.
    for (const ifaddrs* i = all; i != nullptr && list.size() < kMaxLocalAddresses; i = i->ifa_next) {
        // Skips entries with no address, entries that are not IPv4, and interfaces that are down.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        LocalAddress entry;
        entry.ip = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        // An address that appears on several interface entries is listed once, under its first
        // entry.
        bool duplicate = false;
        for (const auto& known : list) {
            duplicate = duplicate || known.ip == entry.ip;
        }
        if (duplicate) {
            continue;
        }
        entry.ipText = dottedOf(entry.ip);
        entry.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0 || IsLoopbackIp(entry.ip);
        entry.hostName = platform::hostNameOf(entry.ip);
        // If the reverse lookup finds no name, loopback addresses get "localhost" and the others
        // get the computer's own name.
        if (entry.hostName.empty()) {
            entry.hostName = entry.loopback ? "localhost" : ComputerName();
        }
        entry.networkPrefix = ClassfulPrefix(entry.ip);
        list.push_back(entry);
    }
    ::freeifaddrs(all);
    return list;
}

}  // namespace service
