// What detection reads of an XCP UPS: the configuration block '6' (machine,
// product and OEM codes, serial number) and the firmware versions of the
// identification block '1', turned into texts through the product file and
// the built-in tables.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "comm/detection/oem_model_table.h"
#include "comm/detection/serial_port_list.h"
#include "comm/detection/ups_detection_steps.h"
#include "comm/xcp/xcp_query.h"

namespace comm {

namespace {

// Layout of the configuration block's data: a little-endian 16-bit machine code at byte 0 and
// product code at byte 2, a one-byte OEM code at byte 46, and a serial number of at most 16 bytes
// from byte 64.
constexpr uint8_t kConfigurationBlock = '6';
constexpr size_t kMachineCodeOffset = 0;
constexpr size_t kProductCodeOffset = 2;
constexpr size_t kOemCodeOffset = 46;
constexpr size_t kSerialNumberOffset = 64;
constexpr size_t kSerialNumberMax = 16;
constexpr size_t kFirmwareFields = 5;
// Mode of XcpRefreshIdentification that writes the horn setting back.
constexpr int kWriteAccessMode = 0;

// Low byte first: bytes 0x34, 0x12 give 0x1234. Nothing comes back when fewer than two bytes
// remain from offset, so a short block leaves the field unset.
std::optional<uint16_t> identityU16At(const std::vector<uint8_t>& data, size_t offset) {
    if (data.size() < offset + 2) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
}

// A block detection may use: the one asked for, complete, with a good frame.
bool blockData(XcpResponseBlock* block, uint8_t command, std::vector<uint8_t>& data) {
    if (block == nullptr || block->command != command || block->complete == 0) {
        return false;
    }
    // One frame with status 0 is enough, but the block's bytes must also be assembled without
    // error.
    const bool anyGood =
        std::any_of(block->frames.begin(), block->frames.end(), [](const XcpFrame& f) { return f.status == 0; });
    return anyGood && XcpBlockBytes(block, data) == XCPERR_NOERROR;
}

// *error receives the read's own code, so it can stay XCPERR_NOERROR while false comes back
// because blockData refused the block.
bool readBlock(XcpConnection& connection, uint8_t command, int32_t* error, std::vector<uint8_t>& data) {
    int32_t code = XCPERR_NOERROR;
    XcpResponseBlock* block = XcpReadBlock(command, &code, &connection);
    if (error != nullptr) {
        *error = code;
    }
    return code == XCPERR_NOERROR && blockData(block, command, data);
}

float* firmwareField(DetectedUps& record, size_t index) {
    // The index follows the order of entries in the identification block and must be below
    // kFirmwareFields, which ApplyFirmwareVersions keeps.
    float* const fields[kFirmwareFields] = {&record.UPSControlPanelVersion, &record.UPSInverterVersion,
                                            &record.UPSRectifierVersion, &record.UPSNetworkInterfaceCardVersion,
                                            &record.UPSDisplayControllerVersion};
    return fields[index];
}

// The product-file section is FoldOemCode of the OEM code, or of 0 when none was read, written in
// decimal.
std::string sectionOf(std::optional<int32_t> oemCode) { return std::to_string(FoldOemCode(oemCode.value_or(0))); }

}  // namespace

void FillFromDiscovery(const XcpDiscoveryRecord& discovery, DetectedUps& record) {
    switch (discovery.connectionType) {
    case XCP_TYPE_SERIAL:
    case XCP_TYPE_USBKIT:
        // Serial and USB records take the port number from the host text; network records and
        // unknown types (connection type 0) take the discovery port.
        record.ConnectionType = discovery.connectionType == XCP_TYPE_SERIAL ? kDetectedSerial : kDetectedUsb;
        record.PortNumber = PortNumberOfName(discovery.hostText.c_str());
        break;
    case XCP_TYPE_UDP:
    case XCP_TYPE_SNMP:
        record.ConnectionType = kDetectedNetwork;
        record.PortNumber = discovery.port;
        break;
    default:
        record.ConnectionType = 0;
        record.PortNumber = discovery.port;
        break;
    }
    record.Address.assign(discovery.hostText);
    record.UPSDescriptiveMessage.assign(discovery.modelName);
    record.Baud = discovery.speed;
}

float FirmwareVersionValue(uint8_t major, uint8_t minor) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%x.%02x", major, minor);
    // As far as the text reads as a decimal number: "2.1a" is 2.1, "1a.05" is 1.
    const char* end = text + std::max(length, 0);
    const char* stop = text;
    while (stop < end && *stop >= '0' && *stop <= '9') {
        ++stop;
    }
    if (stop < end && *stop == '.') {
        ++stop;
        while (stop < end && *stop >= '0' && *stop <= '9') {
            ++stop;
        }
    }
    float value = 0;
    // A text that begins with a hex letter, such as major 0x0a giving "a.05", leaves an empty span
    // and the value stays 0.
    std::from_chars(text, stop, value);
    return value;
}

void ApplyFirmwareVersions(const std::vector<uint8_t>& identification, DetectedUps& record) {
    if (identification.empty()) {
        return;
    }
    // The first byte counts the entries, capped at five. Example: {2, 0x10, 0x02, 0x05, 0x01} sets
    // the control panel to 2.1 and the inverter to 1.05.
    const size_t listed = std::min<size_t>(identification[0], kFirmwareFields);
    for (size_t i = 0; i < listed; ++i) {
        const size_t at = 1 + 2 * i;
        // An entry whose major byte lies past the data ends the loop, and the later fields keep
        // their values.
        if (at + 1 >= identification.size()) {
            break;
        }
        *firmwareField(record, i) = FirmwareVersionValue(identification[at + 1], identification[at]);
    }
}

std::optional<std::string> ModelFromProductFile(const std::string& productFile, std::optional<int32_t> oemCode,
                                                int32_t machineCode) {
    if (productFile.empty() || machineCode < 0) {
        return std::nullopt;
    }
    const size_t size = DetectedUps().UPSModelDescription.kSize;
    // Example: machine code 57 tries keys 57 down to 50 in the OEM section, then 57 to 50 in
    // section "0". The second pass is skipped when the OEM section already is "0".
    const int32_t decade = machineCode - machineCode % 10;
    const std::string sections[] = {sectionOf(oemCode), "0"};
    for (size_t s = 0; s < 2; ++s) {
        if (s == 1 && sections[0] == "0") {
            break;
        }
        for (int32_t code = machineCode; code >= decade; --code) {
            if (auto model = ReadProductFileValue(productFile, sections[s], std::to_string(code), size)) {
                return model;
            }
        }
    }
    return std::nullopt;
}

void ApplyConfigurationBlock(const std::vector<uint8_t>& configuration, const std::string& productFile,
                             DetectedUps& record) {
    std::optional<int32_t> oemCode;
    // The OEM code needs data up to byte 46. Without it the manufacturer stays unknown and the
    // model table is never consulted.
    if (configuration.size() > kOemCodeOffset) {
        oemCode = configuration[kOemCodeOffset];
        record.XCPOEMCode = *oemCode;
    }
    std::string manufacturer = kUnknownManufacturer;
    if (oemCode) {
        // The product file's OEM key wins, and the built-in table answers only when that key
        // yields the unknown default.
        manufacturer = ReadProductFileValueOr(productFile, sectionOf(oemCode), "OEM", kUnknownManufacturer,
                                              record.UPSManufacturerName.kSize);
        if (manufacturer == kUnknownManufacturer) {
            manufacturer = ManufacturerFromTable(*oemCode);
        }
    }
    record.UPSManufacturerName.assign(manufacturer);

    std::string model = kUnknownModel;
    if (const std::optional<uint16_t> machineCode = identityU16At(configuration, kMachineCodeOffset)) {
        record.XCPMachineCode = *machineCode;
        // The product code passed to the table is absent when the block ends before byte 4.
        model = ModelFromProductFile(productFile, oemCode, *machineCode).value_or(kUnknownModel);
        if (model == kUnknownModel && oemCode) {
            model = ModelFromTable(*machineCode, *oemCode, identityU16At(configuration, kProductCodeOffset));
        }
    }
    record.UPSModelDescription.assign(model);

    std::string serial = kUnknownSerialNumber;
    // The serial number stops at the first zero byte, at 16 bytes or at the end of the data,
    // whichever comes first.
    if (configuration.size() > kSerialNumberOffset) {
        const auto start = configuration.begin() + kSerialNumberOffset;
        const auto end = start + static_cast<std::ptrdiff_t>(
                                     std::min(kSerialNumberMax, configuration.size() - kSerialNumberOffset));
        serial.assign(start, std::find(start, end, 0));
    }
    record.UPSSerialNumber.assign(serial);
}

bool ReadUpsIdentity(XcpConnection& connection, const std::string& productFile, int32_t* error,
                     DetectedUps& record) {
    int32_t code = XCPERR_NOERROR;
    const uint32_t outlets = XcpGetOutletCount(&code, &connection);
    // -1 marks a failed outlet query, and larger counts clamp to 32767.
    record.NumberOutputs = code == XCPERR_NOERROR
                               ? static_cast<int16_t>(std::min<uint32_t>(outlets, std::numeric_limits<int16_t>::max()))
                               : int16_t{-1};

    XcpRelease(kConfigurationBlock, 0, nullptr, &connection);
    std::vector<uint8_t> configuration;
    if (!readBlock(connection, kConfigurationBlock, error, configuration)) {
        return false;
    }
    // Set as soon as the configuration block was read, before its contents are applied.
    record.GetCommunityStringValid = 1;
    ApplyConfigurationBlock(configuration, productFile, record);

    const int32_t type = XcpGetType(&code, &connection);
    // Only network connections refresh the identification in write mode, and only a success sets
    // SetCommunityStringValid.
    if (type == XCP_TYPE_UDP || type == XCP_TYPE_SNMP) {
        if (XcpRefreshIdentification(kWriteAccessMode, &code, &connection)) {
            record.SetCommunityStringValid = 1;
        }
    }

    std::vector<uint8_t> identification;
    // A failure here returns false with the configuration fields already written to the record.
    if (!readBlock(connection, XCP_BLOCK_IDENTIFICATION, error, identification)) {
        return false;
    }
    ApplyFirmwareVersions(identification, record);
    return true;
}

}  // namespace comm
