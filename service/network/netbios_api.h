#pragma once
// The NetBIOS interface as the service's NetBIOS transport uses it: network
// control blocks (NCBs) submitted to the adapters, most of them
// asynchronous, whose completion the caller sees in the block itself. The
// transport's logic sits on this interface; the system's implementation
// says when the computer has no NetBIOS at all.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace service {

// A NetBIOS name: 16 bytes, zero-filled.
using NetBiosName = std::array<uint8_t, 16>;
NetBiosName ToNetBiosName(const std::string& text);
std::string NetBiosNameText(const NetBiosName& name);

namespace ncb {

constexpr uint8_t kAsync = 0x80;

enum Command : uint8_t {
    Call = 0x10,
    Listen = 0x11,
    Hangup = 0x12,
    Send = 0x14,
    ReceiveAny = 0x16,
    DatagramSend = 0x20,
    DatagramReceive = 0x21,
    AddName = 0x30,
    DeleteName = 0x31,
    Reset = 0x32,
    AdapterStatus = 0x33,
    SessionStatus = 0x34,
    AddGroupName = 0x36,
    Enumerate = 0x37,
};

// Return codes.
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kIncomplete = 0x06;          // the message did not fit the buffer
constexpr uint8_t kSessionOutOfRange = 0x08;
constexpr uint8_t kSessionClosed = 0x0A;
constexpr uint8_t kCancelled = 0x0B;
constexpr uint8_t kDuplicateName = 0x0D;
constexpr uint8_t kNoAnswer = 0x14;            // a call nobody took
constexpr uint8_t kNameInUse = 0x16;           // elsewhere on the network
constexpr uint8_t kSessionEndedAbnormally = 0x18;
constexpr uint8_t kEnvironmentMissing = 0x34;  // no NetBIOS here
constexpr uint8_t kPending = 0xFF;

// Buffer forms of the commands that return tables.
// Enumerate: byte 0 the count, then one adapter (LANA) number per byte.
// AdapterStatus (call name "*": this computer): 16-bit count, then per name
// kNameEntrySize bytes: the name, its number, its flags.
constexpr size_t kNameEntrySize = 18;
// SessionStatus of a name: byte 0 the name's number, byte 1 the session
// count, two bytes of receive counts, then per session kSessionEntrySize
// bytes: session number, state, local name, remote name, two counts.
constexpr size_t kSessionHeaderSize = 4;
constexpr size_t kSessionEntrySize = 36;

}  // namespace ncb

// One network control block.
struct Ncb {
    uint8_t command = 0;
    uint8_t lsn = 0;   // session number: given for session commands, set by calls and listens
    uint8_t num = 0;   // name number: given for datagrams and receives, set by adding a name
    uint8_t* buffer = nullptr;
    uint16_t length = 0;  // the buffer's size; on completion the bytes it holds
    NetBiosName callname{};  // the peer; on completion of a listen or receive, the caller
    NetBiosName name{};      // this computer's name the command uses
    uint8_t lana = 0;
    // The return code once the command is done; kPending until then.
    std::atomic<uint8_t> complete{ncb::kPending};
};

class NetBiosApi {
public:
    virtual ~NetBiosApi() = default;
    // Why this computer has no NetBIOS; empty when it has.
    virtual std::string unavailableReason() const = 0;
    // Runs a command. Without kAsync it is done on return, and its return
    // code is returned and in ncb.complete. With kAsync the return is kOk
    // when it was started (ncb.complete gets the code later; the block and
    // its buffer stay in use until then) or the code it failed with.
    virtual uint8_t Submit(Ncb& ncb) = 0;
    // Cancels a started command: on return the block is done and no longer
    // in use.
    virtual void Cancel(Ncb& ncb) = 0;
};

// This system's NetBIOS: Linux has no such interface, so every command
// fails as it does where NetBIOS is not installed.
class SystemNetBios : public NetBiosApi {
public:
    std::string unavailableReason() const override;
    uint8_t Submit(Ncb& ncb) override;
    void Cancel(Ncb& ncb) override;
};

}  // namespace service
