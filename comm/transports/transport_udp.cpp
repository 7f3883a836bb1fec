/*
 * Provides the UDP transport of an XCP connection as a table of operations. UdpOpen creates the
 * per-connection UdpTransportState and opens its datagram link, and UdpConfigure sets the target
 * address and port. udpWrite then clears the receive buffer and records the command byte, which
 * the next udpRead uses to decide whether a status frame the card pushed unasked is skipped. Each
 * operation finds its state through UdpStateOf and answers XCPERR_CONNNOTOPEN when there is none.
 */
#include "comm/transports/transport_udp.h"

#include "comm/xcp/xcp_frame.h"

namespace comm {

namespace {

// Block id of the status block a card pushes on its own, and the request
// that asks for it.
constexpr uint8_t kStatusBlockId = 3;
// After a write whose command byte was '3', the status frame is the awaited answer, so udpRead
// keeps it.
constexpr uint8_t kStatusRequest = '3';
// A frame's total size is its length byte (index 2) plus these 5: a length byte of 10 drops 15
// bytes.
constexpr uint32_t kFrameOverhead = 5;  // start, id, length, sequence, checksum
// Pushed status datagrams skipped in a row before the read gives up; each
// one waits at most the timeout.
constexpr int kMaxPushedStatus = 8;

bool isPushedStatusFrame(const ReceiveBuffer& buffer) {
    return buffer.available() >= 2 && buffer.pending()[0] == XCP_SFD && buffer.pending()[1] == kStatusBlockId;
}

// Drops a status frame the card sent by itself from the front of the buffer.
void dropPushedStatus(ReceiveBuffer& buffer) {
    if (!isPushedStatusFrame(buffer)) {
        return;
    }
    // When the length byte has not arrived yet, everything buffered is dropped.
    const size_t frameLength = buffer.available() >= 3 ? buffer.pending()[2] + kFrameOverhead : buffer.available();
    buffer.drop(frameLength);
}

int32_t fill(UdpTransportState& state) {
    uint32_t received = 0;
    // A short read counts as success here; filled() records the bytes it brought.
    const int32_t code =
        DatagramReceive(state.link, state.receive.space(), ReceiveBuffer::kCapacity, &received);
    if (code != XCPERR_NOERROR && code != XCPERR_SHORTREAD) {
        return code;
    }
    state.receive.filled(received);
    return XCPERR_NOERROR;
}

int32_t udpRead(XcpConnection& connection, uint8_t* buffer, uint32_t count) {
    connection.bytesRead = 0;
    UdpTransportState* state = UdpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // The raw variant and replies to a status request never skip status frames.
    const bool dropStatus = connection.variant != XCP_VARIANT_RAW && state->lastCommand != kStatusRequest;
    // Receives only while the buffer is empty, so bytes left from an earlier datagram are handed
    // out first. Up to nine pushed-status datagrams are dropped before the next pass returns
    // XCPERR_TIMEOUT.
    for (int pushed = 0; state->receive.empty(); ++pushed) {
        // A datagram that held nothing but a pushed status frame is not the
        // answer: the answer is still to come.
        if (pushed > kMaxPushedStatus) {
            return XCPERR_TIMEOUT;
        }
        const int32_t code = fill(*state);
        if (code != XCPERR_NOERROR) {
            return code;
        }
        if (!dropStatus || !isPushedStatusFrame(state->receive)) {
            break;
        }
        dropPushedStatus(state->receive);
    }
    return HandOut(state->receive, buffer, count, &connection.bytesRead);
}

int32_t udpWrite(XcpConnection& connection, const uint8_t* bytes, uint32_t count) {
    connection.bytesWritten = 0;
    UdpTransportState* state = UdpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // Clearing the buffer keeps bytes left from an earlier answer from being read as this
    // command's reply; lastCommand is what the next read checks.
    state->receive.reset();
    state->lastCommand = connection.lastCommand;
    const int32_t code = DatagramSend(state->link, bytes, count);
    if (code == XCPERR_NOERROR) {
        connection.bytesWritten = count;
    }
    return code;
}

int32_t udpFlush(XcpConnection&) { return XCPERR_NOERROR; }

int32_t udpAddressText(XcpConnection& connection, std::string& out) {
    UdpTransportState* state = UdpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    out = SocketAddressText(state->link.lastSender.ip);
    return XCPERR_NOERROR;
}

int32_t udpHostText(XcpConnection& connection, std::string& out) {
    UdpTransportState* state = UdpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    out = SocketHostName(state->link.lastSender.ip);
    if (out.empty()) {
        out = SocketAddressText(state->link.lastSender.ip);
    }
    return XCPERR_NOERROR;
}

int32_t udpGetPort(XcpConnection& connection, uint16_t& out) {
    UdpTransportState* state = UdpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    out = state->port;
    return XCPERR_NOERROR;
}

int32_t udpApplyTimeout(XcpConnection& connection) {
    // Without an open state, nothing changes and success is still returned; UdpOpen takes
    // connection.timeoutMs itself.
    if (UdpTransportState* state = UdpStateOf(connection)) {
        state->link.timeoutMs = connection.timeoutMs;
    }
    return XCPERR_NOERROR;
}

}  // namespace

UdpTransportState* UdpStateOf(XcpConnection& connection) {
    return dynamic_cast<UdpTransportState*>(connection.transportState.get());
}

const XcpTransportOps& UdpTransportOps() {
    // Positional initialisation: each entry fills the next field of XcpTransportOps, and a nullptr
    // entry means this transport has no such operation.
    static constexpr XcpTransportOps ops{"udp",         kUdpDefaultTimeoutMs,
                                         UdpOpen,       UdpConfigure,
                                         nullptr,       UdpClose,
                                         udpRead,       udpWrite,
                                         udpFlush,      udpAddressText,
                                         udpHostText,   nullptr,
                                         udpGetPort,    udpApplyTimeout,
                                         nullptr,       nullptr};
    return ops;
}

int32_t UdpOpen(XcpConnection& connection, uint32_t) {
    // A second open is refused and keeps the existing state.
    if (connection.transportState) {
        return XCPERR_ALREADYCONNECTED;
    }
    auto state = std::make_unique<UdpTransportState>();
    state->link.timeoutMs = connection.timeoutMs != 0 ? connection.timeoutMs : kUdpDefaultTimeoutMs;
    const int32_t code = DatagramOpen(state->link, XcpClockOf(&connection));
    if (code != XCPERR_NOERROR) {
        return code;
    }
    // The state is stored only after DatagramOpen succeeds; otherwise the unique_ptr frees it and
    // the connection stays without one.
    connection.transportState = std::move(state);
    return XCPERR_NOERROR;
}

int32_t UdpConfigure(XcpConnection& connection, uint32_t port) {
    UdpTransportState* state = UdpStateOf(connection);
    if (state == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // Port 0 keeps the stored port and values above 65535 are refused; an absent address is passed
    // as an empty string.
    if (port != 0) {
        if (port > 0xFFFF) {
            return XCPERR_INITCONNFAILED;
        }
        state->port = static_cast<uint16_t>(port);
    }
    return DatagramSetTarget(state->link, connection.address.value_or(std::string()), state->port);
}

int32_t UdpClose(XcpConnection& connection) {
    if (UdpStateOf(connection) == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    connection.transportState.reset();
    return XCPERR_NOERROR;
}

}  // namespace comm
