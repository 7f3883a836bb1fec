#pragma once
// This computer's names as the network transports give them to peers: the
// computer name, the domain (LAN group) it belongs to, and what the server
// information says of its role. The network thread reads them until it has
// them, at most once every ten seconds.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"

namespace service {

struct ServerInfo {
    std::string name;
    uint32_t type = 0;  // role bits, below

    static constexpr uint32_t kPrimaryDomainController = 0x8;
    static constexpr uint32_t kBackupDomainController = 0x10;
    static constexpr uint32_t kNtServer = 0x8000;
};

// Where the names come from.
class ComputerNameSource {
public:
    virtual ~ComputerNameSource() = default;
    // The computer and domain names; false when they cannot be read yet.
    virtual bool workstation(std::string& computer, std::string& domain) = 0;
    // The server information; false when there is none.
    virtual bool server(ServerInfo& info) = 0;
};

// This system's names: the host name (up to its first dot) and the
// configured domain name (the system's domain name, else what follows the
// host name's first dot). Linux has no server information of that kind.
class SystemComputerNames : public ComputerNameSource {
public:
    bool workstation(std::string& computer, std::string& domain) override;
    bool server(ServerInfo& info) override;
};

class ComputerNames {
public:
    static constexpr int64_t kRetryMs = 10 * 1000;

    ComputerNames(platform::Clock& clock, std::unique_ptr<ComputerNameSource> source);

    // Reads the names unless they were read; tries at most once every ten
    // seconds. True once they are known.
    bool Read();
    bool known() const;

    std::string computerName() const;
    std::string domainName() const;
    // The domain name followed by "*".
    std::string domainPattern() const;
    // The server information; false when there is none.
    bool server(ServerInfo& info) const;
    // The name peers see this computer by: the server's name where the
    // server information has one, else the computer name.
    std::string displayName() const;
    // The name is this computer's.
    bool IsOwnName(const std::string& name) const;

private:
    platform::Clock& clock_;
    std::unique_ptr<ComputerNameSource> source_;
    mutable std::mutex mutex_;
    bool known_ = false;
    bool tried_ = false;
    int64_t lastTryMs_ = 0;
    std::string computer_;
    std::string domain_;
    bool haveServer_ = false;
    ServerInfo server_;
};

}  // namespace service
