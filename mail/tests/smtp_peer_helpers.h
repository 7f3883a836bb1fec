#pragma once
// The real SMTP server for tests: mail/tests/smtp_peer.py (aiosmtpd, run by
// Debian's /usr/bin/python3) on loopback, stopped when this goes away. Tests
// of other modules that send mail link this file too.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace mail_test {

// A loopback address of this process's own (127.x.y.25 by its pid), where a
// peer can listen on the standard SMTP port without meeting another test's.
std::string PrivateLoopbackAddress();

class SmtpPeer {
public:
    // arguments: the peer's options (--user, --password, --require-auth,
    // --address, --port). port() is 0 when it could not listen.
    explicit SmtpPeer(const std::vector<std::string>& arguments);

    uint16_t port() const { return port_; }
    const std::string& failure() const { return failure_; }

    // Output lines up to and including the first that begins with one of
    // the prefixes (bounded in time: boundMs).
    std::vector<std::string> ReadUntil(const std::vector<std::string>& prefixes, int64_t boundMs = 20000);

private:
    std::unique_ptr<platform::ChildProcess> child_;
    uint16_t port_ = 0;
    std::string failure_;
};

}  // namespace mail_test
