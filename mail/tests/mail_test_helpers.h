#pragma once
// What the mail tests share: a temporary folder, the Python tools that read
// messages as a receiver would, and a scripted SMTP server on loopback.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace mail_test {

// A fresh folder for one test, removed with its contents afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);

// Runs a program and returns its output lines (bounded in time); each line
// without its newline, the last one also when it had none.
std::vector<std::string> RunForLines(const std::vector<std::string>& argv);

// How Python's email package reads a message file: lines as
// mail/tests/mime_summary.py prints them.
std::vector<std::string> PythonSummary(const std::string& messagePath);

// The line that begins with prefix + " ", without that prefix; "" if none.
std::string Field(const std::vector<std::string>& lines, const std::string& prefix);
std::vector<std::string> Fields(const std::vector<std::string>& lines, const std::string& prefix);

std::string Hex(const std::string& bytes);

// An SMTP server for one connection on 127.0.0.1, on a port the system
// picks. It sends replies[0] as the greeting and then answers each command
// it reads (after DATA was answered 354: the message up to "\r\n.\r\n")
// with the next reply, recording every byte it received. Special replies:
// kSilent answers nothing, kClose closes the connection; kPause inside a
// reply sends it in two pieces with a short pause between.
class ScriptedSmtpServer {
public:
    static constexpr char kSilent[] = "<silent>";
    static constexpr char kClose[] = "<close>";
    static constexpr char kPause[] = "<pause>";

    explicit ScriptedSmtpServer(std::vector<std::string> replies);
    ~ScriptedSmtpServer();
    ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
    ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

    uint16_t port() const { return port_; }
    // Waits (bounded) for the client to finish, then what it sent, one
    // entry per command (the message after DATA as one entry).
    std::vector<std::string> Commands();
    // All of it as one text.
    std::string Received();
    // Whether a client connected within ms (a connection still waiting to
    // be accepted counts once the server took it).
    bool ClientConnectedWithin(int64_t ms) const;

private:
    void Serve();
    void Session(platform::TcpConnection& connection);
    bool ReadUnit(platform::TcpConnection& connection, std::string& pending, bool dataPhase,
                  std::string& unit);
    void Finish();

    std::vector<std::string> replies_;
    std::unique_ptr<platform::TcpListener> listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::mutex mutex_;
    std::condition_variable finishedSignal_;
    bool finished_ = false;
    std::vector<std::string> commands_;
    std::thread thread_;
};

}  // namespace mail_test
