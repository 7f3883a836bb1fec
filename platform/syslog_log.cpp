/*
 * Sends event reports either to the system log or into an in-memory list. SyslogEventLog opens the
 * log in its constructor and closes it in its destructor. MemoryEventLog guards its list with a
 * mutex so reports can come from any thread.
 */
#include "platform/syslog_log.h"

#include <syslog.h>

namespace platform {

// LOG_NDELAY opens the log connection now rather than at the first report.
SyslogEventLog::SyslogEventLog(std::string ident) : ident_(std::move(ident)) {
    ::openlog(ident_.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
}

SyslogEventLog::~SyslogEventLog() {
    ::closelog();
}

void SyslogEventLog::report(EventLevel level, const std::string& text) {
    int priority = LOG_INFO;
    switch (level) {
        case EventLevel::Error: priority = LOG_ERR; break;
        case EventLevel::Warning: priority = LOG_WARNING; break;
        case EventLevel::Information: priority = LOG_INFO; break;
    }
    // The text is data, never a format: it may carry what a UPS or peer sent.
    ::syslog(LOG_DAEMON | priority, "%s", text.c_str());
}

void MemoryEventLog::report(EventLevel level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({level, text});
}

std::vector<MemoryEventLog::Entry> MemoryEventLog::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

}  // namespace platform
