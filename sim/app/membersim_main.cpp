// membersim: a simulated member computer of the shutdown group, for tests and
// the demo. It registers with the service from its own loopback address (or
// a 10.99.x.x address inside a network namespace a test made),
// logs the notices it receives one per line, counts down and reports while
// the UPS runs on battery, and stops on SIGTERM, SIGINT or the end of its
// standard input (a line "register" registers it again).

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/file_descriptor.h"
#include "platform/socket.h"
#include "sim/member.h"

namespace {

// The member binds this UDP port on its own address and sends to the same port on the service's
// address.
constexpr uint16_t kRequestPort = 3069;
// Size of the buffer that each received datagram is read into.
constexpr size_t kReceiveBytes = 8192;

const char* kUsage =
    "usage: membersim --address A [--name N] [--minutes M] [--seconds S] [--socket V] [--protocol P]\n"
    "                 [--service A] [--log FILE] [--ignore-battery] [--no-stdin]\n"
    "  --address   this member's IPv4 address (a loopback address such as 127.0.0.2, or 10.99.x.x\n"
    "              in a network namespace of its own); it binds A:3069\n"
    "  --name      its computer name (default member)\n"
    "  --minutes   minutes of warning it asks for (message 152, default 5); on battery it\n"
    "              counts these down (fewer when the service allows fewer) and reports them (80)\n"
    "  --seconds   seconds its own shutdown takes (messages 152 and 80, default 30)\n"
    "  --ignore-battery  report nothing pending on battery (only shutdown notices count)\n"
    "  --socket    socket value sent with the registration (default 0)\n"
    "  --protocol  protocol byte sent with the registration (default 0)\n"
    "  --service   the service's address (default 127.0.0.1; loopback or 10.99.x.x as well)\n"
    "  --log       file the received notices are appended to (default standard output)\n"
    "  --no-stdin  do not read standard input (started in the background by a script)\n";

// Loopback, or 10.99.0.0/16: the addresses tests give the network namespaces
// they make, which reach nothing beyond them. The simulator never sends
// anywhere else.
bool confinedAddress(uint32_t ip) {
    return (ip >> 24) == 127 || (ip >> 16) == 0x0A63u;
}

// Base 0 accepts decimal, 0x hex or leading-0 octal, so "0x1F" gives 31. It rejects empty text,
// trailing characters, range errors and values over maximum, and it rejects a leading '-', which
// strtoul would otherwise turn into a huge value.
bool parseNumber(const char* text, unsigned long maximum, unsigned long& value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || parsed > maximum || text[0] == '-') {
        return false;
    }
    value = parsed;
    return true;
}

// ip stays 0 until --address is parsed, and 0 fails confinedAddress, so a missing address is
// caught at the final check; the service defaults to 127.0.0.1.
struct Options {
    sim::MemberConfig member;
    uint32_t ip = 0;
    uint32_t serviceIp = 0x7F000001u;
    std::string logPath;
    bool readInput = true;
};

// Flags without values are handled first, and every other option takes the next argument. A
// numeric option whose value fails parseNumber falls through to the final else, the same as an
// unknown option.
bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-stdin") {
            options.readInput = false;
            continue;
        }
        if (option == "--ignore-battery") {
            options.member.reportOnBattery = false;
            continue;
        }
        if (i + 1 >= argc) {
            error = "missing value after " + option;
            return false;
        }
        const char* value = argv[++i];
        unsigned long number = 0;
        if (option == "--address") {
            if (!platform::parseIpv4(value, options.ip)) {
                error = std::string("not an IPv4 address: ") + value;
                return false;
            }
            options.member.address = value;
        } else if (option == "--name") {
            options.member.name = value;
        } else if (option == "--service") {
            if (!platform::parseIpv4(value, options.serviceIp)) {
                error = std::string("not an IPv4 address: ") + value;
                return false;
            }
        } else if (option == "--log") {
            options.logPath = value;
        } else if (option == "--minutes" && parseNumber(value, 0xFFFF, number)) {
            options.member.countdownMinutes = static_cast<uint16_t>(number);
        } else if (option == "--seconds" && parseNumber(value, 0xFFFF, number)) {
            options.member.shutdownSeconds = static_cast<uint16_t>(number);
        } else if (option == "--socket" && parseNumber(value, 0xFFFFFFFFul, number)) {
            options.member.socketValue = static_cast<uint32_t>(number);
        } else if (option == "--protocol" && parseNumber(value, 0xFF, number)) {
            options.member.protocolId = static_cast<uint8_t>(number);
        } else {
            error = "bad option or value: " + option + " " + value;
            return false;
        }
    }
    // Checked only after all options are read, so --address and --service may come in any order.
    if (options.member.address.empty() || !confinedAddress(options.ip) || !confinedAddress(options.serviceIp)) {
        error = "--address and --service must be loopback addresses (127.x.x.x) or 10.99.x.x";
        return false;
    }
    return true;
}

// Lets unique_ptr close the log file on every return from main.
struct FileCloser {
    void operator()(FILE* file) const {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "membersim: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    // The descriptor's validity is checked together with the socket, below.
    platform::UniqueFd signalFd(::signalfd(-1, &stopSignals, SFD_CLOEXEC));

    std::unique_ptr<FILE, FileCloser> logFile;
    if (!options.logPath.empty()) {
        logFile.reset(std::fopen(options.logPath.c_str(), "a"));
        if (!logFile) {
            std::fprintf(stderr, "membersim: cannot open %s: %s\n", options.logPath.c_str(), std::strerror(errno));
            return 1;
        }
    }
    // Without --log, notices go to stdout, mixed with the READY line.
    FILE* log = logFile ? logFile.get() : stdout;
    auto socket = platform::UdpSocket::open(platform::SocketAddress{options.ip, kRequestPort},
                                            platform::realClock(), platform::UdpSocket::Options{}, &error);
    // One message covers both a failed socket and a failed signalfd; error is filled in only by
    // the socket open.
    if (!socket || !signalFd.valid()) {
        std::fprintf(stderr, "membersim: cannot listen on %s:%u: %s\n", options.member.address.c_str(),
                     kRequestPort, error.c_str());
        return 1;
    }
    const platform::SocketAddress service{options.serviceIp, kRequestPort};
    // Flushing after each line lets a reader of the log see every notice as soon as it is written.
    sim::Member member(options.member, [log](const std::string& line) {
        std::fprintf(log, "%s\n", line.c_str());
        std::fflush(log);
    });
    // Every message sent through send goes to the service address, not to whoever sent a request.
    const auto send = [&](const sim::Bytes& datagram) { socket->sendTo(service, datagram.data(), datagram.size()); };
    // Registers at start-up; a "register" line on stdin sends the same messages again.
    for (const auto& datagram : member.startMessages()) {
        send(datagram);
    }
    // Printed only after the registration is sent, so a driving script can wait for this line.
    std::printf("READY\n");
    std::fflush(stdout);

    bool inputOpen = options.readInput;
    std::string input;
    std::vector<uint8_t> buffer(kReceiveBytes);
    while (true) {
        // Standard input is last, so passing a count of 2 to poll drops it once input is closed or
        // --no-stdin was given.
        pollfd waits[3] = {{socket->fd(), POLLIN, 0}, {signalFd.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // EINTR just goes round the loop again; a timeout after 1000 ms returns with no events and
        // the loop polls again.
        if (::poll(waits, inputOpen ? 3 : 2, 1000) < 0 && errno != EINTR) {
            break;
        }
        // The stop signal is checked first, so datagrams or input that arrived in the same wake-up
        // are left unhandled.
        if ((waits[1].revents & POLLIN) != 0) {
            break;
        }
        // POLLHUP and POLLERR are included so a closed stdin is read, returns 0 and ends the loop.
        if (inputOpen && (waits[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char chunk[256];
            const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (count <= 0) {
                break;  // the driving program went away
            }
            input.append(chunk, static_cast<size_t>(count));
            // Handles each complete line and keeps any unfinished tail in input. Only a line that
            // is exactly "register" re-registers, so "register\r" is ignored.
            for (size_t end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
                if (input.compare(0, end, "register") == 0) {
                    for (const auto& datagram : member.startMessages()) {
                        send(datagram);
                    }
                }
                input.erase(0, end + 1);
            }
            // Drops unterminated input once it passes 1024 bytes, so a stream without newlines
            // cannot grow the buffer without limit.
            if (input.size() > 1024) {
                input.clear();
            }
        }
        if ((waits[0].revents & POLLIN) != 0) {
            platform::Datagram datagram;
            // Drains every queued datagram before polling again.
            while (socket->receiveFrom(buffer.data(), buffer.size(), 0, datagram) == platform::SocketResult::Ok) {
                if (datagram.from.ip != options.serviceIp) {
                    continue;  // only the service speaks to a member
                }
                // Byte 2 of the datagram decides whether the replies go back to the sender's exact
                // address. Datagrams of 2 bytes or fewer always answer through send.
                const bool toSender = datagram.size > 2 && sim::isConsoleRequest(buffer[2]);
                for (const auto& answer : member.handle(buffer.data(), datagram.size)) {
                    if (toSender) {
                        socket->sendTo(datagram.from, answer.data(), answer.size());
                    } else {
                        send(answer);
                    }
                }
            }
        }
    }
    // Reached on every way out of the loop (stop signal, end of stdin, or a poll error), so the
    // member always unregisters before exiting.
    send(member.unregisterMessage());
    return 0;
}
