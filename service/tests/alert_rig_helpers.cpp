/*
 * Writes the files the service reads for alert actions, plus test fixtures that stand in for
 * outside programs. WriteAlertTable starts from the default event records and writes the chosen
 * actions into a shared custom blob, recording each action's byte offset in its event record. It
 * also sets one flag byte per event. WriteMailSettings writes an SMTP account, and
 * ListenOnMailPort gives test mail servers a socket on port 25. WriteStandIn writes a shell script
 * that logs each run, which StandInRuns parses and WaitForStandInRuns polls.
 */
#include "alert_rig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/little_endian.h"
#include "service/events/install_defaults.h"

namespace service_test {

// The defaults are cut or padded to count records. Each text is appended with a closing zero, and
// its start offset goes into the record. For example, command "recorder one" lands at offset 0 and
// takes 13 bytes, so recipients then start at 13.
void WriteAlertTable(const TempInstallRoot& root, const std::map<uint16_t, EventAlerts>& alerts, size_t count) {
    auto records = service::DefaultEventRecords();
    records.resize(count);
    std::vector<uint8_t> custom;
    std::vector<uint8_t> flags(256, 0);
    const auto append = [&](const std::string& text) {
        const int32_t at = static_cast<int32_t>(custom.size());
        custom.insert(custom.end(), text.begin(), text.end());
        custom.push_back(0);
        return at;
    };
    for (const auto& [event, a] : alerts) {
        // at() throws for an event number not below count.
        auto& r = records.at(event);
        if (!a.text.empty()) common::setText(r.text, a.text);
        if (!a.command.empty()) r.commandOffset = append(a.command);
        if (!a.recipients.empty()) r.emailOffset = append(a.recipients);
        // The pager block is padded or cut to 138 bytes, and its text follows at once, so the text
        // begins at pagerOffset + 138.
        if (a.pager) {
            r.pagerOffset = static_cast<int32_t>(custom.size());
            std::vector<uint8_t> block = a.pagerBlock;
            block.resize(138, 0);
            custom.insert(custom.end(), block.begin(), block.end());
            append(a.pagerText);
        }
        // Set for every listed event, so the default of -2 is also written when no broadcast is
        // wanted.
        r.broadcastCount = a.broadcastCount;
        if (!a.names.empty()) {
            r.broadcastNamesOffset = static_cast<int32_t>(custom.size());
            for (const auto& name : a.names) {
                // Each name gets a zero-padded 64-byte field, back to back from
                // broadcastNamesOffset.
                std::vector<uint8_t> field(64, 0);
                std::copy(name.begin(), name.end(), field.begin());
                custom.insert(custom.end(), field.begin(), field.end());
            }
        }
        flags[event] = a.genAlert ? 1 : 0;
    }
    const auto file = service::EventFileBytes(records);
    // The same bytes serve as both the installed defaults and the live table.
    root.writeFile("Config/VoltsentinelEvents.def", file);
    root.writeFile("Config/VoltsentinelEvents.cfg", file);
    root.writeFile("Config/VoltsentinelEventsCustom.cfg", custom);
    root.writeFile("netfin.cfg", flags);
}

void WriteMailSettings(const TempInstallRoot& root, const std::string& server, const std::string& returnAddress) {
    service::EmailSettings settings;
    settings.smtpServer = server;
    settings.smtpFlag = 1;
    // The trailer fields are written only when a return address is given; otherwise the settings
    // hold just the server and its flag.
    if (!returnAddress.empty()) {
        settings.hasTrailer = true;
        settings.useReturnAddress = 1;
        settings.returnAddress = returnAddress;
    }
    service::WriteEmailSettings(root.root(), settings);
}

int ListenOnMailPort(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(25);
    // A bad address, a failed bind or a failed listen closes the socket and yields -1.
    if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void WriteStandIn(const TempInstallRoot& root, const std::string& relative, const std::string& copyTo,
                  const std::string& copyFrom) {
    const std::string log = root.path(relative) + ".log";
    std::ostringstream script;
    script << "#!/bin/sh\n";
    if (!copyFrom.empty()) {
        // The copy runs before the record is logged, and its errors are discarded, so the copy has
        // happened once a run is visible.
        script << "cp '" << root.path(copyFrom) << "' '" << root.path(copyTo) << "' 2>/dev/null\n";
    }
    // The record is built in out and appended by a single printf, giving the one write per run the
    // log parser expects.
    script << "out='RUN\n'\n"
              "for a in \"$@\"; do out=\"${out}ARG ${a}\n\"; done\n"
              "out=\"${out}UID $(id -u)\nEND\n\"\n"
              "printf '%s' \"$out\" >> '"
           << log << "'\n";
    root.writeText(relative, script.str());
    ::chmod(root.path(relative).c_str(), 0755);
}

// Only runs closed by END are returned, so a record still being written is not counted. A missing
// log gives an empty list.
std::vector<StandInRun> StandInRuns(const TempInstallRoot& root, const std::string& relative) {
    std::ifstream in(root.path(relative) + ".log");
    std::vector<StandInRun> runs;
    std::string line;
    StandInRun current;
    while (std::getline(in, line)) {
        if (line == "RUN") {
            current = StandInRun{};
        } else if (line.rfind("ARG ", 0) == 0) {
            current.arguments.push_back(line.substr(4));
        } else if (line.rfind("UID ", 0) == 0) {
            current.uid = line.substr(4);
        } else if (line == "END") {
            runs.push_back(current);
        }
    }
    return runs;
}

std::vector<StandInRun> WaitForStandInRuns(const TempInstallRoot& root, const std::string& relative, size_t n,
                                           int64_t boundMs) {
    // Returns at the deadline even with fewer than n runs, so callers check the size; it polls
    // every 20 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        auto runs = StandInRuns(root, relative);
        if (runs.size() >= n || std::chrono::steady_clock::now() >= deadline) return runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace service_test
