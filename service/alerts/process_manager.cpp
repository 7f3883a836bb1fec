/*
 * Maintains the process manager's settings file and runs the manager's program. IniDocument parses
 * the file into sections of key=value lines and raw lines, and writes it back.
 * RemoveMailReaderSections and AddMailReaderSection edit that document's numbered Process sections
 * and its ProcCount key. ProcessManager::UpdateIni reads the file, applies those two edits and
 * writes the result, while Start and Stop run the program with -r, -k and -q. All three hold the
 * same mutex, so an ini change never overlaps a start or a stop.
 */
#include "service/alerts/process_manager.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/process.h"
#include "service/base/process_control.h"

namespace service {

namespace {

// Section and key names are matched without regard to case, so a file that spells them
// "[settings]" or "procCount" is still found.
constexpr const char* kSettingsSection = "Settings";
constexpr const char* kProcCountKey = "ProcCount";
constexpr const char* kCommandLineKey = "CommandLine";
// More process sections than this are not looked at: a count from a damaged
// file must not make the service walk billions of names.
constexpr long kMaxProcessSections = 1000;
// The most bytes read from the ini; the limit is passed to readWholeFile.
constexpr size_t kMaxIniSize = 1024 * 1024;
// Mode given to an ini that did not exist yet: the owner may read and write it, everyone else may
// read it.
constexpr mode_t kNewIniMode = 0644;

bool sameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Strips spaces, tabs and carriage returns at both ends, so "  ab \r" gives "ab" and an all-blank
// line becomes empty.
std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    const auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

std::string processSection(long index) { return "Process" + std::to_string(index); }

// Only an exact match counts, so "tarvel -x" or "/opt/Bin/tarvel" is not taken for the reader.
bool isMailReader(const std::string& commandLine) {
    return commandLine == kMailReaderCommand || commandLine == kLegacyMailReaderCommand;
}

}  // namespace

// Lines before the first header go into an unnamed section at index 0, which Text writes back
// without a header. A header needs brackets at both ends once trimmed, so " [Process1] " names
// "Process1". A line is a key only if it is not a ';' or '#' comment and has an '=' after its
// first character. "=x", blank lines and comments keep their raw text.
IniDocument IniDocument::Parse(const std::string& text) {
    IniDocument ini;
    ini.sections_.push_back(Section{});
    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
        // The CR of a CRLF file is dropped before raw is kept, so Text never writes it back.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string line = trim(raw);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            ini.sections_.push_back(Section{trim(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        const auto equals = line.find('=');
        Line entry;
        if (!line.empty() && line.front() != ';' && line.front() != '#' && equals != std::string::npos &&
            equals > 0) {
            entry.key = trim(line.substr(0, equals));
            entry.value = trim(line.substr(equals + 1));
        } else {
            entry.raw = raw;
        }
        ini.sections_.back().lines.push_back(std::move(entry));
    }
    return ini;
}

// Key lines come back as trimmed "key=value" without their original spacing, and raw lines exactly
// as read. Every line, the last included, ends with "\n".
std::string IniDocument::Text() const {
    std::string text;
    for (const auto& section : sections_) {
        if (!section.name.empty()) text += "[" + section.name + "]\n";
        for (const auto& line : section.lines) {
            text += line.key.empty() ? line.raw : line.key + "=" + line.value;
            text += '\n';
        }
    }
    return text;
}

// Returns the first section of that name. The unnamed leading section is never matched, not even
// by an empty name.
IniDocument::Section* IniDocument::find(const std::string& name) {
    for (auto& section : sections_) {
        if (!section.name.empty() && sameName(section.name, name)) return &section;
    }
    return nullptr;
}

const IniDocument::Section* IniDocument::find(const std::string& name) const {
    for (const auto& section : sections_) {
        if (!section.name.empty() && sameName(section.name, name)) return &section;
    }
    return nullptr;
}

std::string IniDocument::Get(const std::string& section, const std::string& key, const std::string& fallback) const {
    const Section* s = find(section);
    if (s == nullptr) return fallback;
    for (const auto& line : s->lines) {
        if (!line.key.empty() && sameName(line.key, key)) return line.value;
    }
    return fallback;
}

// strtol accepts leading digits, so "12abc" gives 12. An empty value, a value with no digits or
// one out of long's range gives fallback.
long IniDocument::GetInt(const std::string& section, const std::string& key, long fallback) const {
    const std::string text = Get(section, key);
    if (text.empty()) return fallback;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str()) return fallback;
    return value;
}

// An existing key keeps its spelling and its place, and only its value changes. A missing section
// is appended at the end of the document.
void IniDocument::Set(const std::string& section, const std::string& key, const std::string& value) {
    Section* s = find(section);
    if (s == nullptr) {
        sections_.push_back(Section{section, {}});
        s = &sections_.back();
    }
    for (auto& line : s->lines) {
        if (!line.key.empty() && sameName(line.key, key)) {
            line.value = value;
            return;
        }
    }
    s->lines.push_back(Line{key, value, std::string()});
}

bool IniDocument::HasSection(const std::string& section) const { return find(section) != nullptr; }

std::vector<std::pair<std::string, std::string>> IniDocument::Entries(const std::string& section) const {
    std::vector<std::pair<std::string, std::string>> entries;
    if (const Section* s = find(section)) {
        for (const auto& line : s->lines) {
            if (!line.key.empty()) entries.emplace_back(line.key, line.value);
        }
    }
    return entries;
}

// Erases every section of that name, duplicates included.
void IniDocument::RemoveSection(const std::string& section) {
    for (auto it = sections_.begin(); it != sections_.end();) {
        it = !it->name.empty() && sameName(it->name, section) ? sections_.erase(it) : it + 1;
    }
}

// Does nothing when from is missing or names the same section. Otherwise every section named to is
// erased first. find is called again because that erasure invalidates the pointer found earlier.
void IniDocument::MoveSection(const std::string& from, const std::string& to) {
    if (find(from) == nullptr || sameName(from, to)) return;
    RemoveSection(to);
    find(from)->name = to;
}

// Walks Process0 to ProcCount-1, at most 1000 sections; a negative or missing count walks nothing.
// Example: with ProcCount 3 and Process1 the reader, Process1 is erased, the count becomes 2 and
// Process2 is renamed Process1.
int RemoveMailReaderSections(IniDocument& ini) {
    const long count = ini.GetInt(kSettingsSection, kProcCountKey, 0);
    const long walked = count < 0 ? 0 : std::min(count, kMaxProcessSections);
    long removed = 0;
    for (long i = 0; i < walked; ++i) {
        const std::string name = processSection(i);
        if (isMailReader(ini.Get(name, kCommandLineKey))) {
            ini.RemoveSection(name);
            ++removed;
            // Every removal counts: two stale entries leave a count that
            // still matches the sections.
            ini.Set(kSettingsSection, kProcCountKey, std::to_string(count - removed));
        } else if (removed > 0) {
            // Moves each later section down by the number removed so far, which closes the gap.
            ini.MoveSection(name, processSection(i - removed));
        }
    }
    return static_cast<int>(removed);
}

// The new section takes its number from the current ProcCount: a count of 2 gives Process2 and
// then ProcCount 3.
void AddMailReaderSection(IniDocument& ini, const std::string& binFolder) {
    long count = ini.GetInt(kSettingsSection, kProcCountKey, 0);
    if (count < 0) count = 0;
    const std::string name = processSection(count);
    // A stale section of that number must not lend the reader its keys.
    ini.RemoveSection(name);
    ini.Set(name, kCommandLineKey, kMailReaderCommand);
    ini.Set(name, "Directory", binFolder + "/");
    ini.Set(name, "PauseStart", "1000");
    ini.Set(name, "PauseEnd", "1000");
    ini.Set(name, "UserInterface", "No");
    ini.Set(kSettingsSection, kProcCountKey, std::to_string(count + 1));
}

ProcessManager::ProcessManager(ProcessManagerParts parts) : parts_(std::move(parts)) {}

std::string ProcessManager::programPath() const { return parts_.binFolder + "/" + kProcessManagerProgram; }

std::string ProcessManager::iniPath() const { return parts_.binFolder + "/" + kProcessManagerIni; }

void ProcessManager::report(platform::EventLevel level, const std::string& text) {
    if (parts_.log != nullptr) parts_.log->report(level, text);
}

// A failure to run, an exit by signal, or an exit code other than 0 or 1 is reported as -1.
int ProcessManager::query() {
    const int status = platform::runProgram({programPath(), "-q", kProcessManagerName}, parts_.commandTimeoutMs);
    if (status < 0 || !WIFEXITED(status)) return -1;
    const int code = WEXITSTATUS(status);
    return code == kManagerStopped || code == kManagerRunning ? code : -1;
}

// Requires a regular file that access() finds executable. access checks with the process's real
// user and group.
bool ProcessManager::installed() const {
    const std::string path = programPath();
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// exchange makes the note appear at most once per ProcessManager, even when several threads call
// this.
void ProcessManager::NoteIfMissing() {
    if (installed() || missingNoted_.exchange(true)) return;
    report(platform::EventLevel::Information, "No process manager is installed (" + programPath() +
                                                  "): the mail-command reader is not kept running");
}

// Where the manager does not apply, this returns true without running anything. The started event
// is raised only when POP3 is enabled and a raiseEvent callback is set.
bool ProcessManager::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (parts_.applies && !parts_.applies()) return true;
    if (!installed()) {
        NoteIfMissing();
        return false;
    }
    if (!RunProgram(programPath(), {"-r", kProcessManagerName})) {
        report(platform::EventLevel::Error, "The process manager could not be started: " + programPath());
        return false;
    }
    if (parts_.pop3Enabled && parts_.pop3Enabled() && parts_.raiseEvent) {
        parts_.raiseEvent(kEventProcessManagerStarted);
    }
    started_.store(true);
    return true;
}

// Waits at most 30 polls 300 ms apart, and each query is also bounded by commandTimeoutMs. If the
// manager never reports stopped, a warning is logged, but the stopped event is still raised and
// started() still becomes false.
void ProcessManager::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (parts_.applies && !parts_.applies()) return;
    // Not installed, or already stopped: nothing to do.
    if (query() != kManagerRunning) {
        started_.store(false);
        return;
    }
    const int status = platform::runProgram({programPath(), "-k", kProcessManagerName}, parts_.commandTimeoutMs);
    // A failed -k is only logged; the polling below runs anyway.
    if (status < 0) {
        report(platform::EventLevel::Error, "The process manager could not be asked to stop: " + programPath());
    }
    bool stopped = false;
    for (int poll = 0; poll < kStopPolls && !stopped; ++poll) {
        stopped = query() != kManagerRunning;
        if (!stopped) parts_.clock.sleepMs(kStopPollMs);
    }
    if (!stopped) {
        report(platform::EventLevel::Warning, "The process manager did not report stopped");
    }
    if (parts_.pop3Enabled && parts_.pop3Enabled() && parts_.raiseEvent) {
        parts_.raiseEvent(kEventProcessManagerStopped);
    }
    started_.store(false);
}

// A missing file reads as an empty document. Any other read failure leaves the file untouched and
// returns false.
bool ProcessManager::UpdateIni(bool addReader) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string path = iniPath();
    std::vector<uint8_t> bytes;
    const auto read = platform::readWholeFile(path, bytes, kMaxIniSize);
    if (read != platform::FileReadResult::Ok && read != platform::FileReadResult::Missing) {
        report(platform::EventLevel::Error, "The process manager's settings could not be read: " + path);
        return false;
    }
    IniDocument ini = IniDocument::Parse(std::string(bytes.begin(), bytes.end()));
    const int removed = RemoveMailReaderSections(ini);
    // When nothing was removed and nothing is to be added, the file is not rewritten.
    if (removed == 0 && !addReader) return true;
    if (addReader) AddMailReaderSection(ini, parts_.binFolder);
    // The manager's own file: keep whatever access it had.
    struct stat info {};
    // Keeps the permission and special bits of an existing file; a new file gets 0644.
    const mode_t mode = ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : kNewIniMode;
    const std::string text = ini.Text();
    if (!platform::writeFileAtomically(path, std::vector<uint8_t>(text.begin(), text.end()), mode)) {
        report(platform::EventLevel::Error, "The process manager's settings could not be written: " + path);
        return false;
    }
    return true;
}

}  // namespace service
