#pragma once
// Classful network prefixes of IPv4 addresses: what the network filters
// offer, the broadcast addresses a controller search uses, and whether an
// address lies in a chosen network.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace console {

// "10.1.2.3" -> "10", "172.16.5.4" -> "172.16", "192.168.1.20" ->
// "192.168.1"; 0, 127 and 224 and above stay whole; empty without a dot.
std::string ClassfulNetworkPrefix(const std::string& address);
// This computer's IPv4 interface addresses that are up (loopback last).
std::vector<std::string> LocalIPv4Addresses();
// The prefixes of those addresses, in order.
std::vector<std::string> LocalNetworkPrefixes(const std::vector<std::string>& addresses);
// The broadcast address of a prefix: ".255" for each octet it lacks.
std::string BroadcastOfPrefix(const std::string& prefix);
// Each prefix's broadcast address once, in order.
std::vector<std::string> BroadcastAddresses(const std::vector<std::string>& addresses);
// The entries of a network filter: the all-networks text first, the local
// prefixes, then the operator's ("10.0.0.0/192.168.1.0/", each cut before
// its first ".0"), each text once.
std::vector<std::string> NetworkFilterEntries(const std::string& allNetworks,
                                              const std::vector<std::string>& localPrefixes,
                                              const std::string& operatorPrefixes);
// Whether the address lies in the network of the prefix: whole octets only
// ("10" takes 10.0.0.5, not 100.1.1.1); an empty prefix takes every address.
bool InNetwork(const std::string& address, const std::string& prefix);
// The address as a number, first octet most significant; none when it is
// not four dotted octets.
std::optional<uint32_t> AddressValue(const std::string& address);

}  // namespace console
