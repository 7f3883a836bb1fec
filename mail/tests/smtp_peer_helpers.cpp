/*
 * Runs the Python SMTP peer script as a child process with piped stdin and stdout, and reads its
 * output line by line. The constructor waits for the peer's READY or FAILED line and takes the
 * listening port from READY. Tests then call ReadUntil to collect the peer's reports. Every read
 * is bounded by a steady-clock deadline, so a silent peer ends the wait instead of hanging the
 * test.
 */
#include "smtp_peer_helpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

namespace mail_test {

namespace {

int64_t PeerNowMs() {
    using namespace std::chrono;
    // A steady clock, so that changes to the wall clock cannot stretch or cut the deadlines.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string PrivateLoopbackAddress() {
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(1 + pid % 250) + "." + std::to_string((pid / 250) % 250 + 1) + ".25";
}

SmtpPeer::SmtpPeer(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/python3", QV_SOURCE_DIR "/mail/tests/smtp_peer.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::ProcessOptions options;
    options.pipeStdin = true;  // the peer ends when this closes
    options.pipeStdout = true;
    std::string error;
    child_ = platform::ChildProcess::start(argv, options, &error);
    if (!child_) {
        ADD_FAILURE() << "cannot start the SMTP peer: " << error;
        return;
    }
    const auto lines = ReadUntil({"READY", "FAILED"});
    const std::string ready = lines.empty() ? "" : lines.back();
    // rfind with position 0 is a prefix test. For "READY 2525", substr(6) is "2525".
    if (ready.rfind("READY ", 0) == 0) {
        port_ = static_cast<uint16_t>(std::stoi(ready.substr(6)));
    } else {
        // Holds the FAILED line, or an empty string when the peer closed or timed out before
        // either line. port_ stays 0 in both cases.
        failure_ = ready;
    }
}

std::vector<std::string> SmtpPeer::ReadUntil(const std::vector<std::string>& prefixes, int64_t boundMs) {
    std::vector<std::string> lines;
    const int64_t deadline = PeerNowMs() + boundMs;
    std::string line;
    // Each read gets only the time left before the shared deadline. The loop ends when the child
    // is gone or a read fails, and whatever lines arrived by then are returned.
    while (child_ && child_->readLine(line, deadline - PeerNowMs())) {
        lines.push_back(line);
        for (const auto& prefix : prefixes) {
            if (line.rfind(prefix, 0) == 0) {
                return lines;
            }
        }
    }
    return lines;
}

}  // namespace mail_test
