// VoltsentinelBroadcast: started by the service after it queued a broadcast;
// takes no arguments.

#include <cstdio>

#include "common/broadcast_queue.h"
#include "companions/broadcast_sender.h"
#include "companions/companion_program.h"
#include "platform/clock.h"
#include "platform/install_root.h"
#include "platform/syslog_log.h"

int main() {
    constexpr const char* kName = "VoltsentinelBroadcast";
    const std::string root = companions::ProgramInstallRoot(kName);
    // Exit code 1 means no install root could be found.
    if (root.empty()) return 1;
    const platform::InstallPaths paths(root);
    // The queue and its lock file are resolved under the install root.
    const common::BroadcastQueue queue(paths.join(common::broadcast_files::kQueue),
                                       paths.join(common::broadcast_files::kLock), platform::realClock());
    platform::TerminalMessenger messenger("Quorvex", companions::UtmpPath());
    const companions::BroadcastOutcome outcome = companions::BroadcastSender(queue, messenger).DeliverBroadcasts();
    // Undelivered messages go to syslog as a warning and to standard error, but the program still
    // exits with 0.
    if (outcome.failed > 0) {
        platform::SyslogEventLog log(kName);
        log.report(platform::EventLevel::Warning, std::to_string(outcome.failed) +
                                                      " broadcast message(s) not delivered: " + outcome.lastError);
        std::fprintf(stderr, "%s: %zu not delivered: %s\n", kName, outcome.failed, outcome.lastError.c_str());
    }
    return 0;
}
