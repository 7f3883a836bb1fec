#pragma once
// The UPS identity of the two XCP drivers (request 1): model, part number,
// serial number and a one-line text with the rating, the model code and the
// firmware versions, built from the XCP identity and block values.

#include <cstdint>
#include <string>
#include <vector>

#include "comm/drivers/ups_driver.h"
#include "comm/drivers/xcp_block_decode.h"

namespace comm {

// One firmware version and the processors (by letter) that run it.
struct FirmwareVersionEntry {
    uint8_t major = 0;
    uint8_t minor = 0;
    std::string letters;  // at most kFirmwareLettersMax
};
inline constexpr size_t kFirmwareEntriesMax = 37;
inline constexpr size_t kFirmwareLettersMax = 6;

// Letter n (1 to 6) of the processor list; 0 for any other n.
char FirmwareLetter(int number);
// Adds a version under a processor's letter: to the entry of an equal
// version, else as a new entry. Invalid or {0, 0} versions are ignored.
void AddFirmwareVersion(std::vector<FirmwareVersionEntry>& list, bool valid, int letterNumber, uint8_t major,
                        uint8_t minor);
// The firmware list of the identity: the identification's processors, then
// the versions the configuration block carries.
std::vector<FirmwareVersionEntry> BuildFirmwareList(const XcpBlockValues& values);
// The identity text, at most 79 characters.
std::string BuildIdentityText(const XcpBlockValues& values);

// Fills the record (zeroed by the caller, who may have put the model from
// the product file there) once the identification block was parsed.
void BuildUpsIdentity(const XcpBlockValues& values, UpsInfoRecord& record);

}  // namespace comm
