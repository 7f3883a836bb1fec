/*
 * Lays out, as constant item arrays, how the HID-based transports build XCP block bytes, and lists
 * the block and command codes they answer. A template is a run of frames. A Header item opens each
 * frame with a placeholder length, number, byte, converted, row and filler items fill it, and a
 * LengthFix item after the checksum pad sets that frame's length. End closes the template.
 * kHidBlockShapes pairs each code with its template, or with none, and with the condition under
 * which the code is offered.
 */
#include "comm/hid/hid_block_templates.h"

namespace comm {

namespace {

// Placeholder length byte of a frame header until its length fix.
constexpr uint16_t kHeaderPlaceholder = 121;

// Only a block's last frame passes last, which puts 1 in value. The length field holds the
// placeholder until the frame's Fix item replaces it.
constexpr HidTemplateItem Header(uint8_t id, bool last = false) {
    return {HidTemplateKind::Header, kHeaderPlaceholder, id, last ? 1u : 0u};
}
// Source and Constant are both Number items. A Constant has param 0 so its value is emitted, which
// is why every HID_NUM_ source is non-zero.
constexpr HidTemplateItem Source(uint16_t length, uint16_t source) { return {HidTemplateKind::Number, length, source, 0}; }
constexpr HidTemplateItem Constant(uint16_t length, uint32_t value) { return {HidTemplateKind::Number, length, 0, value}; }
// Takes length bytes of a byte source. With kSourceLength the source's own length is used, as for
// the product text or the command list.
constexpr HidTemplateItem Bytes(uint16_t length, uint16_t source) { return {HidTemplateKind::Bytes, length, source, 0}; }
constexpr HidTemplateItem Pad(uint16_t length) { return {HidTemplateKind::Filler, length, 0, 0}; }
constexpr HidTemplateItem Converted(uint16_t length, uint16_t source) {
    return {HidTemplateKind::Converted, length, source, 0};
}
// The param here is an item row number, not a source.
constexpr HidTemplateItem RowValue(uint16_t length, uint16_t row) { return {HidTemplateKind::RowValue, length, row, 0}; }
// Fix and End carry no data of their own.
constexpr HidTemplateItem Fix() { return {HidTemplateKind::LengthFix, 0, 0, 0}; }
constexpr HidTemplateItem End() { return {HidTemplateKind::End, 0, 0, 0}; }

// A byte item of length 0 takes the length its source has.
constexpr uint16_t kSourceLength = 0;

// Identification: firmware, rating, phases, product text; the meter map; the
// alarm map and the sizes of the other blocks. The pad before each length
// fix holds the frame's checksum.
constexpr HidTemplateItem kIdentification[] = {
    Header(1), Constant(1, 1), Source(2, HID_NUM_FIRMWARE), Pad(1), Source(2, HID_NUM_VA_BY_50),
    Source(2, HID_NUM_OUTPUT_PHASES), Source(1, HID_NUM_PRODUCT_LENGTH), Bytes(kSourceLength, HID_BYTES_PRODUCT),
    Pad(1), Fix(),
    Header(1), Bytes(kSourceLength, HID_BYTES_METER_MAP), Pad(1), Fix(),
    Header(1, true), Bytes(kSourceLength, HID_BYTES_ALARM_MAP), Constant(2, 80), Pad(5), Constant(2, 3),
    Constant(1, 8), Source(2, HID_NUM_COMMAND_LIST_LENGTH), Source(2, HID_NUM_OUTLET_BLOCK_LENGTH),
    Source(2, HID_NUM_ALARM_ENTRIES), Pad(1), Fix(), End(),
};

// One frame whose fields after the header total 81 bytes (2+6+2+2+4+2+8+1+9+2+8+1+1+16+16+1). The
// name and serial take a fixed 16 bytes each, unlike the source-length byte items of the
// identification template.
constexpr HidTemplateItem kConfiguration[] = {
    Header(6, true), Source(2, HID_NUM_MODEL), Pad(6), Source(2, HID_NUM_NOMINAL_OUTPUT_VOLTS),
    Source(2, HID_NUM_NOMINAL_FREQUENCY), Pad(4), Constant(2, 0xFCFF), Pad(8), Converted(1, HID_CONV_BATTERY_COUNT),
    Pad(9), Source(2, HID_NUM_FIRMWARE), Pad(8), Source(1, HID_NUM_VENDOR_KIND), Source(1, HID_NUM_ZERO),
    Bytes(16, HID_BYTES_NAME_TEXT), Bytes(16, HID_BYTES_SERIAL), Pad(1), Fix(), End(),
};

// One frame of 23 bytes after the header. Its only input-driven bytes are the two converted
// battery values, and two pad bytes, not one, precede the length fix.
constexpr HidTemplateItem kBatteryTest[] = {
    Header(11, true), Converted(1, HID_CONV_BATTERY_TEST), Pad(18), Constant(1, 1),
    Converted(1, HID_CONV_BATTERY_STATE), Pad(2), Fix(), End(),
};

// Rows 153, 154 and 155 are taken as item rows directly. The frame ends with the limits bytes at
// their source length, so its size varies.
constexpr HidTemplateItem kLimits[] = {
    Header(12, true), Source(2, HID_NUM_NOMINAL_INPUT_VOLTS), Source(2, HID_NUM_NOMINAL_FREQUENCY),
    Source(2, HID_NUM_WATTS_BY_50), Constant(2, 0x4430), Pad(2), RowValue(2, 153), RowValue(2, 154), Pad(2),
    Converted(1, HID_CONV_LOW_RUNTIME), Converted(1, HID_CONV_HORN), Source(2, HID_NUM_LOW_TRANSFER),
    Source(2, HID_NUM_HIGH_TRANSFER), Pad(2), RowValue(1, 155), Pad(6), Bytes(kSourceLength, HID_BYTES_LIMITS),
    Pad(1), Fix(), End(),
};

// Five one-byte items: two constants, the converted system-test result, another constant and the
// pad.
constexpr HidTemplateItem kTestResults[] = {
    Header(15, true), Constant(1, 1), Constant(1, 2), Converted(1, HID_CONV_SYSTEM_TEST), Constant(1, 1), Pad(1),
    Fix(), End(),
};

// The command-list bytes as they stand, at their own length.
constexpr HidTemplateItem kCommandList[] = {
    Header(16, true), Bytes(kSourceLength, HID_BYTES_COMMAND_LIST), Pad(1), Fix(), End(),
};

// A two-byte output configuration followed by two pad bytes.
constexpr HidTemplateItem kOutputConfiguration[] = {
    Header(19, true), Source(2, HID_NUM_OUTPUT_CONFIGURATION), Pad(2), Fix(), End(),
};

// Gives an array's element count at compile time, narrowed to uint16_t to fit itemCount.
template <size_t N>
constexpr uint16_t countOf(const HidTemplateItem (&)[N]) {
    return static_cast<uint16_t>(N);
}

// These pin the item counts, so adding or removing an item in one of these five templates fails
// the build until the expected number changes. The command-list and output-configuration templates
// are not checked.
static_assert(countOf(kIdentification) == 26, "identification template");
static_assert(countOf(kConfiguration) == 19, "configuration template");
static_assert(countOf(kBatteryTest) == 8, "battery-test template");
static_assert(countOf(kLimits) == 20, "limits template");
static_assert(countOf(kTestResults) == 8, "test-results template");

// A data block with no rows and condition Always. Blocks given no items, such as '3', '4' and '5',
// rely on their own builder.
constexpr HidBlockShape Block(uint8_t code, bool pollFirst, const HidTemplateItem* items = nullptr,
                             uint16_t count = 0) {
    return {code, pollFirst, false, items, count, HidBlockCondition::Always, 0, 0};
}
// A control command never has a template. It is offered Always unless a row condition is given,
// and then row and secondRow name the item rows checked.
constexpr HidBlockShape Command(uint8_t code, bool pollFirst, HidBlockCondition condition = HidBlockCondition::Always,
                               uint16_t row = 0, uint16_t secondRow = 0) {
    return {code, pollFirst, true, nullptr, 0, condition, row, secondRow};
}

}  // namespace

// There are 23 entries: ten data blocks, the outlet block 'A' offered only under HasOutlets, eight
// commands from 0x88 to 0x97, the identification command 0xA0, and 0x9A, 0xB1 and 0xCF. std::array
// accepts fewer initializers and zero-fills the rest, so removing an entry needs
// kHidBlockShapeCount lowered too. 0x8A is offered when row 175 or row 176 resolves. pollFirst is
// false only for 0x40, 'C', 0xA0 and 0xCF.
const std::array<HidBlockShape, kHidBlockShapeCount> kHidBlockShapes = {{
    Block('1', true, kIdentification, countOf(kIdentification)),
    Block('3', true),
    Block('4', true),
    Block('5', true),
    Block('6', true, kConfiguration, countOf(kConfiguration)),
    Block(';', true, kBatteryTest, countOf(kBatteryTest)),
    Block('<', true, kLimits, countOf(kLimits)),
    Block('?', true, kTestResults, countOf(kTestResults)),
    Block(0x40, false, kCommandList, countOf(kCommandList)),
    Block('C', false, kOutputConfiguration, countOf(kOutputConfiguration)),
    {'A', true, false, nullptr, 0, HidBlockCondition::HasOutlets, 0, 0},
    Command(0x88, true, HidBlockCondition::Row, 117),
    Command(0x89, true, HidBlockCondition::Row, 176),
    Command(0x8A, true, HidBlockCondition::RowOrSecond, 175, 176),
    Command(0x8B, true, HidBlockCondition::Row, 175),
    Command(0x91, true, HidBlockCondition::Row, 176),
    Command(0x93, true, HidBlockCondition::Row, 175),
    Command(0x95, true),
    Command(0x97, true),
    // The identification command; a write answers it as block '1'.
    {0xA0, false, false, nullptr, 0, HidBlockCondition::Always, 0, 0},
    Command(0x9A, true, HidBlockCondition::Row, 174),
    Command(0xB1, true, HidBlockCondition::Row, 148),
    Command(0xCF, false),
}};

}  // namespace comm
