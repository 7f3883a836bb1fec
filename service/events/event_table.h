#pragma once
// The event table: for every event number its message text, its alert
// actions (command line, e-mail recipients, pager entry, broadcast names,
// each a text in the custom-texts file addressed by byte offset), the
// notification delay of the alarm that raises it, and the management-console
// alert flag. Loaded at start-up from Config/VoltsentinelEvents.cfg; consoles
// edit a temporary copy (VoltsentinelEvents.tmp and
// VoltsentinelEventsCustom.tmp) that becomes live only on commit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "platform/clock.h"
#include "platform/install_root.h"
#include "service/base/settings_store.h"

namespace service {

// One record of the event files, 148 bytes.
struct EventTableRecord {
    static constexpr size_t kSize = 148;
    static constexpr size_t kTextSize = 128;
    static constexpr int32_t kNoText = -2;       // action not configured
    static constexpr int32_t kTextPending = -3;  // declared in the edit copy, text not stored yet
    static constexpr int16_t kNoBroadcast = -2;
    static constexpr int16_t kDefaultRecipient = -1;

    std::array<char, kTextSize> text{};
    int32_t commandOffset = kNoText;
    int32_t emailOffset = kNoText;
    int32_t pagerOffset = kNoText;
    int32_t broadcastNamesOffset = kNoText;
    int16_t broadcastCount = kNoBroadcast;
    uint16_t notificationDelay = 0;  // seconds

    template <class R, class Io>
    static constexpr void fields(R& r, Io& io) {
        io.field(0, r.text);
        io.field(128, r.commandOffset);
        io.field(132, r.emailOffset);
        io.field(136, r.pagerOffset);
        io.field(140, r.broadcastNamesOffset);
        io.field(144, r.broadcastCount);
        io.field(146, r.notificationDelay);
    }
};
static_assert(common::layoutTilesExactly<EventTableRecord>(), "event record is 148 bytes");

// An event entry as the requests carry it (138 bytes): event number, text,
// three "action defined" flags, a byte left as it came, broadcast recipients
// (-2 shown as 0) and the notification delay.
struct EventEntry {
    static constexpr size_t kSize = 138;
    uint16_t event = 0;
    std::array<char, EventTableRecord::kTextSize> text{};
    uint8_t commandDefined = 0;
    uint8_t emailDefined = 0;
    uint8_t pagerDefined = 0;
    int16_t broadcastRecipients = 0;
    uint16_t notificationDelay = 0;
};

// Class of an event for the status line and request 154: a fixed table for
// events 0 to 19, then 1 for even and 0 for odd numbers.
uint8_t EventClass(uint32_t event);

// The event an alarm raises: 2i + 20 for alarms 0 to 2, 2i + 18 from alarm 3.
uint32_t AlarmEventNumber(size_t alarmIndex);

namespace event_files {
inline constexpr const char* kDefaults = "Config/VoltsentinelEvents.def";
inline constexpr const char* kLive = "Config/VoltsentinelEvents.cfg";
inline constexpr const char* kEdit = "Config/VoltsentinelEvents.tmp";
inline constexpr const char* kCustomLive = "Config/VoltsentinelEventsCustom.cfg";
inline constexpr const char* kCustomEdit = "Config/VoltsentinelEventsCustom.tmp";
// A commit under way: the new table beside the live one, and the mark that
// says both go live (one byte: 1 the edited texts replace the live ones, 0
// the live texts go). A start finishes a marked commit and drops an
// unmarked one, so the table and its texts are always one pair.
inline constexpr const char* kLiveNext = "Config/VoltsentinelEvents.next";
inline constexpr const char* kCommitMark = "Config/VoltsentinelEvents.commit";
inline constexpr const char* kGenAlertDefaults = "netfin.def";
inline constexpr const char* kGenAlertLive = "netfin.cfg";
// Files of the alert actions, cleared at every start.
inline constexpr const char* kPagerRecords = "modem.dat";
inline constexpr const char* kEmailRecords = "Config/VoltsentinelEmail.dat";
inline constexpr const char* kBroadcastRecords = "Config/VoltsentinelBroadcast.dat";
}  // namespace event_files

class EventTable {
public:
    static constexpr size_t kGenAlertFlags = 256;
    static constexpr size_t kCommandTextSize = 500;
    static constexpr size_t kPagerBlockSize = 138;
    static constexpr size_t kPagerTextSize = 230;
    static constexpr size_t kNameSize = 64;

    EventTable(const platform::InstallPaths& paths, platform::Clock& clock, SettingsStore& settings);

    // Start-up, after the settings were read: clears the edit copies, sizes
    // the table by the defaults file and reads the live records. False when
    // the table cannot be loaded (start-up error 27).
    bool LoadEventTable();
    void FreeEventTable();
    bool loaded() const;

    uint8_t count() const;
    // What consoles are told the table holds: the count, or 28/26 for a
    // contact-closure UPS (with or without its low-battery line).
    uint8_t GetVisibleEventCount() const;
    // A copy of the live record; false for a number not in the table.
    bool Record(uint32_t event, EventTableRecord& out) const;
    // The notification delay of the event alarm i raises; event 0's when
    // that event is not in the table.
    uint16_t GetNotificationDelay(size_t alarmIndex) const;
    // Event 24's delay follows the settings' power-fail delay: 0, or 6 when
    // its record could not be written.
    uint8_t SyncPowerFailDelay(uint16_t value);
    // The entry of an event from the live table, or from the edit copy when
    // asked (falling back to the table); 3 for a number not in the table.
    uint8_t GetEventEntry(uint32_t event, bool fromEditCopy, EventEntry& entry) const;
    bool genAlertFlag(uint32_t event) const;

    // Live custom texts of an event: 0, 3 (no such event or no text) or 6.
    uint8_t ReadCommandText(uint32_t event, std::string& text) const;
    uint8_t ReadEmailRecipients(uint32_t event, std::string& text) const;
    uint8_t ReadBroadcastName(uint32_t event, int32_t index, std::string& name) const;

    // The steps of a commit, for tests that stop one between any two.
    enum class CommitStep { TableStaged, Marked, TextsLive, TableLive, Unmarked };
    void SetCommitStepHook(std::function<void(CommitStep)> hook) { commitStep_ = std::move(hook); }

    // The request ids of this table and their handler: the reply's result
    // byte, the reply written over the request.
    static bool Serves(uint8_t id);
    uint8_t HandleRequest(uint8_t id, uint8_t* data, size_t length);

private:
    enum class TextKind { Command, Email, Pager, BroadcastName };

    std::string path(const char* relative) const { return paths_.join(relative); }
    uint8_t readCustom(int32_t offset, size_t count, uint8_t* out) const;
    uint8_t readTextOf(uint32_t event, TextKind kind, int32_t index, std::vector<uint8_t>& out) const;
    uint8_t writeEditRecord(uint32_t event, const EventTableRecord& record) const;
    uint8_t readEditRecord(uint32_t event, EventTableRecord& record) const;
    uint8_t storeText(uint32_t event, TextKind kind, int32_t index, const std::vector<uint8_t>& bytes) const;
    // A broadcast name after the first, kept at its place behind the first.
    uint8_t storeLaterName(uint32_t event, int32_t index, const std::vector<uint8_t>& name) const;
    // The live file with these records in place of its own.
    std::vector<uint8_t> liveFileWith(const std::vector<EventTableRecord>& records) const;
    // Moves a marked commit's texts and table into place and removes the
    // mark; nothing to do without a mark.
    enum class Finish { Done, TextsNotMoved, TableNotMoved };
    Finish finishCommit() const;
    void step(CommitStep at) const {
        if (commitStep_) commitStep_(at);
    }
    uint8_t setEntry(const EventEntry& entry) const;
    uint8_t syncWinkTime();
    uint8_t writeLiveRecords(const std::vector<EventTableRecord>& records) const;
    uint8_t readRecords(const char* relative, size_t count, std::vector<EventTableRecord>& out) const;

    uint8_t beginEdit(uint8_t* data, size_t length);
    uint8_t getEntry(uint8_t* data, size_t length) const;
    uint8_t setEntryRequest(uint8_t* data, size_t length);
    uint8_t getEntries(uint8_t* data, size_t length) const;
    uint8_t setEntries(uint8_t* data, size_t length) const;
    uint8_t getText(TextKind kind, uint8_t* data, size_t length) const;
    uint8_t setText(TextKind kind, uint8_t* data, size_t length) const;
    uint8_t getTexts(TextKind kind, uint8_t* data, size_t length) const;
    uint8_t setTexts(TextKind kind, uint8_t* data, size_t length) const;
    uint8_t commit();
    uint8_t restoreDefaults();
    uint8_t getGenAlertFlag(uint8_t* data, size_t length) const;
    uint8_t setGenAlertFlag(uint8_t* data, size_t length);
    uint8_t getEventClasses(uint8_t* data, size_t length) const;

    platform::InstallPaths paths_;
    platform::Clock& clock_;
    SettingsStore& settings_;

    // The live table; commit and restore build a new one and swap it in.
    mutable std::mutex mutex_;
    bool loaded_ = false;
    std::vector<EventTableRecord> table_;
    std::array<uint8_t, kGenAlertFlags> genAlert_{};
    // Edits of the temporary files run one at a time.
    mutable std::mutex editMutex_;
    // Held shared while a text is read through the table's offsets, and
    // alone while a commit or restore puts a new pair in place.
    mutable std::shared_mutex pairMutex_;
    std::function<void(CommitStep)> commitStep_;
};

}  // namespace service
