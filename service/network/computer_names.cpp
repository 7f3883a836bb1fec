/*
 * SystemComputerNames reads the host name and domain from the system, and ComputerNames keeps the
 * first complete read. Both reads happen together under one mutex. A failed read is retried no
 * more than once per kRetryMs. After the first complete read every accessor returns the stored
 * names without asking the source again.
 */
#include "service/network/computer_names.h"

#include <unistd.h>

#include <climits>

namespace service {

bool SystemComputerNames::workstation(std::string& computer, std::string& domain) {
    char host[HOST_NAME_MAX + 1] = {};
    // The size passed is one less than the zeroed buffer, so the last byte stays a terminator even
    // if the name is cut off.
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
        return false;
    }
    const std::string full = host;
    // For "box.lan.example", computer is "box" and the fallback domain is "lan.example". With no
    // dot, find gives npos and substr keeps the whole name.
    const size_t dot = full.find('.');
    computer = full.substr(0, dot);
    char configured[HOST_NAME_MAX + 1] = {};
    domain.clear();
    // "(none)" is what the kernel holds when no domain was ever set.
    if (::getdomainname(configured, sizeof configured - 1) == 0 && configured[0] != '\0' &&
        std::string(configured) != "(none)") {
        domain = configured;
    } else if (dot != std::string::npos) {
        domain = full.substr(dot + 1);
    }
    return true;
}

bool SystemComputerNames::server(ServerInfo&) {
    // The source never has server information, so haveServer_ stays false and displayName is the
    // computer name.
    return false;
}

ComputerNames::ComputerNames(platform::Clock& clock, std::unique_ptr<ComputerNameSource> source)
    : clock_(clock), source_(std::move(source)) {}

bool ComputerNames::Read() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (known_) {
        return true;
    }
    const int64_t now = clock_.nowMs();
    // Neither a missing source nor a call too soon after a failed try calls the source. The first
    // call always tries. After a try at 5000 ms, a call at 12000 ms (7000 ms later) returns false,
    // and one at 15000 ms tries again.
    if (!source_ || (tried_ && now - lastTryMs_ < kRetryMs)) {
        return false;
    }
    tried_ = true;
    // The time is stored before the read, so a failed read also starts the ten-second wait.
    lastTryMs_ = now;
    std::string computer;
    std::string domain;
    if (!source_->workstation(computer, domain)) {
        return false;
    }
    computer_ = computer;
    domain_ = domain;
    // The server information is read only here, together with the names, and is never read again.
    haveServer_ = source_->server(server_);
    known_ = true;
    return true;
}

bool ComputerNames::known() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return known_;
}

std::string ComputerNames::computerName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return computer_;
}

std::string ComputerNames::domainName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return domain_;
}

std::string ComputerNames::domainPattern() const {
    // With no domain known, the pattern is just "*".
    return domainName() + "*";
}

bool ComputerNames::server(ServerInfo& info) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (haveServer_) {
        info = server_;
    }
    return haveServer_;
}

std::string ComputerNames::displayName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return haveServer_ && !server_.name.empty() ? server_.name : computer_;
}

bool ComputerNames::IsOwnName(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // This is false before the names are known and for an empty computer name. Otherwise it is an
    // exact, case-sensitive comparison.
    return known_ && !computer_.empty() && name == computer_;
}

}  // namespace service
