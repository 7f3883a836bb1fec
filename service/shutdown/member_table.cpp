/*
 * Keeps two linked tables of the shutdown group: MemberTable holds the 64 registration entries
 * that member programs fill over the console protocol, and ChannelComputers numbers the computers
 * behind them, with this computer fixed at index 0, and stores each one's channel, reported
 * shutdown times and pending notices. Registering a new member adds its computer through
 * ChannelComputers::Add, and the returned number goes into the entry's Index field; FindByComputer
 * maps a number back to an entry. Reorder takes the list CompactInUse returns, so both tables end
 * up in the same order. Each class guards its state with its own mutex, and methods ending in
 * Locked expect it already held.
 */
#include "service/shutdown/member_table.h"

#include <algorithm>

#include "common/record_file.h"

namespace service {

// isOwnAddress decides which addresses mean this computer; when it is empty, no address maps to
// index 0.
ChannelComputers::ChannelComputers(platform::Clock& clock, std::function<bool(const std::string&)> isOwnAddress)
    : clock_(clock), isOwnAddress_(std::move(isOwnAddress)) {}

// Index 0 is matched only through isOwnAddress, never through the address stored in slot 0.
// Members are searched from 1 up to count_, and the first match wins.
int ChannelComputers::findLocked(const std::string& address) const {
    if (isOwnAddress_ && isOwnAddress_(address)) {
        return 0;
    }
    for (size_t i = 1; i < count_; ++i) {
        if (computers_[i].address == address) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int ChannelComputers::Find(const std::string& address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return findLocked(address);
}

int ChannelComputers::Add(const std::string& name, const std::string& address,
                          const std::array<uint8_t, 4>& socket, uint8_t protocolId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A known address, including this computer's, returns its existing index without changing
    // name, socket or protocol, so repeated registrations never create duplicates.
    const int known = findLocked(address);
    if (known >= 0) {
        return known;
    }
    if (count_ >= kEntries) {
        return -1;
    }
    Computer& c = computers_[count_];
    // Resets every field, so the slot starts on channel 0 with no reported times, no pending
    // countdown and no poll.
    c = Computer{};
    c.name = name;
    c.address = address;
    c.socket = socket;
    c.protocolId = protocolId;
    // count_ grows before the save so that the new computer is written too.
    const int index = static_cast<int>(count_++);
    // A new computer joins on channel 0; the other computers' channels, run
    // times and schedules stay as they are.
    saveLocked();
    return index;
}

// Indexes past count_ yield a default-constructed Record.
ChannelComputers::Record ChannelComputers::recordLocked(size_t index) const {
    Record r;
    if (index >= count_) return r;
    const Computer& c = computers_[index];
    r.computerName.assign(c.name);
    r.computerAddress.assign(c.address);
    r.MemberSocket = c.socket;
    r.MemberProtocolID = c.protocolId;
    r.channel = c.channel;
    return r;
}

// The same image the file receives: count_ packed records, the rest left zero so that Load stops
// at the first zero record.
std::array<uint8_t, ChannelComputers::kFileSize> ChannelComputers::FileBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::array<uint8_t, kFileSize> bytes{};
    for (size_t i = 0; i < count_; ++i) {
        protocol::NIDIPackRecord(recordLocked(i), bytes.data() + i * kRecordSize, kRecordSize);
    }
    return bytes;
}

// Before Load has set a path there is nothing to write and kFileOk is returned. The whole
// 6272-byte image is written as one record at the start of the file.
uint8_t ChannelComputers::saveLocked() const {
    if (path_.empty()) return common::kFileOk;
    std::array<uint8_t, kFileSize> bytes{};
    for (size_t i = 0; i < count_; ++i) {
        protocol::NIDIPackRecord(recordLocked(i), bytes.data() + i * kRecordSize, kRecordSize);
    }
    return common::WriteRecordFile(path_, bytes.data(), bytes.size(), 0, common::SeekOrigin::Start, 1, bytes.size());
}

uint8_t ChannelComputers::Save() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return saveLocked();
}

// The read counts only when one record of kFileSize bytes came back; a failed or short read still
// replaces the table below.
bool ChannelComputers::Load(const std::string& path) {
    std::array<uint8_t, kFileSize> bytes{};
    size_t read = 0;
    const bool ok = common::ReadRecordFile(clock_, path, bytes.data(), bytes.size(), 0, common::SeekOrigin::Start, 1,
                                           kFileSize, &read) == common::kFileOk &&
                    read == 1;
    std::lock_guard<std::mutex> lock(mutex_);
    // The path is kept even when reading failed, so later Add calls write a fresh file there.
    path_ = path;
    // Everything of the previous table is cleared first, including reports, pending countdowns and
    // poll flags.
    computers_.fill(Computer{});
    count_ = 1;
    if (!ok) return false;
    const auto entry = [&](size_t i) {
        const auto r = protocol::NIDIUnpackRecord<Record>(bytes.data() + i * kRecordSize, kRecordSize);
        Computer c;
        c.name = r.computerName.str();
        c.address = r.computerAddress.str();
        c.socket = r.MemberSocket;
        c.protocolId = r.MemberProtocolID;
        c.channel = r.channel;
        return c;
    };
    // Entry 0 is taken as stored, without checking its address, because index 0 always stands for
    // this computer.
    computers_[0] = entry(0);
    for (size_t i = 1; i < kEntries; ++i) {
        const uint8_t* at = bytes.data() + i * kRecordSize;
        // An all-zero record ends the list, matching what saveLocked leaves after the last
        // computer.
        if (std::all_of(at, at + kRecordSize, [](uint8_t b) { return b == 0; })) break;
        Computer c = entry(i);
        // A record naming this computer or an earlier entry also ends the list: if records 1 and 2
        // carry the same address, only record 1 is loaded and every record after it is dropped.
        if (findLocked(c.address) >= 0) break;
        computers_[count_++] = std::move(c);
    }
    return true;
}

// Unknown indexes read as channel 0.
int16_t ChannelComputers::channelOf(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index >= 0 && static_cast<size_t>(index) < count_ ? computers_[static_cast<size_t>(index)].channel : 0;
}

void ChannelComputers::setChannel(int index, int16_t channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= 0 && static_cast<size_t>(index) < count_) computers_[static_cast<size_t>(index)].channel = channel;
}

// Sets all 64 slots, in use or not; the file is not rewritten here.
void ChannelComputers::AllToChannelZero() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : computers_) c.channel = 0;
}

bool ChannelComputers::GetRecord(const std::string& address, Record& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const int index = findLocked(address);
    if (index < 0) return false;
    out = recordLocked(static_cast<size_t>(index));
    // This computer answers to any of its addresses; an entry that names
    // none gives back the one it was asked by, so that a set can find it.
    if (out.computerAddress.str().empty()) out.computerAddress.assign(address);
    return true;
}

// The address is only the lookup key and stays unchanged; an own address updates slot 0. Changes
// stay in memory until Save writes them.
int ChannelComputers::SetRecord(const Record& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int index = findLocked(record.computerAddress.str());
    if (index < 0) return -1;
    Computer& c = computers_[static_cast<size_t>(index)];
    c.name = record.computerName.str();
    c.socket = record.MemberSocket;
    c.protocolId = record.MemberProtocolID;
    c.channel = record.channel;
    return index;
}

// Element i describes computer i, so callers index the result with computer numbers.
std::vector<ChannelComputers::View> ChannelComputers::Views() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<View> views;
    for (size_t i = 0; i < count_; ++i) {
        views.push_back(View{computers_[i].channel, computers_[i].finish, computers_[i].start});
    }
    return views;
}

// Slot 0 is copied unchanged. An old index that is in range and not 0 carries that computer over
// with its channel, reports and pending notices; kNoComputer, 0 or an index past count_ creates a
// fresh entry on channel 0 from the member's registration data. Example: count_ 5 and kept
// [(3,a),(kNoComputer,b)] give slot 1 = old computer 3, slot 2 = fresh b, count 3. Entries beyond
// 63 are dropped, and the file is not rewritten.
void ChannelComputers::Reorder(const std::vector<std::pair<uint16_t, protocol::NIDIMemberEntryDataType>>& kept) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::array<Computer, kEntries> next{};
    next[0] = computers_[0];
    size_t count = 1;
    for (const auto& [old, member] : kept) {
        if (count >= kEntries) break;
        if (old != kNoComputer && old != 0 && old < count_) {
            next[count++] = computers_[old];
        } else {
            Computer c;
            c.name = member.MemberNet.str();
            c.address = member.MemberAddress.str();
            c.socket = member.MemberSocket;
            c.protocolId = member.MemberProtocolID;
            next[count++] = std::move(c);
        }
    }
    computers_ = next;
    count_ = count;
}

// Only slot 0; member times come from RecordMemberShutdownReport.
void ChannelComputers::SetOwnShutdown(int64_t finish, int64_t start) {
    std::lock_guard<std::mutex> lock(mutex_);
    computers_[0].finish = finish;
    computers_[0].start = start;
}

// All 64 slots, not only those in use.
void ChannelComputers::ClearReports() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : computers_) {
        c.finish = 0;
        c.start = 0;
    }
}

// Minutes count from now to the start of shutdown and seconds from there to its end: now 1000,
// minutes 2 and seconds 30 give start 1120 and finish 1150. kNoCountdown clears the computer's
// times.
void ChannelComputers::RecordMemberShutdownReport(int index, uint16_t minutes, uint16_t seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= count_) {
        return;
    }
    Computer& c = computers_[static_cast<size_t>(index)];
    if (minutes == kNoCountdown) {
        c.finish = 0;
        c.start = 0;
        return;
    }
    const int64_t now = clock_.wallSeconds();
    const int64_t start = now + int64_t{minutes} * 60;
    const int64_t finish = start + seconds;
    // Keep the earliest time reported; 0 means none yet.
    c.finish = c.finish == 0 ? finish : std::min(c.finish, finish);
    c.start = c.start == 0 ? start : std::min(c.start, start);
}

int64_t ChannelComputers::finishTime(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index >= 0 && static_cast<size_t>(index) < kEntries ? computers_[static_cast<size_t>(index)].finish : 0;
}

int64_t ChannelComputers::startTime(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index >= 0 && static_cast<size_t>(index) < kEntries ? computers_[static_cast<size_t>(index)].start : 0;
}

size_t ChannelComputers::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

// Index 0 is refused, so this computer is never queued its own countdown. A newer value overwrites
// one not yet taken.
void ChannelComputers::QueueMemberCountdown(int index, int16_t minutes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index > 0 && static_cast<size_t>(index) < count_) {
        computers_[static_cast<size_t>(index)].pending = minutes;
    }
}

// Hands out the lowest index with a notice, one per call, and clears it; callers loop until -1 to
// drain them all.
int ChannelComputers::TakePendingMemberCountdown(int16_t& minutes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 1; i < count_; ++i) {
        if (computers_[i].pending != kNothingPending) {
            minutes = computers_[i].pending;
            computers_[i].pending = kNothingPending;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Repeated requests before TakeMemberToPoll collapse into one poll.
void ChannelComputers::RequestPoll(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index > 0 && static_cast<size_t>(index) < count_) {
        computers_[static_cast<size_t>(index)].poll = true;
    }
}

// Lowest index first, one per call, clearing its flag.
int ChannelComputers::TakeMemberToPoll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 1; i < count_; ++i) {
        if (computers_[i].poll) {
            computers_[i].poll = false;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ChannelComputers::setBroadcastNotice(uint16_t minutes) {
    std::lock_guard<std::mutex> lock(mutex_);
    broadcastNotice_ = minutes;
}

uint16_t ChannelComputers::broadcastNotice() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return broadcastNotice_;
}

// Each entry's Index starts as its own slot number, and every interface index as 0.
void MemberTable::Init() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < kEntries; ++i) {
        entries_[i] = Entry{};
        entries_[i].Index = static_cast<uint16_t>(i);
        interfaces_[i] = 0;
    }
}

// Only entries in use are tested; the first match in slot order wins.
int MemberTable::findInUseLocked(const EntryTest& isMember) const {
    for (size_t i = 0; i < kEntries; ++i) {
        if (entries_[i].ActiveFlag != 0 && isMember(entries_[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int MemberTable::findInUseLocked(const std::string& address) const {
    return findInUseLocked([&](const Entry& e) { return e.MemberAddress.str() == address; });
}

int MemberTable::FindInUse(const std::string& address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return findInUseLocked(address);
}

int MemberTable::FindInUse(const EntryTest& isMember) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return findInUseLocked(isMember);
}

// Text-addressed transports match on the stored address text and pass that same text as the
// computer address.
int MemberTable::Register(const protocol::NIDIMemberRegisterDataType& request, uint8_t interfaceIndex,
                          ChannelComputers& computers) {
    const std::string address = request.memberAddress.str();
    return Register(request, interfaceIndex, computers,
                    [&](const Entry& e) { return e.MemberAddress.str() == address; }, address);
}

int MemberTable::Register(const protocol::NIDIMemberRegisterDataType& request, uint8_t interfaceIndex,
                          ChannelComputers& computers, const EntryTest& isMember, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A member already registered keeps its entry and computer number untouched; only the
    // interface it came through is updated below.
    int index = findInUseLocked(isMember);
    if (index < 0) {
        // Takes the lowest free slot; the loop condition stops at the first hit.
        for (size_t i = 0; i < kEntries && index < 0; ++i) {
            if (entries_[i].ActiveFlag == 0) {
                index = static_cast<int>(i);
            }
        }
        if (index < 0) {
            return -1;
        }
        Entry& e = entries_[static_cast<size_t>(index)];
        // Reset before filling so that countdown and shutdown time of an earlier occupant do not
        // carry over.
        e = Entry{};
        e.ActiveFlag = 1;
        e.MemberNet.bytes = request.memberName.bytes;
        e.MemberAddress.bytes = request.memberAddress.bytes;
        e.MemberSocket = request.MemberSocket;
        e.MemberProtocolID = request.MemberProtocolID;
        // ChannelComputers is called while this table's mutex is held and locks its own, so the
        // lock order is MemberTable, then ChannelComputers.
        const int computer = computers.Add(request.memberName.str(), address, request.MemberSocket,
                                           request.MemberProtocolID);
        // A full computer table leaves the entry registered but numbered kNoComputer; an own
        // address yields 0.
        e.Index = computer >= 0 ? static_cast<uint16_t>(computer) : kNoComputer;
    }
    interfaces_[static_cast<size_t>(index)] = interfaceIndex;
    return index;
}

// Only the flag is cleared: the computer stays in the computer table, and the slot's data stays
// until the slot is reused.
bool MemberTable::Unregister(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int index = findInUseLocked(address);
    if (index < 0) {
        return false;
    }
    entries_[static_cast<size_t>(index)].ActiveFlag = 0;
    return true;
}

bool MemberTable::UnregisterAt(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= kEntries || entries_[index].ActiveFlag == 0) {
        return false;
    }
    entries_[index].ActiveFlag = 0;
    return true;
}

// To iterate, call with 0 and then with the last result + 1 until -1.
int MemberTable::NextInUse(size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = index; i < kEntries; ++i) {
        if (entries_[i].ActiveFlag != 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Matches the Index field, which Register fills with the number Add returned and CompactInUse
// renumbers as slot + 1.
int MemberTable::FindByComputer(uint16_t computer) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < kEntries; ++i) {
        if (entries_[i].ActiveFlag != 0 && entries_[i].Index == computer) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Entries not in use are returned too, so callers check ActiveFlag.
bool MemberTable::Get(size_t index, Entry& out, uint8_t* interfaceIndex) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= kEntries) {
        return false;
    }
    out = entries_[index];
    if (interfaceIndex != nullptr) {
        *interfaceIndex = interfaces_[index];
    }
    return true;
}

// All 64 entries are copied, free ones included.
protocol::NIDIGetMemberListDataType MemberTable::List() const {
    std::lock_guard<std::mutex> lock(mutex_);
    protocol::NIDIGetMemberListDataType list;
    list.entries = entries_;
    return list;
}

// Example: entries in use at slots 2 and 5 with computer numbers 4 and 7 move to slots 0 and 1,
// numbered 1 and 2, and the result is [(4, entry 2), (7, entry 5)]; Reorder then places those
// computers at 1 and 2.
std::vector<std::pair<uint16_t, MemberTable::Entry>> MemberTable::CompactInUse() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<uint16_t, Entry>> kept;
    std::array<Entry, kEntries> entries{};
    std::array<uint8_t, kEntries> interfaces{};
    size_t slot = 0;
    for (size_t i = 0; i < kEntries; ++i) {
        if (entries_[i].ActiveFlag == 0) continue;
        kept.emplace_back(entries_[i].Index, entries_[i]);
        entries[slot] = entries_[i];
        interfaces[slot] = interfaces_[i];
        ++slot;
    }
    // Free slots are numbered too, so Index alone does not tell whether an entry is in use.
    for (size_t i = 0; i < kEntries; ++i) entries[i].Index = static_cast<uint16_t>(i + 1);
    entries_ = entries;
    interfaces_ = interfaces;
    return kept;
}

// index is set on every path, -1 when the address is unknown.
bool MemberTable::Report(const std::string& address, const protocol::NIDIMemberReportDataType& report,
                         uint16_t countdownTime, protocol::NIDIMemberReportDataType& echo, int& index) {
    std::lock_guard<std::mutex> lock(mutex_);
    index = findInUseLocked(address);
    if (index < 0) {
        return false;
    }
    Entry& e = entries_[static_cast<size_t>(index)];
    // Example: countdownTime 10 and a report of 15 minutes store 10 and return true; a report of 8
    // stores 8 and leaves echo untouched.
    const bool capped = report.countdownMinutes > countdownTime;
    e.countdownMinutes = std::min(report.countdownMinutes, countdownTime);
    e.shutdownTime = report.shutdownTime;
    if (capped) {
        echo = protocol::NIDIMemberReportDataType{};
        echo.memberName.bytes = e.MemberNet.bytes;
        echo.memberAddress.bytes = e.MemberAddress.bytes;
        // The socket's four bytes are packed low byte first: socket {1,2,3,4} gives 0x04030201.
        echo.shutdownTimeValue = static_cast<uint32_t>(e.MemberSocket[0]) |
                                 (static_cast<uint32_t>(e.MemberSocket[1]) << 8) |
                                 (static_cast<uint32_t>(e.MemberSocket[2]) << 16) |
                                 (static_cast<uint32_t>(e.MemberSocket[3]) << 24);
        echo.memberFlag = e.MemberProtocolID;
        echo.countdownMinutes = e.countdownMinutes;
        echo.shutdownTime = e.shutdownTime;
    }
    return capped;
}

}  // namespace service
