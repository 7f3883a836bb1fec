/*
 * Turns a detected-UPS record into the display lines of the confirmation list and maps its numeric
 * codes to string-table ids. The connection type, the protocol and the maker's code each go
 * through a switch. Any value not listed falls back to the unknown string, so an unexpected byte
 * still yields a readable line.
 */
#include "console/dialogs/confirmations.h"

#include "console/app/string_ids.h"
#include "console/app/string_table.h"

namespace console {

namespace {

// Type 2 is the serial connection, the only type for which DetectedUpsLines adds the maker's-code
// line.
unsigned ConnectionStringId(uint8_t type) {
    switch (type) {
    case 1: return ids::kDetectedNetwork;
    case 2: return ids::kDetectedSerial;
    case 3: return ids::kDetectedUsb;
    default: return ids::kDetectedUnknown;
    }
}

unsigned ProtocolStringId(uint8_t protocol) {
    switch (protocol) {
    case 1: return ids::kDetectedXcp;
    case 2: return ids::kDetectedUpsCode;
    case 3: return ids::kDetectedSnmp;
    case 4: return ids::kDetectedNetXcp;
    default: return ids::kDetectedUnknown;
    }
}

}  // namespace

// Zero, one and every negative code share the first maker string. Codes 5 and 9 share a string, as
// do 7 and 8, so the ids run without gaps from kOemCodeFirst to kOemCodeFirst + 11. Example: code
// 9 gives kOemCodeFirst + 4, the same as code 5.
unsigned OemCodeStringId(int32_t code) {
    if (code <= 1) return ids::kOemCodeFirst;
    switch (code) {
    case 2: return ids::kOemCodeFirst + 1;
    case 3: return ids::kOemCodeFirst + 2;
    case 4: return ids::kOemCodeFirst + 3;
    case 5:
    case 9: return ids::kOemCodeFirst + 4;
    case 6: return ids::kOemCodeFirst + 5;
    case 7:
    case 8: return ids::kOemCodeFirst + 6;
    case 10: return ids::kOemCodeFirst + 7;
    case 11: return ids::kOemCodeFirst + 8;
    case 12: return ids::kOemCodeFirst + 9;
    case 60: return ids::kOemCodeFirst + 10;
    case 255: return ids::kOemCodeFirst + 11;
    default: return ids::kDetectedUnknown;
    }
}

// Each line is a label string followed by the value, and the text fields are copied from the
// record as they are. The order is fixed: title, connection, protocol, address, maker, maker's
// code (serial only), model, serial number.
std::vector<std::string> DetectedUpsLines(const core::NIDIAutoDetectedUPSType& record) {
    std::vector<std::string> lines;
    lines.push_back(LoadResString(ids::kDetectedTitle));
    lines.push_back(LoadResString(ids::kDetectedConnection) + LoadResString(ConnectionStringId(record.ConnectionType)));
    lines.push_back(LoadResString(ids::kDetectedProtocol) + LoadResString(ProtocolStringId(record.Protocol)));
    lines.push_back(LoadResString(ids::kDetectedAddress) + record.Address.str());
    lines.push_back(LoadResString(ids::kDetectedMaker) + record.UPSManufacturerName.str());
    if (record.ConnectionType == 2) {
        lines.push_back(LoadResString(ids::kDetectedOemCode) + LoadResString(OemCodeStringId(record.XCPOEMCode)));
    }
    lines.push_back(LoadResString(ids::kDetectedModel) + record.UPSModelDescription.str());
    lines.push_back(LoadResString(ids::kDetectedSerialNumber) + record.UPSSerialNumber.str());
    return lines;
}

}  // namespace console
