#pragma once
// The system event log: where the service reports its failures and notable
// events besides its own history log. Syslog in service, memory in tests.

#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class EventLevel { Error, Warning, Information };

class EventLog {
public:
    virtual ~EventLog() = default;
    virtual void report(EventLevel level, const std::string& text) = 0;
};

// Reports to syslog, facility LOG_DAEMON, under ident (e.g. "Voltsentinel").
// syslog has one ident per process, so keep one of these per process.
class SyslogEventLog : public EventLog {
public:
    explicit SyslogEventLog(std::string ident);
    ~SyslogEventLog() override;
    SyslogEventLog(const SyslogEventLog&) = delete;
    SyslogEventLog& operator=(const SyslogEventLog&) = delete;

    void report(EventLevel level, const std::string& text) override;

private:
    std::string ident_;  // syslog keeps a pointer to it until closelog
};

// Keeps every report, for tests.
class MemoryEventLog : public EventLog {
public:
    struct Entry {
        EventLevel level;
        std::string text;
    };

    void report(EventLevel level, const std::string& text) override;
    std::vector<Entry> entries() const;

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace platform
