#pragma once
// One console per user and display. The first start holds a lock file and
// listens on a local socket (both named after the user and the display);
// a second start connects, hands over its request and ends. Each side
// checks that the other runs as the same user (SO_PEERCRED) before it
// trusts what it reads; the socket is the only way an access code passes
// between consoles.
//
// A request is NUL-separated texts: "SWITCH", host, access code; or
// "RAISE". The first console answers "OK".

#include <QLocalServer>
#include <QLockFile>
#include <functional>
#include <memory>
#include <string>

namespace console {

struct InstanceRequest {
    bool raiseOnly = true;
    std::string host;
    std::string accessCode;
};

class SingleInstance {
public:
    // key: the user and display the instance is kept per (tests give their
    // own); empty takes this process's.
    explicit SingleInstance(const std::string& key = {});
    ~SingleInstance();

    // True when this is the first console: it holds the lock and listens.
    bool Acquire(std::string* error);
    // Each request of a later console, on the window thread.
    void SetHandler(std::function<void(const InstanceRequest&)> handler) { handler_ = std::move(handler); }

    // A later console: hands the request to the first; false when no first
    // console answered within the time-out.
    bool HandOver(const InstanceRequest& request, int timeoutMs = 2000) const;

    static std::string DefaultKey();
    const std::string& serverName() const { return name_; }

private:
    void OnConnection();

    std::string name_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const InstanceRequest&)> handler_;
};

// Whether the peer of a connected local socket runs as this user.
bool PeerIsSameUser(long long socketDescriptor);

}  // namespace console
