#pragma once
// Member computers: programs on other computers of the shutdown group that
// register with the service over the console protocol and report their own
// shutdown times. The member table (64 entries in the layout of message 37)
// and, behind it, the computer table that numbers the computers (entry 0 is
// this computer) and keeps what they reported.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "protocol/nidi.h"

namespace service {

constexpr uint16_t kNoComputer = 0xFFFF;

class ChannelComputers {
public:
    static constexpr size_t kEntries = 64;
    static constexpr uint16_t kNoCountdown = 1000;  // a report without a shutdown pending

    ChannelComputers(platform::Clock& clock, std::function<bool(const std::string&)> isOwnAddress);

    // 0 for this computer, the index of a known member computer, else -1.
    int Find(const std::string& address) const;
    // The computer's index, adding it when new; -1 when the table is full.
    int Add(const std::string& name, const std::string& address, const std::array<uint8_t, 4>& socket,
            uint8_t protocolId);
    // A shutdown report: minutes (1000 = none pending) and seconds.
    void RecordMemberShutdownReport(int index, uint16_t minutes, uint16_t seconds);
    // Seconds since 1970 when the computer finishes / starts shutting down; 0 = none.
    int64_t finishTime(int index) const;
    int64_t startTime(int index) const;
    size_t count() const;

    // The channel each computer is assigned to (0 = the whole UPS output),
    // kept in Config/Voltsentinel.cmp: 64 entries in the layout of requests
    // 74 and 75, entry 0 this computer.
    using Record = protocol::NIDIChannelForceComputerDataType;
    static constexpr size_t kRecordSize = 98;
    static constexpr size_t kFileSize = kEntries * kRecordSize;
    static_assert(kFileSize == 6272);

    // Loads the file: entries from 1 on are taken in order up to the first
    // empty one or one that names this computer or an earlier entry. A file
    // that cannot be read leaves only this computer, on channel 0. Later
    // additions write the file back.
    bool Load(const std::string& path);
    uint8_t Save() const;
    std::array<uint8_t, kFileSize> FileBytes() const;

    int16_t channelOf(int index) const;
    // The channel of this computer.
    int16_t ownChannel() const { return channelOf(0); }
    void setChannel(int index, int16_t channel);
    void AllToChannelZero();
    // The entry of a known computer with its channel; false when unknown.
    bool GetRecord(const std::string& address, Record& out) const;
    // Stores the entry (by its address) and channel; -1 when unknown.
    int SetRecord(const Record& record);
    // What the shutdown countdowns read of every computer, index order.
    struct View {
        int16_t channel = 0;
        int64_t finish = 0;
        int64_t start = 0;
    };
    std::vector<View> Views() const;
    // Keeps this computer and, in that order, the computers with these old
    // indexes (kNoComputer: a fresh entry from the member's registration);
    // the rest are dropped. Used when the member table is compacted.
    void Reorder(const std::vector<std::pair<uint16_t, protocol::NIDIMemberEntryDataType>>& kept);
    // This computer's own shutdown: finish time and start time (0 = none).
    void SetOwnShutdown(int64_t finish, int64_t start);
    // Clears every computer's shutdown report.
    void ClearReports();

    // Notices to members, set by the shutdown countdowns and taken by the
    // network thread: a countdown value in minutes per computer, a poll flag
    // per computer, and one value for all members (0 = none).
    void QueueMemberCountdown(int index, int16_t minutes);
    int TakePendingMemberCountdown(int16_t& minutes);
    void RequestPoll(int index);
    int TakeMemberToPoll();
    void setBroadcastNotice(uint16_t minutes);
    uint16_t broadcastNotice() const;

private:
    static constexpr int16_t kNothingPending = 0x7FFE;
    struct Computer {
        std::string name;
        std::string address;
        std::array<uint8_t, 4> socket{};
        uint8_t protocolId = 0;
        int64_t finish = 0;
        int64_t start = 0;
        int16_t pending = kNothingPending;
        bool poll = false;
        int16_t channel = 0;
    };
    int findLocked(const std::string& address) const;
    Record recordLocked(size_t index) const;
    uint8_t saveLocked() const;

    platform::Clock& clock_;
    std::function<bool(const std::string&)> isOwnAddress_;
    mutable std::mutex mutex_;
    std::array<Computer, kEntries> computers_{};
    size_t count_ = 1;
    uint16_t broadcastNotice_ = 0;
    std::string path_;
};

class MemberTable {
public:
    static constexpr size_t kEntries = 64;
    using Entry = protocol::NIDIMemberEntryDataType;

    MemberTable() { Init(); }
    // Entry numbers 0 to 63, none in use.
    void Init();

    // Registers the sender (its address already checked against the
    // request): an entry in use with that address, else the first free one,
    // remembering the interface it came through. -1 when none is free.
    int Register(const protocol::NIDIMemberRegisterDataType& request, uint8_t interfaceIndex,
                 ChannelComputers& computers);
    // Frees the entry with that address; false when there is none.
    bool Unregister(const std::string& address);
    int FindInUse(const std::string& address) const;

    // Transports that know members by binary addresses (IPX) look entries
    // up with their own test instead of the address text, and name the
    // member to the computer table by computerAddress.
    using EntryTest = std::function<bool(const Entry&)>;
    int FindInUse(const EntryTest& isMember) const;
    int Register(const protocol::NIDIMemberRegisterDataType& request, uint8_t interfaceIndex,
                 ChannelComputers& computers, const EntryTest& isMember, const std::string& computerAddress);
    // Frees the entry; false when it was not in use.
    bool UnregisterAt(size_t index);
    // The first entry in use from index on, or -1.
    int NextInUse(size_t index) const;
    // The first entry in use that carries the computer number, or -1.
    int FindByComputer(uint16_t computer) const;

    bool Get(size_t index, Entry& out, uint8_t* interfaceIndex = nullptr) const;
    protocol::NIDIGetMemberListDataType List() const;

    // Moves the entries in use to the front, in table order, and numbers
    // every entry's computer as its slot + 1; returns the old computer
    // number of each entry in use, with its entry.
    std::vector<std::pair<uint16_t, Entry>> CompactInUse();

    // A member's report of its countdown and shutdown time (message 152),
    // its minutes capped at countdownTime. True when the cap applied: the
    // member is then sent its entry back, filled into echo.
    bool Report(const std::string& address, const protocol::NIDIMemberReportDataType& report,
                uint16_t countdownTime, protocol::NIDIMemberReportDataType& echo, int& index);

private:
    int findInUseLocked(const std::string& address) const;
    int findInUseLocked(const EntryTest& isMember) const;

    mutable std::mutex mutex_;
    std::array<Entry, kEntries> entries_{};
    std::array<uint8_t, kEntries> interfaces_{};
};

}  // namespace service
