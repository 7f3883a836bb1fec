/*
 * Keeps one console per key. Acquire takes a lock file in the temp directory without waiting and,
 * once it holds it, listens on a local socket of the same name. A later process calls HandOver to
 * send its request over that socket. OnConnection drops peers of another user, gathers bytes until
 * the request ends in NUL and newline, answers "OK" and only then passes the parsed request to the
 * handler. A failed listen still leaves Acquire true, so the first console runs but no hand-over
 * reaches it.
 */
#include "console/app/single_instance_qt.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QLocalSocket>
#include <QTimer>

#include "console/app/command_line.h"

namespace console {

namespace {

// A request is small: two texts of a few hundred bytes at most.
constexpr qint64 kMaxRequest = 1024;
constexpr int kReadTimeoutMs = 2000;

// Cuts at each NUL, so n NULs give n + 1 parts and empty input gives one empty part;
// "SWITCH\0h\0c" gives {"SWITCH", "h", "c"}.
std::vector<std::string> Split(const QByteArray& bytes) {
    std::vector<std::string> parts(1);
    for (char c : bytes) {
        if (c == '\0') parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

void WipeBytes(QByteArray& bytes) {
    bytes.fill('\0');
    bytes.clear();
}

}  // namespace

// Asks the kernel for the peer process's credentials through SO_PEERCRED; a failed query counts as
// another user.
bool PeerIsSameUser(long long socketDescriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    return credentials.uid == ::getuid();
}

// Keeps only the letters and digits of the display name: uid 1000 with DISPLAY ":0" gives
// "1000-_0", and with neither variable set the key ends in a bare "-".
std::string SingleInstance::DefaultKey() {
    std::string display = qEnvironmentVariable("DISPLAY").toStdString();
    if (display.empty()) display = qEnvironmentVariable("WAYLAND_DISPLAY").toStdString();
    for (char& c : display) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return std::to_string(::getuid()) + "-" + display;
}

SingleInstance::SingleInstance(const std::string& key)
    : name_("Quorvex-F327DE41-7395-47c5-BD47-A80A2AC42CEE-" + (key.empty() ? DefaultKey() : key)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

bool SingleInstance::Acquire(std::string* error) {
    const QString base = QDir::temp().filePath(QString::fromStdString(name_));
    lock_ = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    // A lock whose process is gone is taken over; none goes stale by age.
    lock_->setStaleLockTime(0);
    // A zero time-out means no waiting: when a live process holds the lock, this returns false at
    // once and leaves error untouched.
    if (!lock_->tryLock(0)) {
        lock_.reset();
        return false;
    }
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A leftover socket of this name is removed only once the lock is held, so a running first
    // console never loses its name this way.
    QLocalServer::removeServer(QString::fromStdString(name_));
    if (!server_->listen(QString::fromStdString(name_))) {
        if (error) *error = server_->errorString().toStdString();
        server_.reset();
        return true;  // still the first console, without hand-over
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, [this] { OnConnection(); });
    return true;
}

void SingleInstance::OnConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        // Shared by both lambdas, so the bytes survive from one readyRead to the next until the
        // request is complete.
        auto buffer = std::make_shared<QByteArray>();
        auto finish = [this, socket, buffer] {
            // Until the terminator arrives, nothing happens. "RAISE\0\n" becomes the parts
            // {"RAISE"} and so a default request.
            if (!buffer->endsWith(QByteArray("\0\n", 2))) return;
            std::vector<std::string> parts = Split(buffer->left(buffer->size() - 2));
            WipeBytes(*buffer);
            // The peer gets its answer and the socket closes before the handler runs, so a slow
            // handler does not hold up HandOver.
            socket->write("OK");
            socket->flush();
            socket->disconnectFromServer();
            InstanceRequest request;
            // A first part other than SWITCH, or fewer than three parts, leaves the default
            // raise-only request; parts after the third are ignored.
            if (parts.size() >= 3 && parts[0] == "SWITCH") {
                request.raiseOnly = false;
                request.host = parts[1];
                request.accessCode = parts[2];
            }
            for (std::string& part : parts) WipeText(part);
            if (handler_) handler_(request);
            WipeText(request.accessCode);
        };
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, finish] {
            // Reads only up to the space left, so the buffer never exceeds kMaxRequest. A full
            // buffer without the terminator is discarded and the peer is aborted.
            buffer->append(socket->read(kMaxRequest - buffer->size()));
            if (buffer->size() >= kMaxRequest && !buffer->endsWith(QByteArray("\0\n", 2))) {
                WipeBytes(*buffer);
                socket->abort();
                return;
            }
            finish();
        });
        // A peer that connects and sends nothing is dropped.
        QTimer::singleShot(kReadTimeoutMs, socket, [socket] { socket->abort(); });
    }
}

// The wire form is "RAISE\0\n" or "SWITCH\0host\0code\0\n". Each wait gets the whole timeoutMs, so
// the call can take several times that.
bool SingleInstance::HandOver(const InstanceRequest& request, int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(name_));
    // The listener's user is checked before anything is written, so the access code is never sent
    // to a socket of another user.
    if (!socket.waitForConnected(timeoutMs) || !PeerIsSameUser(socket.socketDescriptor())) return false;
    QByteArray bytes;
    if (request.raiseOnly) {
        bytes.append("RAISE", 5);
    } else {
        bytes.append("SWITCH", 6);
        bytes.append('\0');
        bytes.append(request.host.data(), static_cast<qsizetype>(request.host.size()));
        bytes.append('\0');
        bytes.append(request.accessCode.data(), static_cast<qsizetype>(request.accessCode.size()));
    }
    bytes.append("\0\n", 2);
    socket.write(bytes);
    WipeBytes(bytes);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    QByteArray answer;
    while (answer.size() < 2 && socket.waitForReadyRead(timeoutMs)) answer.append(socket.readAll());
    return answer.startsWith("OK");
}

}  // namespace console
