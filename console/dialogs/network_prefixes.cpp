/*
 * Splits dotted IPv4 text into octets and cuts an address to the octets of its classful network:
 * one octet for 1 to 126, two for 128 to 191, three for 192 to 223. The prefixes serve three uses:
 * broadcast targets made by padding with ".255", the entries of a network filter merged with
 * operator-saved prefixes, and a whole-octet test of whether an address lies in a prefix. All work
 * is on text; only AddressValue parses an address as a number.
 */
#include "console/dialogs/network_prefixes.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

#include "core/objects/controller.h"

namespace console {

namespace {

// Empty pieces are kept, so the result always has at least one element: "" gives one empty octet,
// and "10.1." gives "10", "1" and an empty last one.
std::vector<std::string> Octets(const std::string& address) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = address.find('.', start);
        parts.push_back(address.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

std::string Join(const std::vector<std::string>& parts, size_t count) {
    std::string text;
    // At most count leading parts are joined; a count beyond the size joins them all.
    for (size_t i = 0; i < count && i < parts.size(); ++i) text += (i == 0 ? "" : ".") + parts[i];
    return text;
}

void AddOnce(std::vector<std::string>& list, const std::string& text) {
    // A linear search keeps each text at the place it was first seen.
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

}  // namespace

std::string ClassfulNetworkPrefix(const std::string& address) {
    if (address.find('.') == std::string::npos) return {};
    const std::vector<std::string> parts = Octets(address);
    // A first octet that is not a number reads as 0 and falls through to the whole address.
    const long first = std::strtol(parts[0].c_str(), nullptr, 10);
    if (first >= 1 && first <= 126) return Join(parts, 1);
    if (first >= 128 && first <= 191) return Join(parts, 2);
    if (first >= 192 && first <= 223) return Join(parts, 3);
    return address;
}

std::vector<std::string> LocalIPv4Addresses() { return core::QVController::getLocalAddresses(); }

std::vector<std::string> LocalNetworkPrefixes(const std::vector<std::string>& addresses) {
    std::vector<std::string> prefixes;
    for (const std::string& address : addresses) prefixes.push_back(ClassfulNetworkPrefix(address));
    return prefixes;
}

std::string BroadcastOfPrefix(const std::string& prefix) {
    std::string text = prefix;
    for (size_t octets = Octets(prefix).size(); octets < 4; ++octets) text += ".255";
    return text;
}

std::vector<std::string> BroadcastAddresses(const std::vector<std::string>& addresses) {
    std::vector<std::string> broadcasts;
    for (const std::string& prefix : LocalNetworkPrefixes(addresses)) {
        // Addresses without a dot give an empty prefix, which is skipped rather than padded to
        // ".255.255.255".
        if (!prefix.empty()) AddOnce(broadcasts, BroadcastOfPrefix(prefix));
    }
    return broadcasts;
}

std::vector<std::string> NetworkFilterEntries(const std::string& allNetworks,
                                              const std::vector<std::string>& localPrefixes,
                                              const std::string& operatorPrefixes) {
    // The all-networks text always comes first, and later duplicates of it are dropped.
    std::vector<std::string> entries{allNetworks};
    for (const std::string& prefix : localPrefixes) {
        if (!prefix.empty()) AddOnce(entries, prefix);
    }
    size_t start = 0;
    // A trailing or doubled "/" gives an empty piece, which is skipped; the text "/" alone adds
    // nothing.
    while (start < operatorPrefixes.size()) {
        size_t end = operatorPrefixes.find('/', start);
        if (end == std::string::npos) end = operatorPrefixes.size();
        std::string entry = operatorPrefixes.substr(start, end - start);
        start = end + 1;
        entry = entry.substr(0, entry.find(".0"));
        if (!entry.empty()) AddOnce(entries, entry);
    }
    return entries;
}

bool InNetwork(const std::string& address, const std::string& prefix) {
    if (prefix.empty()) return true;
    if (address.compare(0, prefix.size(), prefix) != 0) return false;
    return address.size() == prefix.size() || address[prefix.size()] == '.' || prefix.back() == '.';
}

std::optional<uint32_t> AddressValue(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return std::nullopt;
    return ntohl(parsed.s_addr);
}

}  // namespace console
