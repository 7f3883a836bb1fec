#pragma once
// The wire formats of UPScode II: the command table, the text replies (a
// command list, name/value lists, identity texts), the value format, the
// alarm codes, the meter names, and the binary command frames.
//
// Replies are untrusted: a list that breaks any rule is refused whole, and
// every length is checked before a byte is taken.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/drivers/ups_driver.h"

namespace comm {

// Rows of the command table (the index order is fixed).
namespace upscode_row {
inline constexpr size_t kCommandList = 0;     // "UPCL"
inline constexpr size_t kBatteryTest = 1;     // "UPBT" with 1
inline constexpr size_t kRestartDelay = 2;    // "UPCD" seconds
inline constexpr size_t kStatus = 3;          // "UPDS", the poll
inline constexpr size_t kNominals = 4;        // "UPDV"
inline constexpr size_t kEnableAlarms = 5;    // "UPEA"
inline constexpr size_t kSystemTest = 6;      // "UPIS"
inline constexpr size_t kPowerCycle = 7;      // "UPPC" code
inline constexpr size_t kPowerDown = 8;       // "UPPD" code
inline constexpr size_t kPowerOff = 9;        // "UPPF" code
inline constexpr size_t kPartNumber = 10;     // "UPPN"
inline constexpr size_t kPowerUp = 11;        // "UPPU"
inline constexpr size_t kShutdownDelay = 12;  // "UPSD" seconds
inline constexpr size_t kSerialNumber = 13;   // "UPSN"
inline constexpr size_t kUpsName = 14;        // "UPTP"
inline constexpr size_t kSegmentDelay = 15;   // "UPLR" segment, minutes
inline constexpr size_t kSegmentSwitch = 16;  // "UPLC" segment, restart
inline constexpr size_t kSegmentList = 17;    // "UPLC" 0
inline constexpr size_t kSetParameter = 18;   // "UPPM" parameter, value
inline constexpr size_t kParameterList = 19;  // "UPPM" 0
inline constexpr size_t kReadParameter = 20;  // "UPPM" parameter
inline constexpr size_t kBinary = 21;         // "UP??": the binary command
inline constexpr size_t kCount = 22;
}  // namespace upscode_row

// The command's four letters, as the command list names it.
const char* UpsCodeCommandName(size_t row);
// The text a row sends with its arguments (as 16-bit numbers). Rows 7 to 9
// carry code instead, which must be 10 capital letters: else empty. Empty
// for the binary row.
std::string BuildUpsCodeCommand(size_t row, uint16_t a, uint16_t b, const std::string& code);
bool IsValidUpsCodePowerCode(const std::string& code);

// The parameter that switches load-segment control, and what its reading
// says: on, or fixed by the UPS (it cannot be switched).
inline constexpr uint16_t kUpsCodeLoadControl = 15;
inline constexpr const char* kUpsCodeLoadControlName = "P15";
inline constexpr const char* kUpsCodeLoadControlOn = "P15V01";
inline constexpr const char* kUpsCodeLoadControlFixed = "P15V02";

// The lines of a text reply: split at CR, LF and NUL, empty lines dropped.
std::vector<std::string> UpsCodeReplyLines(const uint8_t* bytes, size_t count);

// A command list: every line 4 digits, '?' or capitals, "UPCL" among
// them. Marks each row whose command a line names; false (nothing marked)
// when the list breaks a rule.
bool ParseUpsCodeCommandList(const std::vector<std::string>& lines, std::array<bool, upscode_row::kCount>& rows);

struct UpsCodePair {
    std::string name;
    std::string value;
};
// The nominal values: 5-character names and 7-character values in turn.
bool ParseUpsCodeNominals(const std::vector<std::string>& lines, std::vector<UpsCodePair>& pairs);
// The poll: names beginning B or M have 5 characters and 7-character
// values, names beginning S 4 characters and 2-character values.
bool ParseUpsCodeStatus(const std::vector<std::string>& lines, std::vector<UpsCodePair>& pairs);

// An identity reply: a marker line, then the text; the last line after the
// marker. False when a line comes before the marker or none after it.
bool ParseUpsCodeIdentity(const std::vector<std::string>& lines, const char* marker, std::string& text);

// "dddd.dd" as dddd x 100 + dd; "-ddd.dd" as the negative of ddd x 100 + dd.
bool ParseUpsCodeValue(const std::string& text, int32_t& value);

// The service alarm a status code sets (first two characters; the table's
// first match), 0 for a code without one.
uint8_t UpsCodeAlarmFor(const std::string& code);

// Where a meter or nominal value goes.
enum class UpsCodeRecord { None, Input, Output, Battery };
struct UpsCodeSlot {
    UpsCodeRecord record = UpsCodeRecord::None;
    size_t slot = 0;
};
UpsCodeSlot UpsCodeMeterSlot(const std::string& name);

// Binary frames: type, sub-command, data length n, n data bytes, and the
// low byte of the sum of all bytes before it.
inline constexpr uint8_t kUpsCodeBinarySegment = 0x80;
inline constexpr uint8_t kUpsCodeBinaryPassThrough = 0x81;
inline constexpr uint8_t kUpsCodeBinaryValue = 0x83;
inline constexpr uint8_t kUpsCodeBinaryCapabilities = 0xFF;
// The request buffer carries at most this many data bytes.
inline constexpr size_t kUpsCodeBinaryMaxData = 7;
inline constexpr size_t kUpsCodeBinaryHeader = 3;

uint8_t UpsCodeBinaryChecksum(const uint8_t* bytes, size_t count);
// Empty when the data does not fit the request buffer.
std::vector<uint8_t> BuildUpsCodeBinary(uint8_t type, uint8_t sub, const std::vector<uint8_t>& data);
struct UpsCodeBinaryReply {
    uint8_t type = 0;
    uint8_t sub = 0;
    std::vector<uint8_t> data;
};
// At least the header, the data it announces and a matching checksum.
bool ParseUpsCodeBinary(const uint8_t* bytes, size_t count, UpsCodeBinaryReply& reply);

}  // namespace comm
