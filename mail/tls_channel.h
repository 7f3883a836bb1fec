#pragma once
// TLS over an established TCP connection, for STARTTLS: the handshake with
// the server's certificate verified against the system's trust store (the
// standard SSL_CERT_FILE and SSL_CERT_DIR variables name another) and
// against the name the caller connected to, then bounded reads and writes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket.h"

struct ssl_st;
struct ssl_ctx_st;

namespace mail {

class TlsChannel {
public:
    // Runs the client handshake on fd within timeoutMs of real time. The
    // server name (a host name or a dotted IPv4 address) must match the
    // certificate. Null with reason set when the handshake or the check
    // fails; the descriptor is then left as it was given, to be closed.
    static std::unique_ptr<TlsChannel> Handshake(int fd, const std::string& serverName, int64_t timeoutMs,
                                                 std::string& reason);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // Sends all bytes within timeoutMs; false when it could not.
    bool Send(const uint8_t* bytes, size_t count, int64_t timeoutMs);
    // Waits up to timeoutMs for data: Ok with received > 0, Closed at the
    // server's end of the stream, Timeout, or Failed.
    platform::SocketResult Receive(uint8_t* buffer, size_t capacity, int64_t timeoutMs, size_t& received);

private:
    struct ContextDeleter {
        void operator()(ssl_ctx_st* context) const;
    };
    struct SessionDeleter {
        void operator()(ssl_st* session) const;
    };

    TlsChannel(std::unique_ptr<ssl_ctx_st, ContextDeleter> context, std::unique_ptr<ssl_st, SessionDeleter> session,
               int fd);
    // Waits until fd is ready the way the last OpenSSL call asked for;
    // false when the deadline passed or the error is not a wait.
    bool WaitFor(int sslError, int64_t deadlineMs) const;

    std::unique_ptr<ssl_ctx_st, ContextDeleter> context_;
    std::unique_ptr<ssl_st, SessionDeleter> session_;
    int fd_;
};

}  // namespace mail
