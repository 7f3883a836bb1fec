#pragma once
// The XCP blocks and commands an emulating transport answers, and the byte
// templates of the blocks it builds from items: which fields go where, and
// from which identity value, item or map each comes. Shared by the
// HID-based transports.

#include <array>
#include <cstddef>
#include <cstdint>

namespace comm {

enum class HidTemplateKind : uint8_t {
    Header = 1,     // frame start: 0xAB, block id (param), length, sequence; value 1 = last frame
    Number = 2,     // length bytes little-endian: from the source param, or value when param is 0
    Bytes = 3,      // length bytes of the byte source param
    Filler = 4,     // length zero bytes
    Converted = 6,  // the item behind a converted source (param), converted
    LengthFix = 7,  // sets the current frame's length byte
    RowValue = 9,   // the value of item row param
    End = 10,
};

struct HidTemplateItem {
    HidTemplateKind kind;
    uint16_t length;
    uint16_t param;
    uint32_t value;
};

// Number sources (Number items with a non-zero param).
constexpr uint16_t HID_NUM_FIRMWARE = 1;
constexpr uint16_t HID_NUM_VA_BY_50 = 2;
constexpr uint16_t HID_NUM_PRODUCT_LENGTH = 3;
constexpr uint16_t HID_NUM_COMMAND_LIST_LENGTH = 4;
constexpr uint16_t HID_NUM_OUTLET_BLOCK_LENGTH = 5;
constexpr uint16_t HID_NUM_ALARM_ENTRIES = 6;
constexpr uint16_t HID_NUM_MODEL = 7;
constexpr uint16_t HID_NUM_NOMINAL_OUTPUT_VOLTS = 8;
constexpr uint16_t HID_NUM_NOMINAL_FREQUENCY = 9;
constexpr uint16_t HID_NUM_VENDOR_KIND = 10;
constexpr uint16_t HID_NUM_NOMINAL_INPUT_VOLTS = 11;
constexpr uint16_t HID_NUM_WATTS_BY_50 = 12;
constexpr uint16_t HID_NUM_LOW_TRANSFER = 13;
constexpr uint16_t HID_NUM_HIGH_TRANSFER = 14;
constexpr uint16_t HID_NUM_ROW153 = 15;
constexpr uint16_t HID_NUM_ROW154 = 16;
constexpr uint16_t HID_NUM_OUTPUT_PHASES = 17;
constexpr uint16_t HID_NUM_OUTPUT_CONFIGURATION = 18;
constexpr uint16_t HID_NUM_ZERO = 19;

// Byte sources.
constexpr uint16_t HID_BYTES_COMMAND_LIST = 1;
constexpr uint16_t HID_BYTES_PRODUCT = 2;
constexpr uint16_t HID_BYTES_METER_MAP = 3;
constexpr uint16_t HID_BYTES_ALARM_MAP = 4;
constexpr uint16_t HID_BYTES_SERIAL = 5;
constexpr uint16_t HID_BYTES_NAME_TEXT = 6;
constexpr uint16_t HID_BYTES_LIMITS = 7;

// Converted sources.
constexpr uint16_t HID_CONV_BATTERY_TEST = 1;
constexpr uint16_t HID_CONV_BATTERY_STATE = 2;
constexpr uint16_t HID_CONV_SYSTEM_TEST = 3;
constexpr uint16_t HID_CONV_LOW_RUNTIME = 4;
constexpr uint16_t HID_CONV_BATTERY_COUNT = 5;
constexpr uint16_t HID_CONV_HORN = 6;

// When an entry of the supported-block list is offered.
enum class HidBlockCondition : uint8_t {
    Always,
    HasOutlets,
    Row,          // the item row resolves
    RowOrSecond,  // the item row or the second row resolves
};

struct HidBlockShape {
    uint8_t code;
    bool pollFirst;  // re-read the polled reports before answering
    bool control;    // a control command carried out by feature writes
    const HidTemplateItem* items;  // null: own builder, or a command
    uint16_t itemCount;
    HidBlockCondition condition;
    uint16_t row;
    uint16_t secondRow;
};

constexpr size_t kHidBlockShapeCount = 23;
extern const std::array<HidBlockShape, kHidBlockShapeCount> kHidBlockShapes;

}  // namespace comm
