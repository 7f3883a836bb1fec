/*
 * Provides shared test plumbing: a self-removing temporary folder, file writing, running a program
 * for its output lines, picking prefixed fields out of those lines, hex dumps, and a scripted SMTP
 * server for one connection. The server's constructor listens on a loopback port and starts a
 * thread in Serve, which accepts one connection and runs Session. Session reads units through
 * ReadUnit, records them in commands_ under mutex_, and answers from replies_ in order. Finish
 * sets finished_ under the same mutex and wakes Commands. The destructor sets stop_ and joins, so
 * the thread ends before the members it uses are destroyed.
 */
#include "mail_test_helpers.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/process.h"

namespace mail_test {

namespace {

// Real-time bounds: a whole session, one wait for input, a pause in a reply.
constexpr int64_t kSessionBoundMs = 15000;
// Each accept and receive waits at most this long, so every loop rechecks stop_ and its deadline
// about twenty times a second.
constexpr int64_t kPollSliceMs = 50;
// The gap between the two halves of a reply that contains kPause.
constexpr int kPieceGapMs = 60;
// One bound for a child's whole run, covering all of its reads and the final wait.
constexpr int64_t kToolBoundMs = 20000;

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// True only when one send call reports the full length; a partial send is not retried.
bool SendText(platform::TcpConnection& connection, const std::string& text) {
    return connection.send(reinterpret_cast<const uint8_t*>(text.data()), text.size()) ==
           static_cast<long>(text.size());
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer,
    // which data() of a non-const string gives.
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-mail-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after write, so a file that could not be opened and a short write both throw.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::vector<std::string> RunForLines(const std::vector<std::string>& argv) {
    platform::ProcessOptions options;
    options.pipeStdout = true;
    std::string error;
    auto child = platform::ChildProcess::start(argv, options, &error);
    if (!child) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + error);
    }
    std::vector<std::string> lines;
    std::string line;
    // Each readLine and the final wait get only the time left until this shared deadline, which
    // may be zero or negative once it has passed.
    const int64_t deadline = NowMs() + kToolBoundMs;
    while (child->readLine(line, deadline - NowMs())) {
        lines.push_back(line);
    }
    child->wait(deadline - NowMs());
    return lines;
}

std::vector<std::string> PythonSummary(const std::string& messagePath) {
    // QV_SOURCE_DIR is a string literal macro, joined to the path at compile time.
    return RunForLines(
        {"/usr/bin/python3", QV_SOURCE_DIR "/mail/tests/mime_summary.py", messagePath});
}

std::vector<std::string> Fields(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    // The trailing space keeps a prefix such as "PART" from matching lines that start with a
    // longer word like "PARTS".
    const std::string start = prefix + " ";
    for (const auto& line : lines) {
        if (line.compare(0, start.size(), start) == 0) {
            found.push_back(line.substr(start.size()));
        }
    }
    return found;
}

std::string Field(const std::vector<std::string>& lines, const std::string& prefix) {
    const auto found = Fields(lines, prefix);
    // Only the first matching line counts; Fields gives all of them.
    return found.empty() ? std::string() : found.front();
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // High nibble first, so the byte 0xE9 becomes "e9".
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

ScriptedSmtpServer::ScriptedSmtpServer(std::vector<std::string> replies)
    : replies_(std::move(replies)) {
    std::string error;
    // Port 0 lets the system choose a free port; port_ is read back from the listener afterwards.
    listener_ = platform::TcpListener::listen(platform::SocketAddress::loopback(0),
                                              platform::realClock(), &error);
    if (!listener_) {
        throw std::runtime_error("cannot listen: " + error);
    }
    port_ = listener_->port();
    // The thread starts last, once listener_ and port_ are set, because Serve uses listener_ at
    // once.
    thread_ = std::thread([this] { Serve(); });
}

ScriptedSmtpServer::~ScriptedSmtpServer() {
    // The server thread sees stop_ between polls of at most kPollSliceMs, or after a reply pause,
    // so join does not wait for the full session bound.
    stop_ = true;
    thread_.join();
}

void ScriptedSmtpServer::Serve() {
    const int64_t deadline = NowMs() + kSessionBoundMs;
    // Serves only the first client, then breaks out.
    while (!stop_ && NowMs() < deadline) {
        auto connection = listener_->accept(kPollSliceMs);
        if (connection) {
            connected_ = true;
            Session(*connection);
            break;
        }
    }
    // Finish runs on every exit, including when no client ever connected, so Commands is woken
    // instead of waiting out its bound.
    Finish();
}

void ScriptedSmtpServer::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    finishedSignal_.notify_all();
}

// Reads one command (or, in the data phase, the whole message).
bool ScriptedSmtpServer::ReadUnit(platform::TcpConnection& connection, std::string& pending,
                                  bool dataPhase, std::string& unit) {
    // Outside the data phase a unit is one CRLF-ended line. In the data phase it is the whole
    // message through the line holding a single dot.
    const std::string end = dataPhase ? "\r\n.\r\n" : "\r\n";
    const int64_t deadline = NowMs() + kSessionBoundMs;
    for (;;) {
        const size_t at = pending.find(end);
        if (at != std::string::npos) {
            // The unit keeps its terminator. Bytes after it stay in pending for the next call, so
            // commands sent together are still split one per unit.
            unit = pending.substr(0, at + end.size());
            pending.erase(0, at + end.size());
            return true;
        }
        if (stop_ || NowMs() >= deadline) {
            return false;
        }
        uint8_t chunk[4096];
        size_t count = 0;
        const auto result = connection.receive(chunk, sizeof chunk, kPollSliceMs, count);
        if (result == platform::SocketResult::Ok) {
            pending.append(reinterpret_cast<const char*>(chunk), count);
        } else if (result != platform::SocketResult::Timeout) {
            // The client is gone; what it left unfinished is still recorded.
            unit.swap(pending);
            return !unit.empty();
        }
    }
}

void ScriptedSmtpServer::Session(platform::TcpConnection& connection) {
    std::string pending;
    bool dataPhase = false;
    // next indexes replies_. Step 0 only sends the greeting, and each later step first reads one
    // unit.
    for (size_t next = 0;; ++next) {
        if (next > 0) {
            std::string unit;
            if (!ReadUnit(connection, pending, dataPhase, unit)) {
                return;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                commands_.push_back(unit);
            }
            // The data phase starts only when the unit just read was exactly "DATA\r\n" and the
            // reply about to go out begins with 354. A DATA answered with, for example, "554 no"
            // keeps reading line by line. Right after a data unit, wasData is false, so the phase
            // ends again.
            const bool wasData = !dataPhase && unit == "DATA\r\n";
            dataPhase = wasData && next < replies_.size() && replies_[next].rfind("354", 0) == 0;
        }
        // Past the end of the script, or for kSilent, nothing is sent, but the loop keeps reading
        // and recording.
        if (next >= replies_.size() || replies_[next] == kSilent) {
            continue;  // keep recording until the client leaves
        }
        // Returning ends the session; Serve then breaks and calls Finish.
        if (replies_[next] == kClose) {
            return;
        }
        const std::string& reply = replies_[next];
        const size_t pause = reply.find(kPause);
        if (pause == std::string::npos) {
            SendText(connection, reply);
        } else {
            SendText(connection, reply.substr(0, pause));
            std::this_thread::sleep_for(std::chrono::milliseconds(kPieceGapMs));
            // Only the first kPause splits the reply; everything after that marker goes out as the
            // second piece.
            SendText(connection, reply.substr(pause + std::string(kPause).size()));
        }
    }
}

// Polls every 10 ms. connected_ is set as soon as accept returns, before the greeting goes out.
bool ScriptedSmtpServer::ClientConnectedWithin(int64_t ms) const {
    const int64_t deadline = NowMs() + ms;
    while (!connected_ && NowMs() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return connected_;
}

std::vector<std::string> ScriptedSmtpServer::Commands() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns once finished_ is set or after the session bound; on timeout it gives whatever was
    // recorded so far.
    finishedSignal_.wait_for(lock, std::chrono::milliseconds(kSessionBoundMs),
                             [this] { return finished_; });
    return commands_;
}

std::string ScriptedSmtpServer::Received() {
    std::string all;
    // Goes through Commands, so it waits the same way.
    for (const auto& command : Commands()) {
        all += command;
    }
    return all;
}

}  // namespace mail_test
