#pragma once
// What the alert-action tests share: an event table whose events carry
// alert actions, stand-in alert programs that record how they were
// started, and the e-mail settings file.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "service/alerts/email_settings.h"
#include "service_test_helpers.h"

namespace service_test {

// The alert actions of one event; empty texts are actions not configured.
struct EventAlerts {
    std::string text;  // empty: the installed text
    std::string command;
    std::string recipients;
    bool pager = false;
    std::vector<uint8_t> pagerBlock;  // 138 bytes
    std::string pagerText;
    int16_t broadcastCount = -2;
    std::vector<std::string> names;
    bool genAlert = false;
};

// Writes the defaults, the live table (count events) with these actions,
// the live custom texts and the management-console flags.
void WriteAlertTable(const TempInstallRoot& root, const std::map<uint16_t, EventAlerts>& alerts,
                     size_t count = 178);

// An SMTP account at server:25 with the given return address (none: empty).
void WriteMailSettings(const TempInstallRoot& root, const std::string& server,
                       const std::string& returnAddress = "");

// A listening socket on address:25, the mail servers' port, for test
// servers; -1 when it cannot listen there.
int ListenOnMailPort(const std::string& address);

// A shell script at root/relative that appends one record per run to
// root/relative + ".log": "RUN", each argument on an "ARG " line, its user
// id on a "UID " line, then "END"; one write per run. With copyFrom, it
// also copies that file (relative to the root) beside the log first.
void WriteStandIn(const TempInstallRoot& root, const std::string& relative, const std::string& copyTo = "",
                  const std::string& copyFrom = "");

// One recorded run of a stand-in.
struct StandInRun {
    std::vector<std::string> arguments;
    std::string uid;
};
std::vector<StandInRun> StandInRuns(const TempInstallRoot& root, const std::string& relative);
// Waits (real time, bounded) until the stand-in recorded at least n runs.
std::vector<StandInRun> WaitForStandInRuns(const TempInstallRoot& root, const std::string& relative, size_t n,
                                           int64_t boundMs = 10000);

}  // namespace service_test
