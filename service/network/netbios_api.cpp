/*
 * Converts text to and from fixed 16-byte NetBIOS names. Also supplies the system NetBiosApi,
 * which reports that there is no NetBIOS and completes every command at once with the
 * environment-missing code.
 */
#include "service/network/netbios_api.h"

#include <algorithm>

namespace service {

NetBiosName ToNetBiosName(const std::string& text) {
    NetBiosName name{};
    // Text longer than 16 bytes is cut; shorter text leaves the remaining bytes zero.
    std::copy_n(text.begin(), std::min(text.size(), name.size()), name.begin());
    return name;
}

std::string NetBiosNameText(const NetBiosName& name) {
    // Reads up to the first zero byte, or all 16 bytes if the name contains none.
    const auto end = std::find(name.begin(), name.end(), 0);
    return std::string(name.begin(), end);
}

std::string SystemNetBios::unavailableReason() const {
    return "the system has no NetBIOS interface";
}

uint8_t SystemNetBios::Submit(Ncb& ncb) {
    // The block is marked complete before returning, so a caller waiting on ncb.complete never
    // waits.
    ncb.complete.store(ncb::kEnvironmentMissing);
    return ncb::kEnvironmentMissing;
}

void SystemNetBios::Cancel(Ncb& ncb) {
    ncb.complete.store(ncb::kCancelled);
}

}  // namespace service
