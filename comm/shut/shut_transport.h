#pragma once
// The SHUT serial variant: a UPS that carries its HID power-device reports
// over an RS-232 line is made to look like an XCP UPS. After the line is
// negotiated the report descriptor is read and parsed, the HID report items,
// identification and block list are built as for a USB HID UPS (the same
// tables and templates), and a polling thread keeps the report values fresh.
// XCP request frames are answered from those values; control commands
// become set-report requests on the line.
//
// One lock serialises the link, the values and the connection's counters:
// the polling thread holds it for each pass, the XCP side for each request
// it takes and each response it hands out.
// The serial port itself is opened exclusively, which keeps a second user
// (thread or process) off the port.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "comm/hid/hid_device_state.h"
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

struct ShutState : XcpTransportState {
    explicit ShutState(XcpConnection& connection) : link(connection, stop) {}
    ~ShutState() override;
    ShutState(const ShutState&) = delete;
    ShutState& operator=(const ShutState&) = delete;

    std::atomic<bool> stop{false};
    ShutLink link;
    std::mutex linkMutex;  // the line and the device's values
    HidDevice device;
    bool communicationReady = false;
    std::atomic<int> threadState{SHUT_THREAD_STOPPED};
    std::thread poller;
    std::mutex wakeMutex;
    std::condition_variable wake;

    // Stops and joins the polling thread.
    void stopPolling();
};

// The SHUT state of a connection, or null.
ShutState* ShutStateOf(XcpConnection& connection);

// The routines of serial variant 5.
const SerialSubProtocol& ShutSubProtocol();

int32_t ShutOpen(XcpConnection& connection);
int32_t ShutClose(XcpConnection& connection);
int32_t ShutWriteRequest(XcpConnection& connection, const uint8_t* frame, uint32_t length);
int32_t ShutReadResponse(XcpConnection& connection);
int32_t ShutFlushResponse(XcpConnection& connection);
// Operation 16: back to the base speed and sync there.
int32_t ShutResync(XcpConnection& connection);
// Operation 17: the full line set-up with speed negotiation.
int32_t ShutNegotiate(XcpConnection& connection);

}  // namespace comm
