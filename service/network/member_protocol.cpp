/*
 * Builds the notices the service sends to member computers and handles the member requests that do
 * not depend on addressing. Every notice goes through a Deliver callback, so each transport
 * decides how member entry memberIndex is reached, or that it cannot be. SendDue is the per-step
 * driver. It advances the status round held in cursor_, then sends at most one pending countdown
 * (or, failing that, the broadcast value to every entry), then empties the poll queue. cursor_ is
 * atomic so a round restarted during a step is not lost.
 */
#include "service/network/member_protocol.h"

#include <algorithm>
#include <cstring>

#include "common/little_endian.h"

namespace service {

namespace {

// The byte offset in the status payload for the service's wall-clock seconds. It is written after
// the status is copied, so it replaces any status bytes at that offset.
constexpr size_t kStatusTimeOffset = 500;

}  // namespace

void MemberProtocol::SendStatus(int memberIndex, const Deliver& deliver) {
    protocol::NIDIMessage notice = protocol::NIDIMakeMessage(protocol::msg::UPSStatus);
    const auto status = parts_.device.reportedStatus();
    // The reported status is cut to the payload's size.
    std::memcpy(notice.payload.data(), status.data(), std::min(status.size(), notice.payload.size()));
    common::putU32(notice.payload.data() + kStatusTimeOffset, static_cast<uint32_t>(parts_.clock.wallSeconds()));
    deliver(memberIndex, notice);
}

void MemberProtocol::SendAccessCode(int memberIndex, const Deliver& deliver) {
    protocol::NIDIMessage notice = protocol::NIDIMakeMessage(protocol::msg::AccessCode);
    const auto code = parts_.settings.config().accessCode;
    // The access code goes in twice: the first copy at payload byte 0 and the second directly
    // after it.
    std::memcpy(notice.payload.data(), code.data(), code.size());
    std::memcpy(notice.payload.data() + code.size(), code.data(), code.size());
    deliver(memberIndex, notice);
}

void MemberProtocol::sendMinutes(int memberIndex, uint16_t minutes, const Deliver& deliver) {
    protocol::NIDIMessage notice = protocol::NIDIMakeMessage(protocol::msg::MemberShutdownNotice);
    common::putU16(notice.payload.data(), minutes);
    deliver(memberIndex, notice);
}

void MemberProtocol::SendDue(const Deliver& deliver, bool withBroadcastValue) {
    // cursor_ is -1 when no round is running; otherwise it is the index to search from. For
    // example, with members 2 and 5 in use, cursor 0 sends to 2 and stores 3. The next step sends
    // to 5 and stores 6. The step after that finds no member and stores -1.
    int cursor = cursor_.load();
    if (cursor >= 0) {
        const int next = parts_.members.NextInUse(static_cast<size_t>(cursor));
        if (next >= 0) {
            SendStatus(next, deliver);
        }
        // When the member found is the table's last entry, the round ends at once, because there
        // is no index after it to store.
        const bool more = next >= 0 && static_cast<size_t>(next) + 1 < MemberTable::kEntries;
        // A round restarted meanwhile keeps its new start.
        cursor_.compare_exchange_strong(cursor, more ? next + 1 : -1);
    }
    int16_t minutes = 0;
    // A negative result means no countdown is pending. Only then is the broadcast value
    // considered.
    const int computer = parts_.computers.TakePendingMemberCountdown(minutes);
    if (computer >= 0) {
        // FindByComputer can give a member index of -1; the transports' Deliver sends nothing for
        // a negative index.
        sendMinutes(parts_.members.FindByComputer(static_cast<uint16_t>(computer)), static_cast<uint16_t>(minutes),
                    deliver);
    } else if (const uint16_t everyone = parts_.computers.broadcastNotice(); everyone != 0 && withBroadcastValue) {
        // Entries not in use have no address and are skipped.
        const size_t count = std::min(parts_.computers.count(), MemberTable::kEntries);
        for (size_t i = 0; i < count; ++i) {
            sendMinutes(static_cast<int>(i), everyone, deliver);
        }
    }
    // Empties the poll queue in one step: each computer taken gets one MemberPoll.
    for (int polled = parts_.computers.TakeMemberToPoll(); polled >= 0; polled = parts_.computers.TakeMemberToPoll()) {
        protocol::NIDIMessage notice = protocol::NIDIMakeMessage(protocol::msg::MemberPoll);
        deliver(parts_.members.FindByComputer(static_cast<uint16_t>(polled)), notice);
    }
}

uint8_t MemberProtocol::FillMemberEntry(protocol::NIDIMessage& request) const {
    // The requested index is read from the first two payload bytes. The entry found is then
    // written over the same payload.
    const uint16_t index = common::getU16(request.payload.data());
    MemberTable::Entry entry;
    if (index >= MemberTable::kEntries || !parts_.members.Get(index, entry)) {
        return protocol::nidi_result::Refused;
    }
    // In the reply, Index holds the requested table position, whatever Get stored in it.
    entry.Index = index;
    protocol::NIDISetRecord(request, entry);
    return protocol::nidi_result::Success;
}

void MemberProtocol::RecordShutdownReport(int memberIndex, const protocol::NIDIMessage& request) {
    MemberTable::Entry entry;
    // Requests from non-members (-1) and from entries not in use are ignored.
    if (memberIndex < 0 || !parts_.members.Get(static_cast<size_t>(memberIndex), entry)) {
        return;
    }
    const auto report = protocol::NIDIGetRecord<protocol::NIDIMemberShutdownReportDataType>(request);
    // The entry's Index is passed as the computer index; kNoComputer is passed as -1.
    parts_.computers.RecordMemberShutdownReport(entry.Index == kNoComputer ? -1 : entry.Index, report.minutes,
                                                report.seconds);
}

}  // namespace service
