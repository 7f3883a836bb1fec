#pragma once
// The member protocol as every transport serves it: the notices the service
// sends to member computers (its status 2, its access code 3 right after a
// registration, shutdown minutes 81, polls 102) and the member requests
// whose handling does not depend on how members are addressed (the entry
// query 37 and the shutdown report 80). Each transport finds members by its
// own kind of address and delivers notices its own way.

#include <atomic>
#include <functional>

#include "protocol/nidi.h"
#include "service/network/udp_server.h"

namespace service {

class MemberProtocol {
public:
    // Delivers one notice to member entry memberIndex (nothing when the
    // entry has nowhere to send it).
    using Deliver = std::function<void(int memberIndex, protocol::NIDIMessage& notice)>;

    explicit MemberProtocol(const UdpServerParts& parts) : parts_(parts) {}

    // Status notices go to the members in use, one per step, from the first.
    void StartStatusRound() { cursor_.store(0); }

    void SendStatus(int memberIndex, const Deliver& deliver);
    void SendAccessCode(int memberIndex, const Deliver& deliver);

    // What is due after a step's receiving: the status notice to the next
    // member of the round, message 81 for the first computer with a pending
    // shutdown notice (else, where the transport carries it, the value for
    // every member), and message 102 for each computer to poll.
    void SendDue(const Deliver& deliver, bool withBroadcastValue);

    // Request 37: the entry at the index in the payload is written over the
    // payload; the result byte (3 for an index beyond the table).
    uint8_t FillMemberEntry(protocol::NIDIMessage& request) const;
    // Request 80 from member entry memberIndex (-1: not a member): its
    // shutdown report goes to the computer table.
    void RecordShutdownReport(int memberIndex, const protocol::NIDIMessage& request);

private:
    void sendMinutes(int memberIndex, uint16_t minutes, const Deliver& deliver);

    UdpServerParts parts_;
    std::atomic<int> cursor_{-1};
};

}  // namespace service
