#pragma once
// The SHUT serial variant: a UPS that carries its HID power-device reports
// over an RS-232 line is made to look like an XCP UPS. After the line is
// negotiated the report descriptor is read and parsed, the HID report items,
// identification and block list are built as for a USB HID UPS (the same
// tables and templates), and a polling thread keeps the report values fresh.
// XCP request frames are answered from those values; control commands
// become set-report requests on the line.
//
// The line is taken in turns (first come, first served): the polling thread
// holds it for one report at a time, a control command for its whole run,
// so a command waits at most for the report in flight. Block reads never
// wait for the line: they take the values lock, which the polling thread
// holds only while it stores a report it received.
// The serial port itself is opened exclusively, which keeps a second user
// (thread or process) off the port.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "comm/hid/hid_device_state.h"
#include "comm/shut/shut_items.h"
#include "comm/shut/shut_link.h"
#include "comm/xcp/transport_serial.h"
#include "comm/xcp/xcp_connection.h"

namespace comm {

// Polling-thread states.
constexpr int SHUT_THREAD_STARTING = 0;
constexpr int SHUT_THREAD_RUNNING = 1;
constexpr int SHUT_THREAD_STOPPING = 2;  // ended after the line was lost
constexpr int SHUT_THREAD_STOPPED = 3;

// Vendor the SHUT devices identify as (their vendor kind).
constexpr uint16_t kShutVendorId = 0x0463;

// Real-time pause between polling passes: the line is the only thing that
// paces the reads, and a pty answers at once.
constexpr int64_t kShutPassPauseMs = 200;

// A lock granted in the order it was asked for: the polling thread, which
// asks again as soon as it let go, cannot keep a waiting command off the
// line.
class ShutLinkLock {
public:
    void lock();
    void unlock();
    // Threads holding or waiting for the lock.
    uint64_t queued() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
};

struct ShutState : XcpTransportState {
    explicit ShutState(XcpConnection& connection) : link(connection, stop) {}
    ~ShutState() override;
    ShutState(const ShutState&) = delete;
    ShutState& operator=(const ShutState&) = delete;

    std::atomic<bool> stop{false};
    ShutLink link;
    ShutLinkLock linkLock;   // the line
    std::mutex valuesMutex;  // the item values the polling thread stores
    HidDevice device;
    ShutItemRefs items;
    std::atomic<uint64_t> passes{0};  // polling passes completed
    bool communicationReady = false;
    std::atomic<int> threadState{SHUT_THREAD_STOPPED};
    std::thread poller;
    std::mutex wakeMutex;
    std::condition_variable wake;

    // Stops and joins the polling thread.
    void stopPolling();
};

// Control commands that only read values and so do not wait for the line:
// the configuration command's capacity-limit and row-24 reads, and the alert
// command's query.
constexpr uint8_t kShutConfigurationCommand = 0x95;
constexpr uint8_t kShutReadCapacityLimit = 226;
constexpr uint8_t kShutReadRow24 = 235;
constexpr uint8_t kShutAlertCommand = 0x9A;
bool ShutCommandOnlyReads(const XcpConnection& connection);

// The SHUT state of a connection, or null.
ShutState* ShutStateOf(XcpConnection& connection);

// The routines of serial variant 5.
const SerialSubProtocol& ShutSubProtocol();

int32_t ShutOpen(XcpConnection& connection);
int32_t ShutClose(XcpConnection& connection);
int32_t ShutWriteRequest(XcpConnection& connection, const uint8_t* frame, uint32_t length);
int32_t ShutReadResponse(XcpConnection& connection);
int32_t ShutFlushResponse(XcpConnection& connection);
// Writes one delay or flag of an output (0 the whole UPS, 1 to 4 an outlet)
// with the line held, under the serial UPSs' rules; result as HidSetDelay's.
void ShutSetDelay(XcpConnection& connection, int kind, int32_t value, uint32_t output, uint8_t& result);

// Operation 16: back to the base speed and sync there.
int32_t ShutResync(XcpConnection& connection);
// Operation 17: the full line set-up with speed negotiation.
int32_t ShutNegotiate(XcpConnection& connection);

}  // namespace comm
