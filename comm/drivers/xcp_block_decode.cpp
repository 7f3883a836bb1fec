/*
 * Decodes the XCP identification, configuration and limits blocks into one shared XcpBlockValues,
 * then derives nominal meter slots, command support, alarm mapping and meter values from it.
 * Parsing is order-bound: ParseXcpIdBlock clears identity, config and limits, and the
 * configuration parser only takes the model code when the identification block left a non-zero
 * word after its alarm map, so the identification block must be parsed before the other two. The
 * configuration and limits parsers never clear their struct and only overwrite the fields their
 * block holds whole; ReadBlock* and BlockCursor bound every read. DeriveNominalValues reads all
 * three parts, preferring limits values over configuration values, then computed fallbacks.
 */
#include "comm/drivers/xcp_block_decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace comm {

namespace {

// A read cursor over one block; every read checks the length first.
class BlockCursor {
public:
    // A null block is treated as empty, so every later read fails instead of dereferencing it.
    BlockCursor(const uint8_t* data, size_t length) : data_(data), length_(data != nullptr ? length : 0) {}

    bool u8(uint8_t& out) {
        // pos_ never exceeds length_, so the comparisons in this class cannot wrap.
        if (pos_ + 1 > length_) {
            return false;
        }
        out = data_[pos_++];
        return true;
    }
    bool u16(uint16_t& out) {
        // ReadBlockU16 leaves out untouched on failure and the cursor stays put, so a failed read
        // consumes nothing.
        if (!ReadBlockU16(data_, length_, pos_, out)) {
            return false;
        }
        pos_ += 2;
        return true;
    }
    // The next count bytes, or null when the block holds fewer.
    const uint8_t* take(size_t count) {
        // Written as count > length_ - pos_ rather than pos_ + count > length_ so a huge count
        // from a length byte cannot overflow the sum.
        if (count > length_ - pos_) {
            return nullptr;
        }
        const uint8_t* at = data_ + pos_;
        pos_ += count;
        return at;
    }
    size_t remaining() const { return length_ - pos_; }

private:
    const uint8_t* data_;
    size_t length_;
    size_t pos_ = 0;
};

// Takes a 16-bit value when the block holds it (and, with nonZero, when it
// is not 0); a value once present stays present.
void take16(const uint8_t* data, size_t length, size_t offset, XcpValue16& field, bool nonZero) {
    // With nonZero a 0 leaves the field as it was, present or not; a block too short for the
    // offset also leaves it unchanged.
    uint16_t v = 0;
    if (ReadBlockU16(data, length, offset, v) && (!nonZero || v != 0)) {
        field.value = v;
        field.present = true;
    }
}

// A 16-bit field of a block: its offset, where it goes, and whether a 0
// counts as absent.
template <class Values>
struct Field16 {
    // Byte offset of the 16-bit value within the block.
    size_t offset;
    XcpValue16 Values::*member;
    bool nonZero;
};

// Applies take16 to each entry through its member pointer, so a parser's field list is a table of
// offset, target and zero rule.
template <class Values, size_t N>
void takeFields(const uint8_t* data, size_t length, const Field16<Values> (&fields)[N], Values& values) {
    for (const Field16<Values>& f : fields) {
        take16(data, length, f.offset, values.*f.member, f.nonZero);
    }
}

void takeByte(const uint8_t* data, size_t length, size_t offset, XcpValue16& field) {
    // A single byte stored as a 16-bit value; present only when the block reaches the offset.
    if (offset < length) {
        field.value = data[offset];
        field.present = true;
    }
}

// A NUL-terminated text of at most width bytes at offset, as far as the
// block holds it.
void takeText(const uint8_t* data, size_t length, size_t offset, size_t width, std::string& out) {
    // Clears the old text only when the block reaches the offset, so a shorter block keeps the
    // earlier text. Stops at the first NUL, the block end or width bytes.
    if (offset >= length) {
        return;
    }
    out.clear();
    for (size_t i = offset; i < length && i < offset + width && data[i] != 0; ++i) {
        out.push_back(static_cast<char>(data[i]));
    }
}

constexpr double kTenPercent = 0.1;

// Sets slot n from a block value x 100, or marks it invalid.
void putHundredths(UpsMeterRecord& record, size_t n, const XcpValue16& field) {
    if (field.present) {
        // Block values are whole units; slots hold hundredths, so 230 becomes 23000.
        record.set(n, static_cast<uint32_t>(field.value) * 100u);
    } else {
        record.put(n, 0, 0);
    }
}

void copySlot(UpsMeterRecord& to, size_t toSlot, const UpsMeterRecord& from, size_t fromSlot) {
    // Copies both validity and value, so an invalid source slot makes the target invalid too.
    to.put(toSlot, from.validity(fromSlot), from.value(fromSlot));
}

// The value minus or plus ten percent of it, in double precision, truncated.
uint32_t withTenPercent(uint32_t value, bool plus) {
    // Example: 23000 gives 20700 with minus and 25300 with plus; fractions are dropped by the
    // int64 cast.
    const double v = static_cast<double>(value);
    const double r = plus ? v + v * kTenPercent : v - v * kTenPercent;
    return static_cast<uint32_t>(static_cast<int64_t>(r));
}

uint32_t truncatedToU32(double value) {
    // NaN, infinities and values outside the int64 range give 0, keeping the int64 conversion
    // defined; the result is then cut to 32 bits.
    if (!std::isfinite(value)) {
        return 0;
    }
    constexpr double kLow = static_cast<double>(std::numeric_limits<int64_t>::min());
    constexpr double kHigh = static_cast<double>(std::numeric_limits<int64_t>::max());
    if (value <= kLow || value >= kHigh) {
        return 0;
    }
    return static_cast<uint32_t>(static_cast<int64_t>(value));
}

std::array<uint8_t, kXcpMappedAlarms> buildXcpAlarmMap() {
    // Expands the ranges into a flat table indexed by XCP alarm number; numbers listed nowhere
    // stay 0, which XcpAlarmMapTable turns into the general alarm.
    std::array<uint8_t, kXcpMappedAlarms> map{};
    struct Range {
        uint8_t first;
        uint8_t last;
        uint8_t alarm;
    };
    static constexpr Range kRanges[] = {
        {0, 0, 20},     {1, 1, 22},     {6, 6, 31},     {7, 7, 70},     {9, 9, 65},     {10, 10, 66},
        {12, 12, 35},   {20, 20, 29},   {21, 21, 37},   {24, 24, 21},   {25, 25, 25},   {26, 26, 51},
        {27, 27, 52},   {28, 28, 11},   {29, 29, 34},   {30, 30, 46},   {31, 31, 39},   {32, 32, 9},
        {33, 33, 12},   {34, 34, 53},   {41, 41, 71},   {48, 48, 39},   {50, 50, 54},   {55, 55, 55},
        {56, 56, 4},    {57, 57, 2},    {58, 58, 67},   {59, 59, 2},    {60, 60, 13},   {63, 63, 72},
        {67, 67, 2},    {68, 68, 56},   {69, 69, 15},   {73, 73, 15},   {79, 81, 39},   {85, 85, 69},
        {90, 90, 45},   {92, 92, 23},   {94, 94, 5},    {99, 99, 20},   {100, 100, 22}, {105, 105, 73},
        {106, 106, 27}, {108, 108, 74}, {109, 109, 12}, {111, 111, 21}, {119, 119, 49}, {126, 126, 10},
        {132, 132, 75}, {143, 143, 5},  {149, 149, 14}, {151, 151, 68}, {159, 167, 25}, {168, 168, 77},
        {169, 169, 5},  {170, 170, 30}, {174, 174, 4},  {178, 178, 57}, {191, 191, 58}, {192, 192, 59},
        {193, 193, 60}, {194, 194, 18}, {199, 199, 6},  {200, 200, 15}, {201, 201, 61}, {203, 203, 15},
        {204, 205, 62}, {206, 206, 63}, {207, 207, 64}, {219, 219, 76},
    };
    for (const Range& r : kRanges) {
        // unsigned counter, so a range ending at 255 cannot wrap the loop; single entries have
        // first equal to last.
        for (unsigned i = r.first; i <= r.last; ++i) {
            map[i] = r.alarm;
        }
    }
    return map;
}

}  // namespace

bool ReadBlockU16(const uint8_t* data, size_t length, size_t offset, uint16_t& out) {
    // offset > length is checked first so length - offset cannot underflow; out is written only on
    // success.
    if (data == nullptr || offset > length || length - offset < 2) {
        return false;
    }
    out = detail::loadU16(data + offset);
    return true;
}

bool ReadBlockU32(const uint8_t* data, size_t length, size_t offset, uint32_t& out) {
    if (data == nullptr || offset > length || length - offset < 4) {
        return false;
    }
    out = detail::loadU32(data + offset);
    return true;
}

bool ReadBlockFloat(const uint8_t* data, size_t length, size_t offset, float& out) {
    uint32_t bits = 0;
    if (!ReadBlockU32(data, length, offset, bits)) {
        return false;
    }
    static_assert(sizeof(float) == sizeof(uint32_t));
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

const XcpCommandTable& XcpDefaultCommandTable() {
    // Each row is a command byte and its starting flags; XcpBlockValues copies this table when it
    // is built.
    static const XcpCommandTable kTable{{
        {'1', 0x0C}, {'3', 0x00}, {'4', 0x0C}, {'5', 0x0C}, {'6', 0x0C}, {';', 0x0C}, {'<', 0x00},
        {'?', 0x00}, {0x40, 0x0C}, {'A', 0x0C}, {'B', 0x0C}, {'C', 0x00}, {'D', 0x00}, {0x89, 0x0F},
        {0x8A, 0x0F}, {0x8B, 0x0F}, {0x91, 0x0F}, {0x93, 0x0F}, {0x95, 0x01}, {0x97, 0x03}, {0x98, 0x0F},
        {0xA0, 0x0D}, {0xA1, 0x0D}, {0xB1, 0x0F}, {0xB2, 0x03}, {0xCE, 0x02},
    }};
    return kTable;
}

uint16_t XcpModelCode(const XcpBlockValues& values) {
    // 0 when the configuration block was not parsed or gave no model code, so callers cannot tell
    // these cases from a model code of 0.
    return values.config.parsed && values.config.modelCode.present ? values.config.modelCode.value : 0;
}

bool IsOnDelayModel(const XcpBlockValues& values) {
    constexpr uint16_t kFirst = 520;
    constexpr uint16_t kLast = 526;
    constexpr uint16_t kOther = 571;
    const uint16_t model = XcpModelCode(values);
    // Example: model code 523 or 571 with the identification block read gives true; without a
    // parsed configuration block the model code is 0 and the answer is false.
    return values.identity.identified && ((model >= kFirst && model <= kLast) || model == kOther);
}

void ClearXcpIdentity(XcpBlockValues& values) {
    // Limits and configuration are cleared with the identity because both depend on which UPS
    // answered.
    values.identity = XcpIdentity{};
    values.config = XcpConfigValues{};
    values.limits = XcpLimitsValues{};
}

bool ParseXcpIdBlock(XcpBlockValues& values, const uint8_t* data, size_t length) {
    ClearXcpIdentity(values);
    XcpIdentity& id = values.identity;
    BlockCursor cursor(data, length);

    // A block too short for any field returns false; the values are already cleared by then.
    if (!cursor.u8(id.firmwareCount)) {
        return false;
    }
    // The count may exceed what is kept: the versions beyond are skipped.
    for (size_t i = 0; i < id.firmwareCount; ++i) {
        const uint8_t* version = cursor.take(2);
        if (version == nullptr) {
            return false;
        }
        // Every version still consumes its two bytes, so the cursor stays aligned with the fields
        // after the list.
        if (i < kXcpFirmwareStored) {
            // A 16-bit word, low byte first: the minor part, then the major.
            id.firmwareMinor[i] = version[0];
            id.firmwareMajor[i] = version[1];
        }
    }

    uint8_t ratingByte = 0;
    if (!cursor.u8(ratingByte)) {
        return false;
    }
    // A non-zero byte gives kVA (3 gives 3000 VA); a 0 byte means a 16-bit count of 50 VA units
    // follows (30 gives 1500 VA).
    if (ratingByte != 0) {
        constexpr uint32_t kVaPerKva = 1000;
        id.rating = ratingByte * kVaPerKva;
    } else {
        uint16_t rating50 = 0;
        if (!cursor.u16(rating50)) {
            return false;
        }
        constexpr uint32_t kVaPerUnit = 50;
        id.rating = rating50 * kVaPerUnit;
    }
    id.ratingPresent = true;

    if (!cursor.u8(id.phaseCount) || !cursor.u8(id.phaseByte2)) {
        return false;
    }

    uint8_t modelLength = 0;
    const uint8_t* model = nullptr;
    // The assignment inside the condition only runs when the length byte was read; take fails when
    // fewer bytes remain.
    if (!cursor.u8(modelLength) || (model = cursor.take(modelLength)) == nullptr) {
        return false;
    }
    // The whole modelLength was consumed above, but the text stops at kXcpIdModelMax characters or
    // the first NUL.
    for (size_t i = 0; i < modelLength && i < kXcpIdModelMax && model[i] != 0; ++i) {
        id.modelText.push_back(static_cast<char>(model[i]));
    }

    uint8_t meterMapLength = 0;
    const uint8_t* meterMap = nullptr;
    if (!cursor.u8(meterMapLength) || (meterMap = cursor.take(meterMapLength)) == nullptr) {
        return false;
    }
    // Kept at full length; DecodeXcpMeters uses at most kXcpDecodedMeters of its entries.
    id.meterMap.assign(meterMap, meterMap + meterMapLength);

    uint8_t alarmMapLength = 0;
    if (!cursor.u8(alarmMapLength)) {
        return false;
    }
    // Set before the alarm map is read, so a block that ends inside the map still counts as
    // identified.
    id.identified = true;
    // A map cut short keeps the bytes the block holds.
    const size_t alarmBytes = std::min<size_t>(alarmMapLength, cursor.remaining());
    const uint8_t* alarmMap = cursor.take(alarmBytes);
    id.alarmMap.assign(alarmMap, alarmMap + alarmBytes);
    // Returning here leaves valueAfterAlarmMap at 0, which stops the configuration parser from
    // taking a model code.
    if (alarmBytes < alarmMapLength) {
        return true;
    }

    // The rest (a skip list, six words and a byte) serves neither driver.
    cursor.u16(id.valueAfterAlarmMap);
    return true;
}

void ParseXcpConfigBlock(XcpBlockValues& values, const uint8_t* data, size_t length) {
    if (data == nullptr) {
        return;
    }
    XcpConfigValues& c = values.config;
    // Needs the identification block parsed first; with valueAfterAlarmMap 0, modelCode and parsed
    // keep their old state.
    if (length >= 2 && values.identity.valueAfterAlarmMap != 0) {
        take16(data, length, 0, c.modelCode, false);
        c.parsed = true;
    }
    // A 0 in the first four counts as absent.
    static constexpr Field16<XcpConfigValues> kFields[] = {
        {2, &XcpConfigValues::ratingTenthsKva, true},     {4, &XcpConfigValues::offset4, true},
        {6, &XcpConfigValues::frequencyTolerance, true},  {8, &XcpConfigValues::nominalVoltage, true},
        {10, &XcpConfigValues::nominalFrequency, false}, {14, &XcpConfigValues::offset14, false},
    };
    takeFields(data, length, kFields, c);
    constexpr size_t kTopologyByte = 16;
    // Only bit 0 of byte 16 is kept.
    if (length > kTopologyByte) {
        c.byte16Present = true;
        c.byte16Bit0 = (data[kTopologyByte] & 0x01) != 0;
    }
    constexpr size_t kFirstPair = 36;
    for (size_t k = 0; k < c.pairs.size(); ++k) {
        const size_t offset = kFirstPair + 2 * k;
        // Each pair needs both of its bytes in the block; a pair cut off by the block end keeps
        // its earlier value.
        if (offset + 2 <= length) {
            c.pairs[k] = XcpBytePair{data[offset], data[offset + 1], true};
        }
    }
    constexpr size_t kPartNumber = 48;
    constexpr size_t kSerialNumber = 64;
    takeText(data, length, kPartNumber, kXcpConfigTextWidth, c.partNumber);
    takeText(data, length, kSerialNumber, kXcpConfigTextWidth, c.serialNumber);
}

void ParseXcpLimitsBlock(XcpBlockValues& values, const uint8_t* data, size_t length) {
    if (data == nullptr) {
        return;
    }
    XcpLimitsValues& l = values.limits;
    // Each is present when not 0.
    static constexpr Field16<XcpLimitsValues> kFields[] = {
        {0, &XcpLimitsValues::nominalInputVoltage, true}, {2, &XcpLimitsValues::nominalFrequency, true},
        {4, &XcpLimitsValues::ratedPower50W, true},       {8, &XcpLimitsValues::frequencyTolerance, true},
        {10, &XcpLimitsValues::outputLow, true},          {12, &XcpLimitsValues::outputHigh, true},
        {14, &XcpLimitsValues::offset14, true},           {18, &XcpLimitsValues::lowTransfer, true},
        {20, &XcpLimitsValues::highTransfer, true},       {22, &XcpLimitsValues::offset22, true},
    };
    takeFields(data, length, kFields, l);
    constexpr size_t kTextStart = 6;
    constexpr size_t kTextEnd = 8;
    // Bytes 6 and 7 sit between the 16-bit fields at offsets 4 and 8; blanks and NULs are dropped,
    // so "5 " gives "5".
    if (kTextStart < length) {
        l.text.clear();
        for (size_t i = kTextStart; i < kTextEnd && i < length; ++i) {
            if (data[i] != ' ' && data[i] != 0) {
                l.text.push_back(static_cast<char>(data[i]));
            }
        }
    }
    takeByte(data, length, 16, l.byte16);
    takeByte(data, length, 17, l.hornSetting);
    takeByte(data, length, 24, l.byte24);
    takeByte(data, length, 25, l.byte25);
    takeByte(data, length, 26, l.byte26);
    for (size_t i = 0; i < l.bytes27.size(); ++i) {
        // Bytes past the block end keep their earlier values.
        if (27 + i < length) {
            l.bytes27[i] = data[27 + i];
        }
    }
}

void DeriveNominalValues(const XcpBlockValues& values, UpsMeterRecord& input, UpsMeterRecord& output) {
    const XcpConfigValues& c = values.config;
    const XcpLimitsValues& l = values.limits;
    const XcpIdentity& id = values.identity;

    // Input nominal voltage and its limits.
    putHundredths(input, 0, l.nominalInputVoltage.present ? l.nominalInputVoltage : c.nominalVoltage);
    if (l.highTransfer.present) {
        putHundredths(input, 1, l.highTransfer);
    } else {
        // Without a transfer limit, slot 1 is 120 percent and slot 2 80 percent of slot 0: 23000
        // gives 27600 and 18400, with slot 0's validity.
        input.put(1, input.validity(0), input.valid(0) ? input.value(0) * 6 / 5 : 0);
    }
    if (l.lowTransfer.present) {
        putHundredths(input, 2, l.lowTransfer);
    } else {
        input.put(2, input.validity(0), input.valid(0) ? input.value(0) * 4 / 5 : 0);
    }

    // Rated current, rated power, frequency window.
    if (id.ratingPresent && c.nominalVoltage.present) {
        // Amps in hundredths from VA: 1500 VA at 230 V gives 1500 * 100 / 230 = 652. The 64-bit
        // product cannot overflow, and nominalVoltage is present only when non-zero, so the
        // divisor is never 0.
        const uint32_t amps = static_cast<uint32_t>(static_cast<uint64_t>(id.rating) * 100u / c.nominalVoltage.value);
        input.set(9, amps);
        input.set(10, amps);
    } else {
        input.put(9, 0, 0);
        input.put(10, 0, 0);
    }
    if (id.ratingPresent) {
        // 1500 VA gives 150.
        input.set(19, id.rating / 10);
    }
    if (l.nominalFrequency.present && c.frequencyTolerance.present) {
        // The tolerance is added in the block's own units to the nominal in hundredths: 50 Hz
        // becomes 5000 before the tolerance is applied.
        const uint32_t nominal = static_cast<uint32_t>(l.nominalFrequency.value) * 100u;
        input.set(25, nominal + c.frequencyTolerance.value);
        input.set(26, nominal - c.frequencyTolerance.value);
    }

    // Output nominal voltage and its limits.
    if (c.nominalVoltage.present) {
        putHundredths(output, 0, c.nominalVoltage);
    } else {
        copySlot(output, 0, input, 0);
    }
    // Decides whether the output limits below fall back to plus or minus ten percent of slot 0 or
    // become invalid.
    const bool outputNominal = output.valid(0);
    if (l.outputLow.present) {
        putHundredths(output, 35, l.outputLow);
    } else {
        output.put(35, outputNominal ? 1 : 0, outputNominal ? withTenPercent(output.value(0), false) : 0);
    }
    if (l.outputHigh.present) {
        putHundredths(output, 34, l.outputHigh);
    } else {
        output.put(34, outputNominal ? 1 : 0, outputNominal ? withTenPercent(output.value(0), true) : 0);
    }
    if (c.nominalVoltage.present) {
        // Slots 1 and 2 come from slot 0, already in hundredths: 23000 gives 25300 and 20700.
        output.set(1, output.value(0) * 11 / 10);
        output.set(2, output.value(0) * 9 / 10);
    } else {
        copySlot(output, 1, input, 1);
        copySlot(output, 2, input, 2);
    }
    copySlot(output, 9, input, 9);
    copySlot(output, 10, input, 9);
    if (id.ratingPresent) {
        output.set(22, id.rating / 10);
    }

    // Output frequency window.
    if (c.nominalFrequency.present) {
        const uint32_t nominal = static_cast<uint32_t>(c.nominalFrequency.value) * 100u;
        uint32_t high = 0;
        uint32_t low = 0;
        if (l.frequencyTolerance.present) {
            high = nominal + l.frequencyTolerance.value;
            low = nominal - l.frequencyTolerance.value;
        } else if (c.frequencyTolerance.present) {
            high = nominal + c.frequencyTolerance.value;
            low = nominal - c.frequencyTolerance.value;
        } else {
            high = static_cast<uint32_t>(c.nominalFrequency.value) * 103u;
            low = static_cast<uint32_t>(c.nominalFrequency.value) * 97u;
        }
        output.set(26, high);
        output.set(27, low);
    }
}

const XcpCommandRow* XcpCommandLookup(const XcpBlockValues& values, uint8_t command) {
    // The first row with the command decides; a row whose supported bit is clear gives null.
    for (const XcpCommandRow& row : values.commandTable) {
        if (row.command == command) {
            return (row.flags & kXcpCommandSupported) != 0 ? &row : nullptr;
        }
    }
    return nullptr;
}

void ApplyXcpCommandList(XcpBlockValues& values, const uint8_t* data, size_t length) {
    for (XcpCommandRow& row : values.commandTable) {
        bool listed = false;
        // Each row is searched for anywhere in the data; null or empty data clears the supported
        // bit on every row. Other flag bits are kept.
        for (size_t i = 0; data != nullptr && i < length && !listed; ++i) {
            listed = data[i] == row.command;
        }
        row.flags = static_cast<uint8_t>(listed ? row.flags | kXcpCommandSupported : row.flags & ~kXcpCommandSupported);
    }
}

void ResetXcpCommandTable(XcpBlockValues& values) {
    for (XcpCommandRow& row : values.commandTable) {
        // The supported bit becomes a copy of the assumed bit; other flag bits are kept.
        const bool assumed = (row.flags & kXcpCommandAssumed) != 0;
        row.flags = static_cast<uint8_t>(assumed ? row.flags | kXcpCommandSupported : row.flags & ~kXcpCommandSupported);
    }
}

uint8_t XcpAlarmMapTable(size_t xcpAlarm) {
    // Built once on first use; later calls only index it.
    static const std::array<uint8_t, kXcpMappedAlarms> kMap = buildXcpAlarmMap();
    constexpr uint8_t kGeneralAlarm = 1;
    // Numbers past the table and numbers with no mapping both give the general alarm 1.
    if (xcpAlarm >= kXcpMappedAlarms || kMap[xcpAlarm] == 0) {
        return kGeneralAlarm;
    }
    return kMap[xcpAlarm];
}

uint8_t AlarmBitSeverity(size_t bit) {
    switch (bit) {
        case 2:
        case 3:
        case 7:
        case 11:
        case 19:
        case 26:
        case 27: return 2;
        default: return 1;
    }
}

XcpMeter DecodeXcpMeterField(uint8_t format, uint32_t raw) {
    constexpr uint8_t kSkipped1 = 0xE0;
    constexpr uint8_t kSkipped2 = 0xE1;
    constexpr uint8_t kCount = 0xE2;
    constexpr uint8_t kScaledFirst = 0xF0;
    const int64_t integer = static_cast<int32_t>(raw);
    // Formats 0, 0xE0 and 0xE1 give an invalid meter; DecodeXcpMeters still consumes a field for
    // the last two.
    if (format == kSkipped1 || format == kSkipped2 || format == 0) {
        return XcpMeter{};
    }
    if (format == kCount) {
        // The raw value is read as a signed 32-bit integer; 7 gives 700.
        return XcpMeter{1, static_cast<uint32_t>(integer * 100)};
    }
    if (format >= kScaledFirst) {
        int64_t v = integer * 100;
        // The low nibble counts decimal places: format 0xF2 with raw 12345 gives 1234500, divided
        // by 10 twice, 12345 (123.45).
        for (int n = format & 0x0F; n > 0; --n) {
            v /= 10;  // truncates toward zero
        }
        return XcpMeter{1, static_cast<uint32_t>(v)};
    }
    // Every other format is the raw bits read as a float, rounded to hundredths: 229.7 gives
    // 22970.5, truncated to 22970.
    float f = 0;
    static_assert(sizeof f == sizeof raw);
    std::memcpy(&f, &raw, sizeof f);
    return XcpMeter{1, truncatedToU32(static_cast<double>(f) * 100.0 + 0.5)};
}

void DecodeXcpMeters(const std::vector<uint8_t>& meterMap, const uint8_t* data, size_t length, XcpMeters& out) {
    // Every meter starts invalid, so meters past the map or past the block's end are reported
    // invalid.
    out.fill(XcpMeter{});
    size_t offset = 0;
    for (size_t i = 0; i < meterMap.size() && i < kXcpDecodedMeters; ++i) {
        const uint8_t format = meterMap[i];
        // Only format 0 skips without reading; meter i always lands in out[i] whatever fields came
        // before it.
        if (format == 0) {
            continue;  // absent: takes no field
        }
        uint32_t raw = 0;
        if (!ReadBlockU32(data, length, offset, raw)) {
            return;  // the block ends: the rest stay invalid
        }
        offset += 4;
        out[i] = DecodeXcpMeterField(format, raw);
    }
}

uint8_t CombineTestResult(uint8_t code, uint8_t result) {
    constexpr uint8_t kNoCode = 0;
    constexpr uint8_t kAborted = 3;
    constexpr uint8_t kFailed = 4;
    constexpr uint8_t kUnknown = 255;
    constexpr uint8_t kFirstUnknownResult = 6;
    // Examples: code 0 with result 5 gives 5; code 1 with result 2 gives 1; code 1 with result 7
    // gives 255; code 3, 4 or 255 stays whatever the result.
    if (code == kNoCode) {
        return result;
    }
    if (code == kAborted || code == kFailed || code == kUnknown) {
        return code;
    }
    // Results 0 and 2 leave a code already set unchanged.
    if (result == 0 || result == 2) {
        return code;
    }
    if (result >= kFirstUnknownResult) {
        return kUnknown;
    }
    return result;
}

}  // namespace comm
