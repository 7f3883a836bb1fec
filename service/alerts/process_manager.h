#pragma once
// The process manager: an outside program, Bin/qeldservice, that keeps the
// mail-command reader Bin/tarvel running while POP3 is enabled. The service
// enters the reader into the manager's settings file Bin/qeldservice.ini and
// starts and stops the manager around changes of the mail settings and of
// the UPS connection.
//
// The manager is driven through its command line, always with its service
// name as the last argument:
//   -r NAME   start it (returns at once; the manager runs on its own)
//   -k NAME   ask it to stop
//   -q NAME   report its state by the exit status: 0 stopped, 1 running;
//             any other status (or no program) means it is not installed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/syslog_log.h"

namespace service {

inline constexpr const char* kProcessManagerName = "Quorvex Process Manager";
inline constexpr const char* kProcessManagerProgram = "qeldservice";
inline constexpr const char* kProcessManagerIni = "qeldservice.ini";
// The mail-command reader's program in Bin, as the process manager starts
// it. Entries an older installation wrote with the ".exe" name count as the
// reader's too when they are removed.
inline constexpr const char* kMailReaderCommand = "tarvel";
inline constexpr const char* kLegacyMailReaderCommand = "tarvel.exe";

// Events the manager's start and stop raise while POP3 is enabled.
inline constexpr uint8_t kEventProcessManagerStarted = 14;
inline constexpr uint8_t kEventProcessManagerStopped = 15;

// Exit statuses of the "-q" query.
inline constexpr int kManagerStopped = 0;
inline constexpr int kManagerRunning = 1;

// A settings file of sections holding "key=value" lines. Names of sections
// and keys compare without regard to case; lines that are neither are kept
// as they are.
class IniDocument {
public:
    // Parses text; never fails (unreadable lines are kept as they are).
    static IniDocument Parse(const std::string& text);
    std::string Text() const;

    // The value, or fallback when the section or the key is missing.
    std::string Get(const std::string& section, const std::string& key, const std::string& fallback = "") const;
    // The value as a number; fallback when missing or not a number.
    long GetInt(const std::string& section, const std::string& key, long fallback) const;
    // Sets a key, adding the section (at the end) and the key as needed.
    void Set(const std::string& section, const std::string& key, const std::string& value);
    bool HasSection(const std::string& section) const;
    // The section's key/value pairs in order; empty when missing.
    std::vector<std::pair<std::string, std::string>> Entries(const std::string& section) const;
    void RemoveSection(const std::string& section);
    // Gives a section, whole, the name of another, which is removed first.
    void MoveSection(const std::string& from, const std::string& to);

private:
    struct Line {
        std::string key;    // empty: a line kept as raw text
        std::string value;
        std::string raw;
    };
    struct Section {
        std::string name;  // empty for the lines before the first section
        std::vector<Line> lines;
    };
    Section* find(const std::string& name);
    const Section* find(const std::string& name) const;
    std::vector<Section> sections_;
};

// Removes every process section whose command line is the mail-command
// reader's, moving the later sections down so that the numbering stays
// without gaps, and lowers "ProcCount" by the number removed. Returns that
// number.
int RemoveMailReaderSections(IniDocument& ini);
// Adds the reader as the next process section and raises "ProcCount".
void AddMailReaderSection(IniDocument& ini, const std::string& binFolder);

// What the manager needs of the rest of the service.
struct ProcessManagerParts {
    std::string binFolder;   // the install root's Bin, without a trailing '/'
    platform::Clock& clock;
    platform::EventLog* log = nullptr;
    // True when the manager is used at all: the UPS is not on a serial port,
    // or is served by the XCP UPS driver.
    std::function<bool()> applies;
    // POP3 is enabled in the mail settings.
    std::function<bool()> pop3Enabled;
    std::function<void(uint8_t event)> raiseEvent;
    // Real-time bound of one "-k" or "-q" run.
    int64_t commandTimeoutMs = 5000;
};

class ProcessManager {
public:
    static constexpr int64_t kStopPollMs = 300;
    static constexpr int kStopPolls = 30;

    explicit ProcessManager(ProcessManagerParts parts);

    // Starts the manager where it applies; false when its program is not
    // installed (noted once) or could not be run (logged).
    bool Start();
    // The manager is an outside program, often not installed: at the
    // service's start its absence is noted once, as information.
    void NoteIfMissing();
    bool installed() const;
    // Stops the manager where it applies and it runs, waiting up to 30 polls
    // 300 ms apart for it to report stopped.
    void Stop();
    bool started() const { return started_.load(); }

    // Rewrites Bin/qeldservice.ini: the reader's sections removed, and when
    // addReader the reader appended (the P3Data folder it works in is made
    // by the caller). False when the file could not be written.
    bool UpdateIni(bool addReader);

    std::string programPath() const;
    std::string iniPath() const;

private:
    // The "-q" answer: kManagerStopped, kManagerRunning, or -1 when the
    // manager is not installed.
    int query();
    void report(platform::EventLevel level, const std::string& text);

    ProcessManagerParts parts_;
    std::mutex mutex_;  // one start, stop or ini change at a time
    std::atomic<bool> started_{false};
    std::atomic<bool> missingNoted_{false};
};

}  // namespace service
