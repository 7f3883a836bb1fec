/*
 * Holds the event table: per-event records loaded from the live file (record 0 is the installer's
 * header) into memory, with their custom texts (commands, e-mail recipients, pager blocks,
 * broadcast names) in a second file at the offsets each record holds. Consoles edit a copy:
 * GetNumAlerts empties the edit files, set requests write records at event × record size into the
 * edit copy and append texts to the custom edit file, patching the offsets in; SaveAlerts checks
 * the copy, stages a new live file, writes a commit mark and lets finishCommit move texts then
 * table. LoadEventTable finishes or drops a pending commit at start. mutex_ guards memory,
 * editMutex_ the edit writes, pairMutex_ keeps offsets and texts consistent for readers.
 */
#include "service/events/event_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/record_file.h"
#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"
#include "protocol/nidi.h"
#include "service/base/payload_view.h"

namespace service {

namespace {

namespace result = protocol::nidi_result;
namespace msg = protocol::msg;
using common::kFileFailed;
using common::kFileOk;

constexpr size_t kRecord = EventTableRecord::kSize;
// Record counts from files are capped here, and count() fits in 8 bits because of it.
constexpr size_t kMaxEvents = 255;  // event numbers are 8 bits
// Limits of the list requests: 50 entries, 15 texts, 120 names; the class list is refused above
// 200 events.
constexpr size_t kMaxEntryList = 50;
constexpr size_t kMaxTextList = 15;
constexpr size_t kMaxNameList = 120;
constexpr size_t kMaxClassList = 200;
// The power-failure event, whose notification delay is kept equal to the configuration's winkTime.
constexpr uint32_t kPowerFailEvent = 24;
// Live files are never larger than this many records; a bigger one is not ours.
constexpr size_t kMaxLiveFileBytes = 4 * (kMaxEvents + 1) * kRecord;

constexpr uint8_t kTableFixedClasses[20] = {1, 2, 0, 2, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Entry fields at their payload offsets.
namespace entry_at {
// An entry is laid out as the event (16 bits) at 0, its text from 2 up to 130, three defined flags
// at 130 to 132, a spare byte at 133, the broadcast count (signed 16 bits) at 134 and the delay at
// 136.
constexpr size_t kEvent = 0;
constexpr size_t kText = 2;
constexpr size_t kCommand = 130;
constexpr size_t kEmail = 131;
constexpr size_t kPager = 132;
constexpr size_t kBroadcast = 134;
constexpr size_t kDelay = 136;
}  // namespace entry_at

// Request layouts of the text requests: {event, text[500]}, {event,
// block[138], text[230]}, {event, index, name[64]}.
constexpr size_t kCommandRequestSize = 2 + EventTable::kCommandTextSize;
// The pager text follows the event number and the pager block.
constexpr size_t kPagerTextOffset = 2 + EventTable::kPagerBlockSize;
// A name request holds the event, a signed 16-bit index and the name.
constexpr size_t kNameRequestSize = 4 + EventTable::kNameSize;

// The text is copied byte for byte; no terminator is required.
EventEntry readEntry(const PayloadView& p, size_t base) {
    EventEntry e;
    e.event = p.u16(base + entry_at::kEvent);
    for (size_t i = 0; i < e.text.size(); ++i) {
        e.text[i] = static_cast<char>(p.u8(base + entry_at::kText + i));
    }
    e.commandDefined = p.u8(base + entry_at::kCommand);
    e.emailDefined = p.u8(base + entry_at::kEmail);
    e.pagerDefined = p.u8(base + entry_at::kPager);
    e.broadcastRecipients = p.s16(base + entry_at::kBroadcast);
    e.notificationDelay = p.u16(base + entry_at::kDelay);
    return e;
}

// Writes every field but the spare byte, which stays as the request had it.
void writeEntry(PayloadView& p, size_t base, const EventEntry& e) {
    p.setU16(base + entry_at::kEvent, e.event);
    p.copyIn(base + entry_at::kText, reinterpret_cast<const uint8_t*>(e.text.data()), e.text.size());
    p.setU8(base + entry_at::kCommand, e.commandDefined);
    p.setU8(base + entry_at::kEmail, e.emailDefined);
    p.setU8(base + entry_at::kPager, e.pagerDefined);
    p.setU16(base + entry_at::kBroadcast, static_cast<uint16_t>(e.broadcastRecipients));
    p.setU16(base + entry_at::kDelay, e.notificationDelay);
}

// Any offset other than kNoText counts as defined, including kTextPending; "no broadcast" is shown
// as 0 recipients.
EventEntry entryOf(uint32_t event, const EventTableRecord& r) {
    EventEntry e;
    e.event = static_cast<uint16_t>(event);
    e.text = r.text;
    e.commandDefined = r.commandOffset != EventTableRecord::kNoText ? 1 : 0;
    e.emailDefined = r.emailOffset != EventTableRecord::kNoText ? 1 : 0;
    e.pagerDefined = r.pagerOffset != EventTableRecord::kNoText ? 1 : 0;
    e.broadcastRecipients = r.broadcastCount == EventTableRecord::kNoBroadcast ? 0 : r.broadcastCount;
    e.notificationDelay = r.notificationDelay;
    return e;
}

// Short writes continue where they stopped, EINTR retries, and a write of 0 bytes fails instead of
// looping forever.
bool writeFully(int fd, const uint8_t* bytes, size_t count, off_t offset, bool positioned) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = positioned ? ::pwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done))
                                     : ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes bytes at offset, creating the file (private) when it is missing;
// the record lands at its offset either way.
uint8_t writeAt(const std::string& path, uint64_t offset, const uint8_t* bytes, size_t count) {
    // Keeping the offset below half of off_t's range means offset + done can never overflow it.
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max() / 2)) return kFileFailed;
    // No O_TRUNC: other records of the file stay, and a write past the end leaves the skipped
    // bytes reading as zeros, which isGap later finds.
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return kFileFailed;
    return writeFully(fd.get(), bytes, count, static_cast<off_t>(offset), true) ? kFileOk : kFileFailed;
}

// Appends bytes; oldSize receives the size the file had before.
uint8_t appendTo(const std::string& path, const uint8_t* bytes, size_t count, uint64_t& oldSize) {
    // The size read before the O_APPEND write is where the bytes land; callers hold editMutex_, so
    // no other append of this class falls in between.
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return kFileFailed;
    oldSize = static_cast<uint64_t>(info.st_size);
    return writeFully(fd.get(), bytes, count, 0, false) ? kFileOk : kFileFailed;
}

// A record of the edit copy that no set request wrote: the file only grew
// past it. No set request writes one (a broadcast count of 0 is stored as
// "no broadcast").
bool isGap(const uint8_t* record) {
    return std::all_of(record, record + kRecord, [](uint8_t b) { return b == 0; });
}

// Records are packed back to back in table order, ready to follow the header.
std::vector<uint8_t> packAll(const std::vector<EventTableRecord>& records) {
    std::vector<uint8_t> bytes;
    bytes.reserve(records.size() * kRecord);
    for (const auto& r : records) {
        const auto packed = common::packRecord(r);
        bytes.insert(bytes.end(), packed.begin(), packed.end());
    }
    return bytes;
}

}  // namespace

// Events below 20 take their class from kTableFixedClasses; above, even events are class 1 and odd
// ones 0.
uint8_t EventClass(uint32_t event) {
    if (event < 20) return kTableFixedClasses[event];
    return event % 2 == 0 ? 1 : 0;
}

// Alarm index 0 gives event 20, 1 gives 22, 4 gives 2 × 4 + 18 = 26.
uint32_t AlarmEventNumber(size_t alarmIndex) {
    return static_cast<uint32_t>(alarmIndex <= 2 ? 2 * alarmIndex + 20 : 2 * alarmIndex + 18);
}

EventTable::EventTable(const platform::InstallPaths& paths, platform::Clock& clock, SettingsStore& settings)
    : paths_(paths), clock_(clock), settings_(settings) {}

// out is filled with default records first; a file with fewer than count records after the header
// fails as a whole.
uint8_t EventTable::readRecords(const char* relative, size_t count, std::vector<EventTableRecord>& out) const {
    out.assign(count, EventTableRecord{});
    if (count == 0) return kFileOk;
    std::vector<uint8_t> bytes(count * kRecord);
    size_t got = 0;
    // Record 0 of the defaults and the live file is the installer's header.
    if (common::ReadRecordFile(clock_, path(relative), bytes.data(), bytes.size(), 1, common::SeekOrigin::Start,
                               count, kRecord, &got) != kFileOk ||
        got < count) {
        return kFileFailed;
    }
    for (size_t i = 0; i < count; ++i) {
        out[i] = common::unpackRecord<EventTableRecord>(bytes.data() + i * kRecord, kRecord);
    }
    return kFileOk;
}

// The order matters: a pending commit is settled before leftover staging and edit files go, so a
// binding commit is never thrown away. Then the defaults file fixes the event count, the live file
// must hold that many records, stale action files are removed, the flags are read, memory is
// published under mutex_, and the configured winkTime is pushed into event 24.
bool EventTable::LoadEventTable() {
    // A commit that passed its mark is finished; one that did not is dropped.
    if (finishCommit() != Finish::Done) common::RemoveFile(path(event_files::kCommitMark));
    // Also removes a staged table left without a mark, i.e. one whose commit never became binding.
    common::RemoveFile(path(event_files::kLiveNext));
    common::RemoveFile(path(event_files::kEdit));
    common::RemoveFile(path(event_files::kCustomEdit));
    const uint64_t size = common::GetFileSizeByName(path(event_files::kDefaults));
    if (size == 0 || size % kRecord != 0) {
        return false;
    }
    // More events than an event number can name are not reachable.
    const size_t count = std::min<uint64_t>(size / kRecord - 1, kMaxEvents);
    std::vector<EventTableRecord> table;
    // A live file shorter than the defaults fails the load and leaves the previous memory as it
    // was.
    if (readRecords(event_files::kLive, count, table) != kFileOk) {
        return false;
    }
    for (const char* stale : {event_files::kPagerRecords, event_files::kEmailRecords, event_files::kBroadcastRecords}) {
        common::RemoveFile(path(stale));
    }
    std::array<uint8_t, kGenAlertFlags> flags{};
    if (common::ReadRecordFile(clock_, path(event_files::kGenAlertLive), flags.data(), flags.size(), 0,
                               common::SeekOrigin::Start, 1, flags.size()) != kFileOk) {
        // An unreadable flag file leaves every flag off.
        flags.fill(0);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        table_ = std::move(table);
        genAlert_ = flags;
        loaded_ = true;
    }
    // At load the configuration wins: its winkTime becomes event 24's delay, in memory and in the
    // live file.
    SyncPowerFailDelay(settings_.config().winkTime);
    return true;
}

// The flags stay in memory; with an empty table every Record call fails, so raises do nothing.
void EventTable::FreeEventTable() {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.clear();
    loaded_ = false;
}

bool EventTable::loaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loaded_;
}

uint8_t EventTable::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<uint8_t>(table_.size());
}

// Contact-class UPSs always show 26 events, or 28 with a low-battery line, whatever the table
// holds.
uint8_t EventTable::GetVisibleEventCount() const {
    constexpr uint8_t kFirstContactClass = 10;
    constexpr uint8_t kContactEvents = 26;
    constexpr uint8_t kContactEventsWithLowBattery = 28;
    const auto config = settings_.config();
    if (config.upsClass >= kFirstContactClass) {
        return config.contactLowBatteryLine != 0 ? kContactEventsWithLowBattery : kContactEvents;
    }
    return count();
}

bool EventTable::Record(uint32_t event, EventTableRecord& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event >= table_.size()) return false;
    out = table_[event];
    return true;
}

// An alarm index past the table falls back to event 0's delay, and an empty table to 0.
uint16_t EventTable::GetNotificationDelay(size_t alarmIndex) const {
    const uint32_t event = AlarmEventNumber(alarmIndex);
    std::lock_guard<std::mutex> lock(mutex_);
    if (event < table_.size()) return table_[event].notificationDelay;
    return table_.empty() ? 0 : table_[0].notificationDelay;
}

// Memory is updated under mutex_, which is released before editMutex_ is taken, so the two are
// never held together here. The record goes to (24 + 1) × record size in the live file: the +1
// skips the header.
uint8_t EventTable::SyncPowerFailDelay(uint16_t value) {
    EventTableRecord record;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kPowerFailEvent >= table_.size() || table_[kPowerFailEvent].notificationDelay == value) {
            return kFileOk;
        }
        table_[kPowerFailEvent].notificationDelay = value;
        record = table_[kPowerFailEvent];
    }
    const auto bytes = common::packRecord(record);
    std::lock_guard<std::mutex> edit(editMutex_);
    return writeAt(path(event_files::kLive), (kPowerFailEvent + 1) * kRecord, bytes.data(), bytes.size());
}

// The event must exist in memory even for the edit copy; an edit record that cannot be read or was
// never written falls back to the live one.
uint8_t EventTable::GetEventEntry(uint32_t event, bool fromEditCopy, EventEntry& entry) const {
    EventTableRecord record;
    if (!Record(event, record)) return result::Refused;
    if (fromEditCopy) {
        std::array<uint8_t, kRecord> bytes{};
        if (common::ReadRecordFile(clock_, path(event_files::kEdit), bytes.data(), bytes.size(), event,
                                   common::SeekOrigin::Start, 1, kRecord) == kFileOk &&
            !isGap(bytes.data())) {
            record = common::unpackRecord<EventTableRecord>(bytes.data(), bytes.size());
        }
    }
    entry = entryOf(event, record);
    return result::Success;
}

bool EventTable::genAlertFlag(uint32_t event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An event beyond the table or the flag array reads as off.
    return event < table_.size() && event < genAlert_.size() && genAlert_[event] != 0;
}

uint8_t EventTable::readCustom(int32_t offset, size_t count, uint8_t* out) const {
    // A text is there when at least one byte of it could be read.
    return common::ReadRecordFile(clock_, path(event_files::kCustomLive), out, count, offset, common::SeekOrigin::Start,
                                  count, 1);
}

uint8_t EventTable::readTextOf(uint32_t event, TextKind kind, int32_t index, std::vector<uint8_t>& out) const {
    // The offsets and the texts they point into are read as one pair.
    std::shared_lock<std::shared_mutex> pair(pairMutex_);
    EventTableRecord record;
    if (!Record(event, record)) return result::Refused;
    int64_t offset = 0;
    switch (kind) {
        case TextKind::Command: offset = record.commandOffset; break;
        case TextKind::Email: offset = record.emailOffset; break;
        case TextKind::Pager: offset = record.pagerOffset; break;
        case TextKind::BroadcastName: offset = record.broadcastNamesOffset; break;
    }
    // A negative offset points at no stored text and is refused, as is a negative name index.
    if (offset < 0 || index < 0) return result::Refused;
    if (kind == TextKind::BroadcastName) {
        // Name i of a list at offset 1000 is read at 1000 + 64 × i, so index 2 is at 1128.
        offset += static_cast<int64_t>(kNameSize) * index;
        if (offset > std::numeric_limits<int32_t>::max()) return result::Refused;
    }
    const auto at = static_cast<int32_t>(offset);
    switch (kind) {
        case TextKind::Command:
        case TextKind::Email:
            out.assign(kCommandTextSize, 0);
            return readCustom(at, out.size(), out.data());
        case TextKind::Pager: {
            out.assign(kPagerBlockSize + kPagerTextSize, 0);
            // The pager text lies right behind its block; when the block cannot be read, the text
            // is not tried.
            const uint8_t blockRead = readCustom(at, kPagerBlockSize, out.data());
            if (blockRead != kFileOk) return blockRead;
            return readCustom(at + static_cast<int32_t>(kPagerBlockSize), kPagerTextSize,
                              out.data() + kPagerBlockSize);
        }
        case TextKind::BroadcastName:
            out.assign(kNameSize, 0);
            return readCustom(at, out.size(), out.data());
    }
    return result::Refused;
}

namespace {
// The text ends at the first zero byte, or at the buffer's end when there is none.
std::string textOfBytes(const std::vector<uint8_t>& bytes) {
    const char* start = reinterpret_cast<const char*>(bytes.data());
    return std::string(start, strnlen(start, bytes.size()));
}
}  // namespace

uint8_t EventTable::ReadCommandText(uint32_t event, std::string& text) const {
    std::vector<uint8_t> bytes;
    const uint8_t r = readTextOf(event, TextKind::Command, 0, bytes);
    text = r == kFileOk ? textOfBytes(bytes) : std::string();
    return r;
}

uint8_t EventTable::ReadEmailRecipients(uint32_t event, std::string& text) const {
    std::vector<uint8_t> bytes;
    const uint8_t r = readTextOf(event, TextKind::Email, 0, bytes);
    text = r == kFileOk ? textOfBytes(bytes) : std::string();
    return r;
}

uint8_t EventTable::ReadBroadcastName(uint32_t event, int32_t index, std::string& name) const {
    std::vector<uint8_t> bytes;
    const uint8_t r = readTextOf(event, TextKind::BroadcastName, index, bytes);
    name = r == kFileOk ? textOfBytes(bytes) : std::string();
    return r;
}

// The edit copy has no header: event e sits at e × record size, one record earlier than in the
// live file.
uint8_t EventTable::writeEditRecord(uint32_t event, const EventTableRecord& record) const {
    const auto bytes = common::packRecord(record);
    return writeAt(path(event_files::kEdit), static_cast<uint64_t>(event) * kRecord, bytes.data(), bytes.size());
}

// Declared texts get kTextPending until their text request stores an offset; 0 recipients becomes
// "no broadcast", and the default recipient gets no name list.
uint8_t EventTable::setEntry(const EventEntry& entry) const {
    if (entry.event >= count()) return result::Refused;
    EventTableRecord record;
    record.text = entry.text;
    const auto declared = [](uint8_t flag) { return flag != 0 ? EventTableRecord::kTextPending : EventTableRecord::kNoText; };
    record.commandOffset = declared(entry.commandDefined);
    record.emailOffset = declared(entry.emailDefined);
    record.pagerOffset = declared(entry.pagerDefined);
    record.broadcastCount = entry.broadcastRecipients == 0 ? EventTableRecord::kNoBroadcast : entry.broadcastRecipients;
    record.broadcastNamesOffset =
        entry.broadcastRecipients == 0 || entry.broadcastRecipients == EventTableRecord::kDefaultRecipient
            ? EventTableRecord::kNoText
            : EventTableRecord::kTextPending;
    record.notificationDelay = entry.notificationDelay;
    return writeEditRecord(entry.event, record);
}

uint8_t EventTable::readEditRecord(uint32_t event, EventTableRecord& record) const {
    std::array<uint8_t, kRecord> raw{};
    if (common::ReadRecordFile(clock_, path(event_files::kEdit), raw.data(), raw.size(), event,
                               common::SeekOrigin::Start, 1, kRecord) != kFileOk) {
        return kFileFailed;
    }
    record = common::unpackRecord<EventTableRecord>(raw.data(), raw.size());
    return kFileOk;
}

// The entry must have been written to the edit copy first, since its record is read back to patch
// the offset. The text's offset is the size the custom edit file had before the append. Names
// other than the first go through storeLaterName.
uint8_t EventTable::storeText(uint32_t event, TextKind kind, int32_t index, const std::vector<uint8_t>& bytes) const {
    if (event >= count()) return result::Refused;
    if (kind == TextKind::BroadcastName && index != 0) return storeLaterName(event, index, bytes);
    uint64_t old = 0;
    if (appendTo(path(event_files::kCustomEdit), bytes.data(), bytes.size(), old) != kFileOk) return kFileFailed;
    if (old > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return kFileFailed;
    EventTableRecord record;
    if (readEditRecord(event, record) != kFileOk) return kFileFailed;
    const auto at = static_cast<int32_t>(old);
    switch (kind) {
        case TextKind::Command: record.commandOffset = at; break;
        case TextKind::Email: record.emailOffset = at; break;
        case TextKind::Pager: record.pagerOffset = at; break;
        case TextKind::BroadcastName: record.broadcastNamesOffset = at; break;
    }
    return writeEditRecord(event, record);
}

uint8_t EventTable::storeLaterName(uint32_t event, int32_t index, const std::vector<uint8_t>& name) const {
    if (index < 0) return result::Refused;
    const std::string texts = path(event_files::kCustomEdit);
    EventTableRecord record;
    // Before the first name the list has no place yet: the name is only kept.
    const bool placed = readEditRecord(event, record) == kFileOk && record.broadcastNamesOffset >= 0;
    uint64_t old = 0;
    // Before that, the name is only appended and no record points at it.
    if (!placed) return appendTo(texts, name.data(), name.size(), old);

    // Name i is read at the list's offset + 64 i, so it must land there;
    // the list holds as many names as the entry declared.
    if (index >= record.broadcastCount) return result::Refused;
    const uint64_t size = common::FileExists(texts) ? common::GetFileSizeByName(texts) : 0;
    const uint64_t first = static_cast<uint64_t>(record.broadcastNamesOffset);
    const uint64_t slot = first + static_cast<uint64_t>(kNameSize) * static_cast<uint64_t>(index);
    std::vector<uint8_t> bytes;
    // The file ends at or before the slot: zeros fill the gap and the name lands exactly there.
    // With the list at 1000, index 2 and a 1064-byte file, slot 1128 gets 64 zeros then the name.
    if (size <= slot) {
        // Right behind the names before it; names never sent stay empty.
        bytes.assign(slot - std::min(size, slot), 0);
        bytes.insert(bytes.end(), name.begin(), name.end());
        return appendTo(texts, bytes.data(), bytes.size(), old);
    }
    // Other texts were stored after this event's names (names of another
    // event, say): the names before this one move to the end with it.
    bytes.assign(static_cast<size_t>(slot - first), 0);
    if (!bytes.empty() && common::ReadRecordFile(clock_, texts, bytes.data(), bytes.size(),
                                                 record.broadcastNamesOffset, common::SeekOrigin::Start,
                                                 bytes.size(), 1) != kFileOk) {
        return kFileFailed;
    }
    bytes.insert(bytes.end(), name.begin(), name.end());
    if (appendTo(texts, bytes.data(), bytes.size(), old) != kFileOk) return kFileFailed;
    if (old > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return kFileFailed;
    record.broadcastNamesOffset = static_cast<int32_t>(old);
    return writeEditRecord(event, record);
}

uint8_t EventTable::writeLiveRecords(const std::vector<EventTableRecord>& records) const {
    // The whole live file is rebuilt beside it and renamed over it, so that
    // a reader or a crash sees either the old table or the new one.
    return platform::writeFileAtomically(path(event_files::kLive), liveFileWith(records)) ? kFileOk : kFileFailed;
}

// The header comes from the current live file, else from the defaults' first record, else zeros;
// the records fill record 1 on, the file grows when too short, and bytes past them stay.
std::vector<uint8_t> EventTable::liveFileWith(const std::vector<EventTableRecord>& records) const {
    // The installer's header and anything after our records stay as they were.
    std::vector<uint8_t> file;
    // A live file over the cap counts as unreadable, so the header is taken from the defaults
    // instead.
    if (platform::readWholeFile(path(event_files::kLive), file, kMaxLiveFileBytes) != platform::FileReadResult::Ok ||
        file.size() < kRecord) {
        std::vector<uint8_t> defaults;
        platform::readWholeFile(path(event_files::kDefaults), defaults, kMaxLiveFileBytes);
        file.assign(kRecord, 0);
        std::copy_n(defaults.begin(), std::min(defaults.size(), kRecord), file.begin());
    }
    const auto packed = packAll(records);
    if (file.size() < kRecord + packed.size()) file.resize(kRecord + packed.size(), 0);
    std::copy(packed.begin(), packed.end(), file.begin() + static_cast<long>(kRecord));
    return file;
}

// The reverse of SyncPowerFailDelay: after a commit or a restore, event 24's delay in the table
// becomes the configuration's winkTime.
uint8_t EventTable::syncWinkTime() {
    EventTableRecord record;
    if (!Record(kPowerFailEvent, record) || record.notificationDelay == settings_.config().winkTime) {
        return kFileOk;
    }
    const uint16_t delay = record.notificationDelay;
    return settings_.UpdateServiceConfig([delay](common::ServiceConfigRecord& r) { r.winkTime = delay; });
}

bool EventTable::Serves(uint8_t id) {
    switch (id) {
        case msg::AlertInfoGet:
        case msg::AlertInfoSet:
        case msg::CommandInfoGet:
        case msg::CommandInfoSet:
        case msg::EmailInfoGet:
        case msg::EmailInfoSet:
        case msg::AlertTextGet:
        case msg::AlertTextSet:
        case msg::UserInfoGet:
        case msg::UserInfoSet:
        case msg::SaveAlerts:
        case msg::SaveDefaultAlerts:
        case msg::GetNumAlerts:
        case msg::ManagementAlertInfoGet:
        case msg::ManagementAlertInfoSet:
        case msg::AlertInfoPackedGet:
        case msg::AlertInfoPackedSet:
        case msg::CommandInfoPackedGet:
        case msg::CommandInfoPackedSet:
        case msg::EmailInfoPackedGet:
        case msg::EmailInfoPackedSet:
        case msg::UserInfoPackedGet:
        case msg::UserInfoPackedSet:
        case msg::AlertSeverityAll:
            return true;
        default:
            return false;
    }
}

uint8_t EventTable::HandleRequest(uint8_t id, uint8_t* data, size_t length) {
    switch (id) {
        case msg::GetNumAlerts: return beginEdit(data, length);
        case msg::AlertInfoGet: return getEntry(data, length);
        case msg::AlertInfoSet: return setEntryRequest(data, length);
        case msg::AlertInfoPackedGet: return getEntries(data, length);
        case msg::AlertInfoPackedSet: return setEntries(data, length);
        case msg::CommandInfoGet: return getText(TextKind::Command, data, length);
        case msg::CommandInfoSet: return setText(TextKind::Command, data, length);
        case msg::EmailInfoGet: return getText(TextKind::Email, data, length);
        case msg::EmailInfoSet: return setText(TextKind::Email, data, length);
        case msg::AlertTextGet: return getText(TextKind::Pager, data, length);
        case msg::AlertTextSet: return setText(TextKind::Pager, data, length);
        case msg::UserInfoGet: return getText(TextKind::BroadcastName, data, length);
        case msg::UserInfoSet: return setText(TextKind::BroadcastName, data, length);
        case msg::CommandInfoPackedGet: return getTexts(TextKind::Command, data, length);
        case msg::CommandInfoPackedSet: return setTexts(TextKind::Command, data, length);
        case msg::EmailInfoPackedGet: return getTexts(TextKind::Email, data, length);
        case msg::EmailInfoPackedSet: return setTexts(TextKind::Email, data, length);
        case msg::UserInfoPackedGet: return getTexts(TextKind::BroadcastName, data, length);
        case msg::UserInfoPackedSet: return setTexts(TextKind::BroadcastName, data, length);
        case msg::SaveAlerts: return commit();
        case msg::SaveDefaultAlerts: return restoreDefaults();
        case msg::ManagementAlertInfoGet: return getGenAlertFlag(data, length);
        case msg::ManagementAlertInfoSet: return setGenAlertFlag(data, length);
        case msg::AlertSeverityAll: return getEventClasses(data, length);
        default: return result::NotServed;
    }
}

// Both edit files must be gone afterwards, or the edit cannot start cleanly; the reply gives the
// event count consoles should send.
uint8_t EventTable::beginEdit(uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> edit(editMutex_);
    const std::string files[] = {path(event_files::kEdit), path(event_files::kCustomEdit)};
    for (const auto& file : files) {
        common::RemoveFile(file);
    }
    for (const auto& file : files) {
        if (common::GetFileSizeByName(file) != 0) return kFileFailed;
    }
    PayloadView(data, length).setU16(0, GetVisibleEventCount());
    return result::Success;
}

// The live record answers, written over the request in place.
uint8_t EventTable::getEntry(uint8_t* data, size_t length) const {
    PayloadView p(data, length);
    EventEntry entry;
    const uint8_t r = GetEventEntry(p.u16(entry_at::kEvent), false, entry);
    if (r == result::Success) writeEntry(p, 0, entry);
    return r;
}

uint8_t EventTable::setEntryRequest(uint8_t* data, size_t length) {
    const PayloadView p(data, length);
    // Checked before the edit files are touched, as are the event number's range and the reset on
    // event 0.
    if (!p.has(0, EventEntry::kSize)) return result::Refused;
    const EventEntry entry = readEntry(p, 0);
    if (entry.event >= count()) return result::Refused;
    std::lock_guard<std::mutex> edit(editMutex_);
    if (entry.event == 0) {
        // Consoles send the entries in order: event 0 starts a fresh edit copy.
        for (const char* file : {event_files::kEdit, event_files::kCustomEdit}) {
            common::RemoveFile(path(file));
            if (common::FileExists(path(file))) return kFileFailed;
        }
    }
    return setEntry(entry);
}

// The count is silently capped at 50; on a failure, the entries before it are already written in
// the reply.
uint8_t EventTable::getEntries(uint8_t* data, size_t length) const {
    PayloadView p(data, length);
    const size_t n = std::min<size_t>(p.u16(0), kMaxEntryList);
    for (size_t i = 0; i < n; ++i) {
        const size_t base = 2 + i * EventEntry::kSize;
        if (!p.has(base, EventEntry::kSize)) return result::Refused;
        EventEntry entry;
        const uint8_t r = GetEventEntry(p.u16(base), false, entry);
        if (r != result::Success) return r;
        writeEntry(p, base, entry);
    }
    return result::Success;
}

// Unlike a single set, event 0 does not reset the edit copy here; entries before a failing one
// stay in it.
uint8_t EventTable::setEntries(uint8_t* data, size_t length) const {
    const PayloadView p(data, length);
    const size_t n = p.u16(0);
    if (n > kMaxEntryList) return result::Refused;
    std::lock_guard<std::mutex> edit(editMutex_);
    for (size_t i = 0; i < n; ++i) {
        const size_t base = 2 + i * EventEntry::kSize;
        if (!p.has(base, EventEntry::kSize)) return result::Refused;
        const uint8_t r = setEntry(readEntry(p, base));
        if (r != result::Success) return r;
    }
    return result::Success;
}

uint8_t EventTable::getText(TextKind kind, uint8_t* data, size_t length) const {
    PayloadView p(data, length);
    std::vector<uint8_t> bytes;
    // Only name requests carry an index, a signed 16-bit value at 2; texts begin at 4 for names,
    // at 2 otherwise.
    const int32_t index = kind == TextKind::BroadcastName ? p.s16(2) : 0;
    const uint8_t r = readTextOf(p.u16(0), kind, index, bytes);
    if (r != kFileOk) return r;
    const size_t at = kind == TextKind::BroadcastName ? 4 : 2;
    if (!p.copyIn(at, bytes.data(), bytes.size())) return result::Refused;
    return result::Success;
}

namespace {

// The bytes a set request appends: a text with its terminator, the pager
// block and its text, or a whole name field.
std::vector<uint8_t> textBytes(const PayloadView& p, size_t at, size_t width) {
    // Only the text and its terminator are stored, not the full width: "abc" becomes 4 bytes.
    const std::string text = p.text(at, width - 1);  // always leaves room for the terminator
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

}  // namespace

// Pager texts store the block as sent followed by the text with its terminator; names store the
// whole 64-byte field as sent.
uint8_t EventTable::setText(TextKind kind, uint8_t* data, size_t length) const {
    const PayloadView p(data, length);
    std::vector<uint8_t> bytes;
    int32_t index = 0;
    switch (kind) {
        case TextKind::Command:
        case TextKind::Email:
            if (!p.has(0, kCommandRequestSize)) return result::Refused;
            bytes = textBytes(p, 2, kCommandTextSize);
            break;
        case TextKind::Pager: {
            if (!p.has(0, kPagerTextOffset + kPagerTextSize)) return result::Refused;
            bytes.assign(kPagerBlockSize, 0);
            p.copyOut(2, bytes.data(), kPagerBlockSize);
            const auto text = textBytes(p, kPagerTextOffset, kPagerTextSize);
            bytes.insert(bytes.end(), text.begin(), text.end());
            break;
        }
        case TextKind::BroadcastName:
            if (!p.has(0, kNameRequestSize)) return result::Refused;
            index = p.s16(2);
            bytes.assign(kNameSize, 0);
            p.copyOut(4, bytes.data(), kNameSize);
            break;
    }
    // Taken here rather than by setTexts, since std::mutex cannot be taken twice by one thread.
    std::lock_guard<std::mutex> edit(editMutex_);
    return storeText(p.u16(0), kind, index, bytes);
}

// Items follow each other from byte 2; each is answered as its own request on a sub-buffer, so
// offsets inside getText start at 0.
uint8_t EventTable::getTexts(TextKind kind, uint8_t* data, size_t length) const {
    PayloadView p(data, length);
    // Command and e-mail items carry 500 bytes of text, names 64.
    const bool names = kind == TextKind::BroadcastName;
    const size_t size = names ? kNameRequestSize : kCommandRequestSize;
    const size_t n = std::min<size_t>(p.u16(0), names ? kMaxNameList : kMaxTextList);
    for (size_t i = 0; i < n; ++i) {
        const size_t base = 2 + i * size;
        if (!p.has(base, size)) return result::Refused;
        const uint8_t r = getText(kind, data + base, size);
        if (r != result::Success) return r;
    }
    return result::Success;
}

uint8_t EventTable::setTexts(TextKind kind, uint8_t* data, size_t length) const {
    const PayloadView p(data, length);
    const bool names = kind == TextKind::BroadcastName;
    const size_t size = names ? kNameRequestSize : kCommandRequestSize;
    const size_t n = p.u16(0);
    // Over the cap the whole list is refused; otherwise items before a failing one are already
    // stored.
    if (n > (names ? kMaxNameList : kMaxTextList)) return result::Refused;
    for (size_t i = 0; i < n; ++i) {
        const size_t base = 2 + i * size;
        if (!p.has(base, size)) return result::Refused;
        const uint8_t r = setText(kind, data + base, size);
        if (r != result::Success) return r;
    }
    return result::Success;
}

uint8_t EventTable::commit() {
    std::lock_guard<std::mutex> edit(editMutex_);
    const std::string editPath = path(event_files::kEdit);
    const uint64_t size = common::FileExists(editPath) ? common::GetFileSizeByName(editPath) : 0;
    // No edit copy, or an empty one, means there is nothing to commit.
    if (size == 0) return kFileFailed;
    const size_t n = count();
    // An edit copy without every record would leave the table half edited.
    if (size < static_cast<uint64_t>(n) * kRecord) return result::Refused;
    std::vector<EventTableRecord> edited(n);
    if (n > 0) {
        std::vector<uint8_t> bytes(n * kRecord);
        size_t got = 0;
        if (common::ReadRecordFile(clock_, editPath, bytes.data(), bytes.size(), 0, common::SeekOrigin::Start, n,
                                   kRecord, &got) != kFileOk ||
            got < n) {
            return kFileFailed;
        }
        for (size_t i = 0; i < n; ++i) {
            // A record never sent leaves zeros, which would point every
            // action at the first text: the edit is not complete.
            if (isGap(bytes.data() + i * kRecord)) return result::Refused;
            edited[i] = common::unpackRecord<EventTableRecord>(bytes.data() + i * kRecord, kRecord);
        }
    }
    // The new table is staged beside the live one, then the mark makes the
    // pair's move binding: a crash before it keeps the old pair, one after
    // it is finished at the next start.
    // A rename cannot replace a folder: that is found out before anything
    // moves, so that a commit never stops with one of the pair moved.
    for (const char* live : {event_files::kLive, event_files::kCustomLive}) {
        struct stat info {};
        // Checked before anything is staged, so a commit never stops with one of the pair moved.
        if (::lstat(path(live).c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return kFileFailed;
    }
    const std::string nextPath = path(event_files::kLiveNext);
    const std::string markPath = path(event_files::kCommitMark);
    if (!platform::writeFileAtomically(nextPath, liveFileWith(edited))) return kFileFailed;
    step(CommitStep::TableStaged);
    // The mark byte tells finishCommit whether the custom edit file replaces the live texts (1) or
    // the new table has no texts and the live ones are removed (0).
    const uint8_t withTexts = common::FileExists(path(event_files::kCustomEdit)) ? 1 : 0;
    if (!platform::writeFileAtomically(markPath, {withTexts})) {
        // Without a mark the staged table is not binding and is dropped.
        common::RemoveFile(nextPath);
        return kFileFailed;
    }
    step(CommitStep::Marked);
    {
        std::unique_lock<std::shared_mutex> pair(pairMutex_);
        // Runs under the exclusive pair lock, so no reader sees new offsets with old texts.
        const Finish finished = finishCommit();
        if (finished == Finish::TextsNotMoved) {
            // The texts could not go live: the old pair stays in force, on
            // disk too, and the edit copy stays for another try.
            common::RemoveFile(markPath);
            common::RemoveFile(nextPath);
            return kFileFailed;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Texts moved but not the table: memory holds the pair the next
        // start finishes on disk.
        table_ = std::move(edited);
        // The table was not moved: memory already has the new pair, the mark stays for the next
        // start, and the edit copy stays.
        if (finished != Finish::Done) return kFileFailed;
    }
    // The edit copy goes only after a full commit; winkTime then follows the new event 24 delay.
    common::RemoveFile(editPath);
    return syncWinkTime();
}

// Without a readable one-byte mark nothing is pending. Each step checks whether it already ran, so
// an interrupted finish can run again at the next start.
EventTable::Finish EventTable::finishCommit() const {
    const std::string markPath = path(event_files::kCommitMark);
    std::vector<uint8_t> mark;
    if (platform::readWholeFile(markPath, mark, 1) != platform::FileReadResult::Ok || mark.size() != 1) {
        return Finish::Done;
    }
    const std::string customEdit = path(event_files::kCustomEdit);
    const std::string customLive = path(event_files::kCustomLive);
    if (mark[0] == 1) {
        // The rename replaces the live texts in one step; gone already when
        // an earlier try got this far.
        if (common::FileExists(customEdit) && common::RenameFile(customEdit, customLive) != kFileOk) {
            return Finish::TextsNotMoved;
        }
    } else {
        common::RemoveFile(customLive);
        if (common::FileExists(customLive)) return Finish::TextsNotMoved;
    }
    step(CommitStep::TextsLive);
    const std::string nextPath = path(event_files::kLiveNext);
    // A staged table that is already gone was moved by an earlier try.
    if (common::FileExists(nextPath) && common::RenameFile(nextPath, path(event_files::kLive)) != kFileOk) {
        return Finish::TableNotMoved;
    }
    step(CommitStep::TableLive);
    // The mark goes last, once both files are live.
    common::RemoveFile(markPath);
    step(CommitStep::Unmarked);
    return Finish::Done;
}

// As many records are read from the defaults as the current table has; the live file, memory and
// texts are replaced under the pair lock, and the edit copy goes too.
uint8_t EventTable::restoreDefaults() {
    std::lock_guard<std::mutex> edit(editMutex_);
    std::vector<EventTableRecord> defaults;
    if (readRecords(event_files::kDefaults, count(), defaults) != kFileOk) return kFileFailed;
    uint8_t written = kFileOk;
    {
        // The shipped table has no texts of its own: any left are unused.
        std::unique_lock<std::shared_mutex> pair(pairMutex_);
        written = writeLiveRecords(defaults);
        for (const char* file : {event_files::kEdit, event_files::kCustomLive, event_files::kCustomEdit}) {
            common::RemoveFile(path(file));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        table_ = std::move(defaults);
    }
    // A failed winkTime update is reported before a failed write of the live file.
    if (syncWinkTime() != kFileOk) return kFileFailed;
    if (written != kFileOk) return written;
    std::array<uint8_t, kGenAlertFlags> flags{};
    if (common::ReadRecordFile(clock_, path(event_files::kGenAlertDefaults), flags.data(), flags.size(), 0,
                               common::SeekOrigin::Start, 1, flags.size()) != kFileOk) {
        // A missing flags defaults file is not a failure; the live flags stay as they were.
        return result::Success;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        genAlert_ = flags;
    }
    return platform::writeFileAtomically(path(event_files::kGenAlertLive),
                                         std::vector<uint8_t>(flags.begin(), flags.end()))
               ? kFileOk
               : kFileFailed;
}

// The flag is read from the live flag file, not from memory.
uint8_t EventTable::getGenAlertFlag(uint8_t* data, size_t length) const {
    PayloadView p(data, length);
    const uint16_t event = p.u16(0);
    if (event >= count()) return result::Refused;
    uint8_t flag = 0;
    if (common::ReadRecordFile(clock_, path(event_files::kGenAlertLive), &flag, 1, event, common::SeekOrigin::Start, 1,
                               1) != kFileOk) {
        return kFileFailed;
    }
    p.setU8(2, flag);
    return result::Success;
}

// Memory is updated first, then the whole flag array is written atomically under editMutex_.
uint8_t EventTable::setGenAlertFlag(uint8_t* data, size_t length) {
    const PayloadView p(data, length);
    const uint16_t event = p.u16(0);
    if (event >= count()) return result::Refused;
    std::array<uint8_t, kGenAlertFlags> flags{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        genAlert_[event] = p.u8(2);
        flags = genAlert_;
    }
    std::lock_guard<std::mutex> edit(editMutex_);
    return platform::writeFileAtomically(path(event_files::kGenAlertLive),
                                         std::vector<uint8_t>(flags.begin(), flags.end()))
               ? kFileOk
               : kFileFailed;
}

uint8_t EventTable::getEventClasses(uint8_t* data, size_t length) const {
    // An empty table fails; one over 200 events is refused, as its reply would not fit.
    const size_t n = count();
    if (n == 0) return kFileFailed;
    if (n > kMaxClassList) return result::Refused;
    PayloadView p(data, length);
    p.setU16(0, static_cast<uint16_t>(n));
    for (size_t e = 0; e < n; ++e) {
        // The power-failure events are always shown as alarms.
        const bool alarm = e == 24 || e == 44 || e == 126;
        // Each class is 16 bits at 2 + 2 × e, so event 24's entry is at byte 50.
        p.setU16(2 + 2 * e, alarm ? 2 : EventClass(static_cast<uint32_t>(e)));
    }
    return result::Success;
}

}  // namespace service
