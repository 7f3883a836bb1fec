#pragma once
// The alert actions of a raised event, in order: the configured command,
// the pager message, the management-console alert (GENALERT), the e-mail,
// the companion events of power failure and return, and the broadcast
// messages. The consoles' test requests run one action once with the texts
// they send. Every program is started through the user-command launcher,
// with an argument vector: texts and live values stay inside their
// arguments.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/install_root.h"
#include "platform/syslog_log.h"
#include "service/alerts/broadcast_queue.h"
#include "service/alerts/email_alert.h"
#include "service/events/event_dispatch.h"
#include "service/events/event_table.h"
#include "service/events/status_lines.h"
#include "service/alerts/user_command.h"

namespace service {

// One record of modem.dat for the pager program, 434 bytes: the pager
// block's 64 bytes from offset 70, then the first 370 bytes of the message.
struct PagerRecord {
    static constexpr size_t kSize = 434;
    static constexpr size_t kBlockPartOffset = 70;
    static constexpr size_t kBlockPartSize = 64;
    static constexpr size_t kMessageSize = 370;

    std::array<char, kBlockPartSize> blockPart{};
    std::array<char, kMessageSize> message{};

    template <class R, class Io>
    static constexpr void fields(R& r, Io& io) {
        io.field(0, r.blockPart);
        io.field(64, r.message);
    }
};
static_assert(common::layoutTilesExactly<PagerRecord>(), "pager record is 434 bytes");

namespace alert_programs {
inline constexpr const char* kPager = "Bin/modem";
inline constexpr const char* kGenAlert = "Bin/GENALERT";
inline constexpr const char* kBroadcastSender = "Bin/VoltsentinelBroadcast";
}  // namespace alert_programs

// The severity and type the management-console alert program gets for an
// event.
struct GenAlertClass {
    int severity;
    const char* type;
};
GenAlertClass GenAlertClassOf(uint32_t event);

// The text cut after its last character above a blank.
std::string TrimTrailingBlanks(const std::string& text);

// Where an action waits for its turn: program starts (command, pager,
// management console) in raise order, broadcasts in theirs, and each mail
// on its own, so that none waits behind another kind.
enum class AlertLane { Programs, Broadcasts, Mail };

// One action of a raised event, ready to run; it returns its result.
struct AlertStep {
    AlertLane lane;
    std::string what;
    std::function<uint8_t()> run;
};

struct AlertActionParts {
    EventTable& table;
    StatusLines& lines;
    platform::InstallPaths paths;
    platform::Clock& clock;
    const UserCommandRunner& launcher;
    SendMailFunction sendMail;
    // The local shutdown countdown in minutes (1000: none).
    std::function<int()> countdownMinutes;
    std::function<uint16_t()> anomalyCount;
    std::function<std::string()> computerName;
    // The LAN group name followed by "*".
    std::function<std::string()> defaultRecipient;
    // The connected UPS's identity text; empty when none.
    std::function<std::string()> upsSerialNumber;
    platform::EventLog* log = nullptr;
};

class AlertActions {
public:
    static constexpr uint8_t kDone = 0;
    static constexpr uint8_t kRefused = 3;

    explicit AlertActions(AlertActionParts parts);

    // Looks for the management-console alert program (at start-up); its
    // action runs only when it was found.
    bool FindGenAlert();
    bool genAlertAvailable() const { return !genAlertPath_.empty(); }

    // The actions of one raised event, run here in order; the result of the
    // last one run.
    uint8_t Run(const RaisedEvent& raised, ShutdownGate gate = ShutdownGate::Check);
    // The same actions as steps for the lanes (a companion's status line is
    // added at once). gate Admitted: the event was raised before the local
    // shutdown began, or announces it, so its programs still start.
    std::vector<AlertStep> Steps(const RaisedEvent& raised, ShutdownGate gate);

    // The single actions: 0 when done, 3 for an event not in the table or a
    // program that could not be started, 6 for a file error, or the e-mail
    // codes. A test run marks its texts "TESTING" and reads the event's text
    // from the edit copy.
    uint8_t RunCommandAction(uint32_t event, const std::string& commandLine, bool test);
    uint8_t RunPagerAction(uint32_t event, const std::vector<uint8_t>& block, const std::string& text, bool test);
    uint8_t RunGenAlertAction(uint32_t event, const std::string& text, bool test);
    uint8_t RunEmailAction(uint32_t event, const std::string& recipients, bool test);
    // nameIndex -1: the default recipient instead of name.
    uint8_t RunBroadcastAction(uint32_t event, int16_t nameIndex, const std::string& name, bool test);

    // The test requests 49, 52, 55, 58 and 97.
    static bool Serves(uint8_t id);
    uint8_t HandleRequest(uint8_t id, uint8_t* data, size_t length);

private:
    bool inTable(uint32_t event) const { return event < parts_.table.count(); }
    long countValue(uint32_t event) const;
    uint8_t runProgram(const std::vector<std::string>& arguments, const char* what, ShutdownGate gate);
    uint8_t readEventText(uint32_t event, bool test, std::string& text) const;
    // The single actions with the value "$MINUTES" or "$ANOMALIES" stands for.
    uint8_t commandAction(uint32_t event, const std::string& commandLine, long value, ShutdownGate gate);
    uint8_t pagerAction(uint32_t event, const std::vector<uint8_t>& block, const std::string& text, long value,
                        ShutdownGate gate);
    uint8_t genAlertAction(uint32_t event, const std::string& text, bool test, long value, ShutdownGate gate);
    uint8_t emailAction(uint32_t event, const std::string& recipients, bool test, long value);
    uint8_t broadcastAction(uint32_t event, int16_t nameIndex, const std::string& name, bool test, long value,
                            ShutdownGate gate);
    AlertStep commandStep(uint32_t event, long value, ShutdownGate gate);
    AlertStep mailStep(uint32_t event, long value);
    AlertStep broadcastStep(uint32_t event, const EventTableRecord& record, long value, ShutdownGate gate);
    uint8_t runBroadcasts(uint32_t event, const EventTableRecord& record, long value, ShutdownGate gate);
    uint8_t readPagerEntry(uint32_t event, std::vector<uint8_t>& block, std::string& text) const;

    AlertActionParts parts_;
    BroadcastQueue broadcasts_;
    std::string genAlertPath_;
    // Raises and console tests append pager records from different threads.
    std::mutex pagerMutex_;
};

}  // namespace service
