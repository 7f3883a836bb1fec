// Which routine set carries each connection type, and each serial
// sub-protocol. The XCP link at the bottom of comm/ only declares these
// look-ups; they are defined here, above every transport, so that no folder
// below includes one above it.

#include "comm/hid/transport_hid.h"
#include "comm/shut/shut_transport.h"
#include "comm/snmp/transport_snmp.h"
#include "comm/transports/transport_modem.h"
#include "comm/transports/transport_tcp.h"
#include "comm/transports/transport_terminal.h"
#include "comm/transports/transport_udp.h"
#include "comm/transports/usb_kit_transport.h"
#include "comm/xcp/transport_serial.h"
#include "comm/xcp/xcp_transport.h"

namespace comm {

const XcpTransportOps* XcpTransportFor(int32_t connectionType) {
    switch (connectionType) {
    case XCP_TYPE_SERIAL: return &SerialTransportOps();
    case XCP_TYPE_UDP: return &UdpTransportOps();
    case XCP_TYPE_USBKIT: return &UsbKitTransportOps();
    case XCP_TYPE_SNMP: return &SnmpTransportOps();
    case XCP_TYPE_TCP: return &TcpTransportOps();
    case XCP_TYPE_MODEM: return &ModemTransportOps();
    case XCP_TYPE_HID: return &HidTransportOps();
    default: return nullptr;
    }
}

const SerialSubProtocol* SerialSubProtocolFor(int32_t variant) {
    // The terminal menu (2) and SHUT (5) come with their own transports.
    if (variant == XCP_VARIANT_TERMINAL) {
        return &TerminalSubProtocol();
    }
    if (variant == XCP_VARIANT_SHUT) {
        return &ShutSubProtocol();
    }
    return nullptr;
}

}  // namespace comm
