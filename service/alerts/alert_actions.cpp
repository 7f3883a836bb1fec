/*
 * Carries out the alert actions of raised events and of the consoles' test requests. Steps turns
 * one raised event into closures tagged with a lane, which Run executes in order here or a queue
 * runs later. Each single action checks the event against the table and shapes its text by cutting
 * it and substituting the live value. It then writes a record file or queue entry if it needs one,
 * and starts a program through the launcher. HandleRequest decodes a test payload and calls the
 * same actions with test set.
 */
#include "service/alerts/alert_actions.h"

#include <cstring>

#include "common/record_file.h"
#include "protocol/nidi_catalogue.h"
#include "service/alerts/command_line_tokens.h"
#include "service/events/event_text.h"
#include "service/base/local_time.h"
#include "service/base/payload_view.h"

namespace service {

namespace {

namespace msg = protocol::msg;

// Event numbers the actions treat specially. The companions 172 and 173 are read only when the
// table holds at least kCompanionTableSize records.
constexpr uint32_t kCountdownEvent = 0;
constexpr uint32_t kMonitorStarts = 6;
constexpr uint32_t kAnomaliesEvent = 19;
constexpr uint32_t kFirstAlarmEnds = 21;
constexpr uint32_t kPowerFailure = 24;
constexpr uint32_t kPowerRestored = 25;
constexpr uint32_t kPowerFailureCompanion = 172;
constexpr uint32_t kPowerRestoredCompanion = 173;
// Companions run only where the table holds them.
constexpr size_t kCompanionTableSize = 174;

constexpr size_t kShortTextMax = 75;   // management console and broadcast
constexpr size_t kBodyMax = kEventTextLimit - 1;  // the e-mail body's 509-byte buffer
// A pager text request: the 2-byte event, then the block and text areas that the table's
// AlertTextGet handler fills in place.
constexpr size_t kPagerRequestSize = 2 + EventTable::kPagerBlockSize + EventTable::kPagerTextSize;
constexpr const char* kTestPrefix = "TESTING: ";

// Request layouts: {event, text[500]} (49, 52); {event, block[138],
// text[230]} (55); {event, name index, name[64]} (58); {event, one byte,
// text} (97).
constexpr size_t kTextAt = 2;
// Offsets into the test request payloads. The event is always the 16-bit value at offset 0.
constexpr size_t kNameIndexAt = 2;
constexpr size_t kNameAt = 4;
constexpr size_t kGenAlertTextAt = 3;
constexpr size_t kGenAlertTextSize = EventTableRecord::kTextSize;

// Wraps an event's text for a test run, e.g. "On battery" becomes "TESTING: 'On battery'".
std::string testQuoted(const std::string& text) { return "TESTING: '" + text + "'"; }

void cut(std::string& text, size_t max) {
    if (text.size() > max) text.resize(max);
}

// Labels a step for its queue, e.g. ofEvent("command", 5) gives "command of event 5".
std::string ofEvent(const char* action, uint32_t event) {
    return std::string(action) + " of event " + std::to_string(event);
}

}  // namespace

// Events 0 to 11 come from the table. Odd events from 12 up are {7, DEVINF}. Even events pick a
// listed case or fall to {2, DEVFLT} up to 70 and {2, DEVWRN} beyond. So 13 gives {7, DEVINF}, 20
// gives {2, DEVFLT} and 72 gives {2, DEVWRN}.
GenAlertClass GenAlertClassOf(uint32_t event) {
    static const GenAlertClass kFirst[] = {
        {4, "SYSWRN"}, {2, "SYSWRN"}, {7, "SYSINF"}, {1, "SYSWRN"}, {3, "APPERR"}, {7, "APPINF"},
        {0, "APPINF"}, {0, "APPINF"}, {1, "DEVINF"}, {3, "APPERR"}, {3, "APPERR"}, {7, "APPINF"},
    };
    // The table has 12 entries, so this covers events 0 through 11.
    if (event < sizeof kFirst / sizeof kFirst[0]) return kFirst[event];
    // Odd events end a condition.
    if (event % 2 == 1) return {7, "DEVINF"};
    switch (event) {
        case 12: return {4, "DEVINF"};
        case 14: return {4, "DEVWRN"};
        case 16: case 18: case 54: case 60: return {2, "DEVWRN"};
        case 22: case 26: return {1, "DEVFLT"};
        case 40: case 42: case 44: case 70: return {4, "DEVWRN"};
        default: break;
    }
    if (event <= 70) return {2, "DEVFLT"};
    // Beyond the known events: a warning, as an alarm of unknown weight.
    return {2, "DEVWRN"};
}

// Drops every trailing byte at or below a space, including control bytes and NULs. The unsigned
// cast keeps bytes at 0x80 and above. An all-blank text gives an empty string.
std::string TrimTrailingBlanks(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    return text.substr(0, end);
}

// broadcasts_ must be built from parts_, not from parts, which has already been moved from. parts_
// is declared first, so it is ready here.
AlertActions::AlertActions(AlertActionParts parts)
    : parts_(std::move(parts)),
      broadcasts_(parts_.paths.join(broadcast_files::kQueue), parts_.paths.join(broadcast_files::kLock),
                  parts_.clock) {}

// Stores the resolved path. An empty path both reports failure and later disables the
// management-console action and its step.
bool AlertActions::FindGenAlert() {
    genAlertPath_ = parts_.launcher.ResolveProgram(alert_programs::kGenAlert);
    return !genAlertPath_.empty();
}

// The number that replaces the value token. The anomalies event gets the anomaly count, or 0
// without a callback. Every other event gets the countdown minutes, or 1000 without a callback.
long AlertActions::countValue(uint32_t event) const {
    if (event == kAnomaliesEvent) return parts_.anomalyCount ? parts_.anomalyCount() : 0;
    return parts_.countdownMinutes ? parts_.countdownMinutes() : 1000;
}

// Returns the launcher's code unchanged and logs a warning naming the action for any result other
// than kDone.
uint8_t AlertActions::runProgram(const std::vector<std::string>& arguments, const char* what, ShutdownGate gate) {
    const uint8_t result = parts_.launcher.RunUserCommand(arguments, gate);
    if (result != kDone && parts_.log != nullptr) {
        parts_.log->report(platform::EventLevel::Warning, std::string("Alert action failed: ") + what);
    }
    return result;
}

// On a failed lookup the text is cleared and the table's code is passed on.
uint8_t AlertActions::readEventText(uint32_t event, bool test, std::string& text) const {
    EventEntry entry;
    const uint8_t result = parts_.table.GetEventEntry(event, test, entry);
    text = result == kDone ? std::string(common::textOf(entry.text)) : std::string();
    return result;
}

// The test flag is unused here and in RunPagerAction: those texts arrive complete, with no prefix
// added.
uint8_t AlertActions::RunCommandAction(uint32_t event, const std::string& commandLine, bool) {
    return commandAction(event, commandLine, countValue(event), ShutdownGate::Check);
}

uint8_t AlertActions::RunPagerAction(uint32_t event, const std::vector<uint8_t>& block, const std::string& text,
                                     bool) {
    return pagerAction(event, block, text, countValue(event), ShutdownGate::Check);
}

uint8_t AlertActions::RunGenAlertAction(uint32_t event, const std::string& text, bool test) {
    return genAlertAction(event, text, test, countValue(event), ShutdownGate::Check);
}

uint8_t AlertActions::RunEmailAction(uint32_t event, const std::string& recipients, bool test) {
    return emailAction(event, recipients, test, countValue(event));
}

uint8_t AlertActions::RunBroadcastAction(uint32_t event, int16_t nameIndex, const std::string& name, bool test) {
    return broadcastAction(event, nameIndex, name, test, countValue(event), ShutdownGate::Check);
}

// The line is cut to 509 bytes before it is split into arguments. The value token is replaced only
// for the countdown and anomalies events; other commands run with their arguments as typed.
uint8_t AlertActions::commandAction(uint32_t event, const std::string& commandLine, long value, ShutdownGate gate) {
    if (!inTable(event)) return kRefused;
    std::string line = commandLine;
    cut(line, kBodyMax);
    std::vector<std::string> arguments = SplitCommandLine(line);
    if (event == kCountdownEvent || event == kAnomaliesEvent) {
        SubstituteValueTokenInArguments(event, value, arguments);
    }
    return runProgram(arguments, "command", gate);
}

// Appends one 434-byte record, the block's bytes 70 to 133 followed by the message, to the pager
// record file, then starts the pager program. A file error is returned without starting it.
uint8_t AlertActions::pagerAction(uint32_t event, const std::vector<uint8_t>& block, const std::string& text,
                                  long value, ShutdownGate gate) {
    if (!inTable(event)) return kRefused;
    std::string message = text;
    cut(message, kBodyMax);
    SubstituteValueToken(event, value, message);
    PagerRecord record;
    for (size_t i = 0; i < PagerRecord::kBlockPartSize; ++i) {
        const size_t at = PagerRecord::kBlockPartOffset + i;
        // A block shorter than 134 bytes is padded with NULs. For example, a 100-byte block copies
        // bytes 70 to 99 and then 34 NULs.
        record.blockPart[i] = at < block.size() ? static_cast<char>(block[at]) : '\0';
    }
    common::setText(record.message, message, PagerRecord::kMessageSize);
    const auto bytes = common::packRecord(record);
    // The lock covers both the append and the program start, so records and pager runs from raises
    // and console tests do not interleave.
    std::lock_guard<std::mutex> lock(pagerMutex_);
    const uint8_t written = common::WriteRecordFile(parts_.paths.join(event_files::kPagerRecords), bytes.data(),
                                                    bytes.size(), 0, common::SeekOrigin::End, 1, bytes.size());
    if (written != common::kFileOk) return written;
    return runProgram({parts_.paths.join(alert_programs::kPager)}, "pager", gate);
}

uint8_t AlertActions::genAlertAction(uint32_t event, const std::string& text, bool test, long value,
                                     ShutdownGate gate) {
    // The prefix goes in before the 75-byte cut, so a test run keeps only 66 bytes of the text.
    // Each switch is its own argument, so blanks in the text do not split it. kDone is returned
    // whatever the launch gave.
    if (!inTable(event) || genAlertPath_.empty()) return kRefused;
    std::string shown = (test ? kTestPrefix : "") + text;
    SubstituteValueToken(event, value, shown);
    cut(shown, kShortTextMax);
    const GenAlertClass kind = GenAlertClassOf(event);
    runProgram({genAlertPath_, "/T:" + shown, "/APP:QUORVEX", "/SEV:" + std::to_string(kind.severity),
                std::string("/TYPE:") + kind.type, "/ATYPE:" + std::to_string(event)},
               "management console", gate);
    // The program's own outcome is not watched; a failed start is logged.
    return kDone;
}

// The body reads "<stamp> <computer>: <text> (UPS Serial Number: <serial>)". The stamp part is
// left out when the stamp is empty. The serial is left out when empty and for the monitor-start
// and first-alarm-end events. The computer name is resolved before the table check.
uint8_t AlertActions::emailAction(uint32_t event, const std::string& recipients, bool test, long value) {
    const std::string computer = EmailComputerName(parts_.computerName ? parts_.computerName() : std::string());
    if (!inTable(event)) return kRefused;
    std::string body;
    const std::string stamp = MonthFirstStamp(parts_.clock.wallSeconds());
    if (!stamp.empty()) body = stamp + " " + computer + ": ";
    std::string text;
    const uint8_t read = readEventText(event, test, text);
    if (read != kDone) return read;
    body += test ? testQuoted(text) : text;
    const std::string serial = parts_.upsSerialNumber ? TrimTrailingBlanks(parts_.upsSerialNumber()) : std::string();
    if (event != kMonitorStarts && event != kFirstAlarmEnds && !serial.empty()) {
        body += " (UPS Serial Number: " + serial + ")";
    }
    // The body is cut to the 509-byte buffer before the value token is replaced.
    cut(body, kBodyMax);
    SubstituteValueToken(event, value, body);
    return SendEmailAlert(parts_.sendMail, parts_.paths.root(), computer, recipients, body);
}

// The message is cut to 509 bytes, the token is replaced, and the result is cut to 75 bytes. It is
// appended to the broadcast queue and the sender program is started as the service. A queue error
// is returned before any start.
uint8_t AlertActions::broadcastAction(uint32_t event, int16_t nameIndex, const std::string& name, bool test,
                                      long value, ShutdownGate gate) {
    if (!inTable(event)) return kRefused;
    std::string text;
    const uint8_t read = readEventText(event, test, text);
    if (read != kDone) return read;
    std::string message = test ? testQuoted(text) : text;
    cut(message, kBodyMax);
    SubstituteValueToken(event, value, message);
    cut(message, kShortTextMax);
    // The default-recipient index takes the callback's name, or an empty one without it; any other
    // index uses name.
    const std::string recipient =
        nameIndex == EventTableRecord::kDefaultRecipient ? (parts_.defaultRecipient ? parts_.defaultRecipient() : "")
                                                         : name;
    const uint8_t appended = broadcasts_.Append(MakeBroadcastRecord(recipient, message));
    if (appended != common::kFileOk) return appended;
    // The sender reads the service's own queue file, so it runs as the service.
    const uint8_t result =
        parts_.launcher.RunServiceProgram({parts_.paths.join(alert_programs::kBroadcastSender)}, gate);
    if (result != kDone && parts_.log != nullptr) {
        parts_.log->report(platform::EventLevel::Warning, "Alert action failed: broadcast");
    }
    return result;
}

// Sends the request to the table's own AlertTextGet handler, which overwrites it in place. The
// block is the bytes right after the event and the text follows the block.
uint8_t AlertActions::readPagerEntry(uint32_t event, std::vector<uint8_t>& block, std::string& text) const {
    std::array<uint8_t, kPagerRequestSize> request{};
    common::putU16(request.data(), static_cast<uint16_t>(event));
    const uint8_t result = parts_.table.HandleRequest(msg::AlertTextGet, request.data(), request.size());
    if (result != kDone) return result;
    const PayloadView p(request.data(), request.size());
    block.assign(request.begin() + kTextAt, request.begin() + kTextAt + EventTable::kPagerBlockSize);
    text = p.text(kTextAt + EventTable::kPagerBlockSize, EventTable::kPagerTextSize);
    return kDone;
}

// The default-recipient marker means one broadcast to the default recipient. Otherwise each
// index's name is read and, if that succeeds, broadcast. Only the last index's result is returned,
// and a count of 0 gives kDone.
uint8_t AlertActions::runBroadcasts(uint32_t event, const EventTableRecord& record, long value, ShutdownGate gate) {
    if (record.broadcastCount == EventTableRecord::kDefaultRecipient) {
        return broadcastAction(event, EventTableRecord::kDefaultRecipient, std::string(), false, value, gate);
    }
    uint8_t result = kDone;
    for (int16_t i = 0; i < record.broadcastCount; ++i) {
        std::string name;
        result = parts_.table.ReadBroadcastName(event, i, name);
        if (result == kDone) result = broadcastAction(event, i, name, false, value, gate);
    }
    return result;
}

// The command text is read when the step runs, not when it is built. Steps capture this, so
// AlertActions must outlive any queued step.
AlertStep AlertActions::commandStep(uint32_t event, long value, ShutdownGate gate) {
    return {AlertLane::Programs, ofEvent("command", event), [this, event, value, gate] {
                std::string line;
                const uint8_t read = parts_.table.ReadCommandText(event, line);
                return read == kDone ? commandAction(event, line, value, gate) : read;
            }};
}

AlertStep AlertActions::mailStep(uint32_t event, long value) {
    return {AlertLane::Mail, ofEvent("e-mail", event), [this, event, value] {
                std::string recipients;
                const uint8_t read = parts_.table.ReadEmailRecipients(event, recipients);
                return read == kDone ? emailAction(event, recipients, false, value) : read;
            }};
}

// The record is captured by copy, because the companion record Steps passes in lives only for that
// call.
AlertStep AlertActions::broadcastStep(uint32_t event, const EventTableRecord& record, long value, ShutdownGate gate) {
    return {AlertLane::Broadcasts, ofEvent("broadcast", event),
            [this, event, record, value, gate] { return runBroadcasts(event, record, value, gate); }};
}

// Order: command, pager, management-console alert, mail, then for power failure or return the
// companion's mail, command and broadcasts, and last the event's own broadcasts. The companion's
// status line is added here at once rather than as a step.
std::vector<AlertStep> AlertActions::Steps(const RaisedEvent& raised, ShutdownGate gate) {
    const uint32_t event = raised.event;
    const EventTableRecord& record = raised.record;
    const long value = raised.value;
    const auto hasBroadcasts = [](const EventTableRecord& r) {
        return r.broadcastCount > 0 || r.broadcastCount == EventTableRecord::kDefaultRecipient;
    };
    std::vector<AlertStep> steps;
    if (record.commandOffset != EventTableRecord::kNoText) steps.push_back(commandStep(event, value, gate));
    if (record.pagerOffset != EventTableRecord::kNoText) {
        steps.push_back({AlertLane::Programs, ofEvent("pager message", event), [this, event, value, gate] {
                             std::vector<uint8_t> block;
                             std::string text;
                             const uint8_t read = readPagerEntry(event, block, text);
                             return read == kDone ? pagerAction(event, block, text, value, gate) : read;
                         }});
    }
    if (parts_.table.genAlertFlag(event) && genAlertAvailable()) {
        // The text is copied now so the step does not depend on the raised event's record later.
        const std::string text(common::textOf(record.text));
        steps.push_back({AlertLane::Programs, ofEvent("management-console alert", event),
                         [this, event, text, value, gate] { return genAlertAction(event, text, false, value, gate); }});
    }
    if (record.emailOffset != EventTableRecord::kNoText) steps.push_back(mailStep(event, value));
    EventTableRecord companion;
    // Computed for every event but used only when the event is power failure or power restored.
    const uint32_t companionEvent = event == kPowerFailure ? kPowerFailureCompanion : kPowerRestoredCompanion;
    if ((event == kPowerFailure || event == kPowerRestored) && parts_.table.count() >= kCompanionTableSize &&
        parts_.table.Record(companionEvent, companion)) {
        std::string text(common::textOf(companion.text));
        cut(text, kShortTextMax);
        parts_.lines.add(text, static_cast<LineColour>(EventClass(event)));
        if (companion.emailOffset != EventTableRecord::kNoText) steps.push_back(mailStep(companionEvent, value));
        if (companion.commandOffset != EventTableRecord::kNoText) {
            steps.push_back(commandStep(companionEvent, value, gate));
        }
        if (hasBroadcasts(companion)) steps.push_back(broadcastStep(companionEvent, companion, value, gate));
    }
    if (hasBroadcasts(record)) steps.push_back(broadcastStep(event, record, value, gate));
    return steps;
}

// Every step runs even after one fails. The result is the last step's, or kDone when there are no
// steps.
uint8_t AlertActions::Run(const RaisedEvent& raised, ShutdownGate gate) {
    uint8_t result = kDone;
    for (const auto& step : Steps(raised, gate)) result = step.run();
    return result;
}

bool AlertActions::Serves(uint8_t id) {
    return id == msg::TestCommandInfo || id == msg::TestEmailInfo || id == msg::AlertTextTest ||
           id == msg::TestUserInfo || id == msg::ManagementAlertInfoTest;
}

// Every test request starts with the event as a 16-bit value. The e-mail request's recipients
// share the command text's size.
uint8_t AlertActions::HandleRequest(uint8_t id, uint8_t* data, size_t length) {
    const PayloadView p(data, length);
    const uint32_t event = p.u16(0);
    switch (id) {
        case msg::TestCommandInfo:
            return RunCommandAction(event, p.text(kTextAt, EventTable::kCommandTextSize), true);
        case msg::TestEmailInfo:
            return RunEmailAction(event, p.text(kTextAt, EventTable::kCommandTextSize), true);
        case msg::AlertTextTest: {
            std::vector<uint8_t> block(EventTable::kPagerBlockSize, 0);
            // The 138-byte block is copied byte by byte from just after the event.
            for (size_t i = 0; i < block.size(); ++i) block[i] = p.u8(kTextAt + i);
            return RunPagerAction(event, block, p.text(kTextAt + EventTable::kPagerBlockSize, EventTable::kPagerTextSize),
                                  true);
        }
        case msg::TestUserInfo:
            return RunBroadcastAction(event, p.s16(kNameIndexAt), p.text(kNameAt, EventTable::kNameSize), true);
        case msg::ManagementAlertInfoTest:
            return RunGenAlertAction(event, p.text(kGenAlertTextAt, kGenAlertTextSize), true);
        default:
            return kRefused;
    }
}

}  // namespace service
