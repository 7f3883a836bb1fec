/*
 * Wraps an already connected socket in a TLS client session. Handshake builds an OpenSSL context
 * that verifies the peer against the default trust paths and the given host name or IPv4 address,
 * switches the descriptor to non-blocking mode, and drives SSL_connect until it succeeds or the
 * deadline passes. Send and Receive repeat their OpenSSL call, and whenever it asks to read or
 * write first, they pass the error to WaitFor, which polls the descriptor in that direction until
 * the deadline. Once the session pointer is reset, Send and Receive fail and the destructor skips
 * the close notice.
 */
#include "mail/tls_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <chrono>

namespace mail {

namespace {

// Monotonic milliseconds, so deadlines built from it do not move when the wall clock is changed.
int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The oldest queued OpenSSL error as text (the queue is emptied), or the
// fallback when there is none.
std::string openSslError(const char* fallback) {
    const unsigned long code = ERR_get_error();
    // ERR_get_error pops only the oldest entry; clearing the rest keeps them from being reported
    // as the cause of a later OpenSSL call on this thread.
    ERR_clear_error();
    if (code == 0) {
        return fallback;
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool isIpv4(const std::string& name) {
    in_addr address{};
    return ::inet_pton(AF_INET, name.c_str(), &address) == 1;
}

}  // namespace

void TlsChannel::ContextDeleter::operator()(ssl_ctx_st* context) const { SSL_CTX_free(context); }
void TlsChannel::SessionDeleter::operator()(ssl_st* session) const { SSL_free(session); }

TlsChannel::TlsChannel(std::unique_ptr<ssl_ctx_st, ContextDeleter> context,
                       std::unique_ptr<ssl_st, SessionDeleter> session, int fd)
    : context_(std::move(context)), session_(std::move(session)), fd_(fd) {}

TlsChannel::~TlsChannel() {
    // A close notice if the socket takes it at once; nothing is waited for.
    if (session_) {
        // Clearing before and after keeps stale errors out of SSL_shutdown and keeps its own
        // errors from reaching later OpenSSL calls on this thread.
        ERR_clear_error();
        SSL_shutdown(session_.get());
        ERR_clear_error();
    }
}

std::unique_ptr<TlsChannel> TlsChannel::Handshake(int fd, const std::string& serverName, int64_t timeoutMs,
                                                  std::string& reason) {
    // Otherwise an error left by earlier code on this thread could be reported by openSslError
    // below.
    ERR_clear_error();
    std::unique_ptr<ssl_ctx_st, ContextDeleter> context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        reason = openSslError("no TLS context");
        return nullptr;
    }
    // TLS 1.2 is the lowest version accepted; SSL_VERIFY_PEER with no callback makes SSL_connect
    // fail when the chain or the name check fails.
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // The system's trust store, or the one SSL_CERT_FILE / SSL_CERT_DIR name.
    if (SSL_CTX_set_default_verify_paths(context.get()) != 1) {
        reason = openSslError("the trust store cannot be read");
        return nullptr;
    }
    std::unique_ptr<ssl_st, SessionDeleter> session(SSL_new(context.get()));
    if (!session) {
        reason = openSslError("no TLS session");
        return nullptr;
    }
    X509_VERIFY_PARAM* check = SSL_get0_param(session.get());
    // An IPv4 literal is matched against the certificate's IP entries and is not sent as SNI; a
    // host name is both the name checked and the SNI value.
    const bool nameSet = isIpv4(serverName) ? X509_VERIFY_PARAM_set1_ip_asc(check, serverName.c_str()) == 1
                                            : X509_VERIFY_PARAM_set1_host(check, serverName.c_str(), 0) == 1 &&
                                                  SSL_set_tlsext_host_name(session.get(), serverName.c_str()) == 1;
    if (!nameSet || SSL_set_fd(session.get(), fd) != 1) {
        reason = openSslError("the server name cannot be checked");
        return nullptr;
    }

    // The original flags are kept so that a failed handshake can hand the descriptor back
    // unchanged; on success it stays non-blocking and all I/O goes through WaitFor.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::unique_ptr<TlsChannel> channel(new TlsChannel(std::move(context), std::move(session), fd));
    // One deadline covers every round of the handshake, so a server that sends its bytes slowly
    // cannot stretch it past timeoutMs.
    const int64_t deadline = steadyMs() + timeoutMs;
    for (;;) {
        const int result = SSL_connect(channel->session_.get());
        if (result == 1) {
            return channel;
        }
        const int error = SSL_get_error(channel->session_.get(), result);
        // A want-read or want-write that arrives in time loops back to SSL_connect; any other
        // error, or the deadline passing, falls through to the report below.
        if (channel->WaitFor(error, deadline)) {
            continue;
        }
        // The certificate check is consulted first because a refused certificate also ends in an
        // SSL error, and this text names the actual reason.
        const long verified = SSL_get_verify_result(channel->session_.get());
        if (verified != X509_V_OK) {
            reason = std::string("the server's certificate was refused: ") +
                     X509_verify_cert_error_string(verified);
        } else if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // A want error that reaches here means WaitFor gave up at the deadline.
            reason = "the TLS handshake timed out";
        } else {
            reason = "the TLS handshake failed: " + openSslError("the connection broke");
        }
        ERR_clear_error();
        // The context is freed along with the channel when it goes out of scope on return.
        channel->session_.reset();  // no close notice on a failed handshake
        ::fcntl(fd, F_SETFL, flags);
        return nullptr;
    }
}

// Loops because poll can return early on a signal; each round recomputes the time left. E.g. with
// the deadline 500 ms away, an interruption after 200 ms leads to a second poll of about 300 ms.
bool TlsChannel::WaitFor(int sslError, int64_t deadlineMs) const {
    short events = 0;
    if (sslError == SSL_ERROR_WANT_READ) {
        events = POLLIN;
    } else if (sslError == SSL_ERROR_WANT_WRITE) {
        events = POLLOUT;
    } else {
        return false;
    }
    for (;;) {
        const int64_t left = deadlineMs - steadyMs();
        if (left <= 0) {
            return false;
        }
        pollfd entry{fd_, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready > 0) {
            return true;
        }
        // EINTR, and also a poll that timed out (ready == 0), go round again and end at the time
        // check above.
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Each successful write advances to bytes + sent; after a want error the same remainder is
// retried. A count of 0 returns true without calling OpenSSL.
bool TlsChannel::Send(const uint8_t* bytes, size_t count, int64_t timeoutMs) {
    if (!session_) {
        return false;
    }
    const int64_t deadline = steadyMs() + timeoutMs;
    size_t sent = 0;
    while (sent < count) {
        size_t written = 0;
        const int result = SSL_write_ex(session_.get(), bytes + sent, count - sent, &written);
        if (result == 1) {
            sent += written;
            continue;
        }
        // Any error that is not a want error, or the deadline passing, fails with the OpenSSL
        // error queue cleared.
        if (!WaitFor(SSL_get_error(session_.get(), result), deadline)) {
            ERR_clear_error();
            return false;
        }
    }
    return true;
}

// Returns after the first successful read, which may bring fewer bytes than capacity. A timeout of
// zero or less makes a single attempt and reports Timeout when no decrypted data is ready.
platform::SocketResult TlsChannel::Receive(uint8_t* buffer, size_t capacity, int64_t timeoutMs, size_t& received) {
    received = 0;
    if (!session_) {
        return platform::SocketResult::Failed;
    }
    const int64_t deadline = steadyMs() + timeoutMs;
    for (;;) {
        const int result = SSL_read_ex(session_.get(), buffer, capacity, &received);
        if (result == 1) {
            return platform::SocketResult::Ok;
        }
        const int error = SSL_get_error(session_.get(), result);
        // Only the server's close notice gives Closed; a connection dropped without one reaches
        // Failed below.
        if (error == SSL_ERROR_ZERO_RETURN) {
            return platform::SocketResult::Closed;
        }
        // A read can need to write first, so both want errors lead to a wait.
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            return platform::SocketResult::Failed;
        }
        if (timeoutMs <= 0 || !WaitFor(error, deadline)) {
            return platform::SocketResult::Timeout;
        }
    }
}

}  // namespace mail
