/*
 * Forwards each transport operation of a connection to the routine set its connectionType selects,
 * and turns an unknown type or a missing routine into an error code before anything is called.
 * Text operations fetch into a std::string and then copy it, cut to fit and terminated, into the
 * caller's buffer. Getters check the out-pointer first and hand the routine a reference to the
 * caller's variable. Timeouts are kept in the connection itself: reading one needs no routine, and
 * setting one fills in a zero with the transport's default before the optional apply routine runs.
 */
#include "comm/xcp/xcp_transport.h"

#include <algorithm>
#include <cstring>
#include <utility>


namespace comm {

namespace {

// Runs one operation: the medium's routine, or the code for a missing one.
template <typename Routine, typename... Args>
int32_t dispatch(XcpConnection& connection, Routine XcpTransportOps::*routine, Args&&... args) {
    // The table is looked up on every call, so a changed connectionType takes effect from the next
    // operation on.
    const XcpTransportOps* ops = XcpTransportFor(connection.connectionType);
    if (ops == nullptr) {
        return XCPERR_STREAMNOTSUPPORTED;
    }
    // The unknown-type check comes first, so an unknown medium answers XCPERR_STREAMNOTSUPPORTED
    // whichever routine was asked for.
    if (ops->*routine == nullptr) {
        return XCPERR_ACTIONNOTSUPPORTED;
    }
    return (ops->*routine)(connection, std::forward<Args>(args)...);
}

int32_t copyText(const std::string& text, char* out, size_t size) {
    if (size == 0) {
        return XCPERR_BUFFERTOOSMALL;
    }
    // One byte is kept for the terminator: "ABCDE" with size 4 copies "ABC" and then '\0'.
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
    return XCPERR_NOERROR;
}

int32_t textOperation(XcpConnection& connection, int32_t (*XcpTransportOps::*routine)(XcpConnection&, std::string&),
                      char* out, size_t size, int32_t nullCode) {
    // A null buffer is turned away before dispatch, so the transport routine is not called at all.
    if (out == nullptr) {
        return nullCode;
    }
    std::string text;
    const int32_t code = dispatch(connection, routine, text);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    // A size of 0 is only caught here, after the transport routine has already run.
    return copyText(text, out, size);
}

}  // namespace

int32_t XcpTransportOpen(XcpConnection& connection, uint32_t speedOrPort) {
    return dispatch(connection, &XcpTransportOps::open, speedOrPort);
}

int32_t XcpTransportConfigure(XcpConnection& connection, uint32_t value) {
    return dispatch(connection, &XcpTransportOps::configure, value);
}

int32_t XcpTransportSetSpeed(XcpConnection& connection, uint32_t baud) {
    return dispatch(connection, &XcpTransportOps::setSpeed, baud);
}

int32_t XcpTransportClose(XcpConnection& connection) {
    return dispatch(connection, &XcpTransportOps::close);
}

int32_t XcpTransportRead(XcpConnection& connection, uint8_t* buffer, uint32_t count) {
    // A null buffer passes only with count 0, and that call still reaches the transport.
    if (buffer == nullptr && count > 0) {
        return XCPERR_VOIDPOINTER;
    }
    return dispatch(connection, &XcpTransportOps::read, buffer, count);
}

int32_t XcpTransportWrite(XcpConnection& connection, const uint8_t* bytes, uint32_t count) {
    if (bytes == nullptr && count > 0) {
        return XCPERR_VOIDPOINTER;
    }
    return dispatch(connection, &XcpTransportOps::write, bytes, count);
}

int32_t XcpTransportFlush(XcpConnection& connection) {
    return dispatch(connection, &XcpTransportOps::flush);
}

int32_t XcpTransportAddressText(XcpConnection& connection, char* out, size_t size) {
    return textOperation(connection, &XcpTransportOps::addressText, out, size, XCPERR_NOFROMADDR);
}

int32_t XcpTransportHostText(XcpConnection& connection, char* out, size_t size) {
    return textOperation(connection, &XcpTransportOps::hostText, out, size, XCPERR_NOFROMHOST);
}

int32_t XcpTransportGetSpeed(XcpConnection& connection, uint32_t* out) {
    if (out == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    return dispatch(connection, &XcpTransportOps::getSpeed, *out);
}

int32_t XcpTransportGetPort(XcpConnection& connection, uint16_t* out) {
    if (out == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    return dispatch(connection, &XcpTransportOps::getPort, *out);
}

int32_t XcpTransportGetTimeout(XcpConnection& connection, uint32_t* out) {
    if (out == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    // Unlike dispatch, no routine is needed here: the value is read straight from the connection.
    if (XcpTransportFor(connection.connectionType) == nullptr) {
        return XCPERR_STREAMNOTSUPPORTED;
    }
    *out = connection.timeoutMs;
    return XCPERR_NOERROR;
}

int32_t XcpTransportSetTimeout(XcpConnection& connection) {
    const XcpTransportOps* ops = XcpTransportFor(connection.connectionType);
    if (ops == nullptr) {
        return XCPERR_STREAMNOTSUPPORTED;
    }
    // The default is stored in the connection, so a later GetTimeout reports it; a nonzero value
    // is kept as given.
    if (connection.timeoutMs == 0) {
        connection.timeoutMs = ops->defaultTimeoutMs;
    }
    // A null applyTimeout counts as success here, whereas dispatch would answer
    // XCPERR_ACTIONNOTSUPPORTED.
    return ops->applyTimeout != nullptr ? ops->applyTimeout(connection) : XCPERR_NOERROR;
}

int32_t XcpTransportProbe(XcpConnection& connection) {
    return dispatch(connection, &XcpTransportOps::probe);
}

int32_t XcpTransportLineSetup(XcpConnection& connection) {
    return dispatch(connection, &XcpTransportOps::lineSetup);
}

}  // namespace comm
