/*
 * Builds the UPS information record's model, part number, serial number and identity text from the
 * decoded XCP blocks. BuildUpsIdentity fills the record, and BuildIdentityText writes the identity
 * line. That line is the rating, the model code and a bracketed list of firmware versions,
 * followed by the limits text. BuildFirmwareList merges the processors' versions and the
 * configuration pairs through AddFirmwareVersion, so that each distinct version appears once,
 * tagged with the letters of every source that reported it.
 */
#include "comm/drivers/ups_identity.h"

#include <algorithm>
#include <cstdio>

namespace comm {

namespace {

constexpr size_t kIdentityTextLimit = 80;  // the text and its NUL
constexpr size_t kLimitsTextRoom = 77;     // the limits text follows only below this length
constexpr size_t kConfigFirmwareLetter = 6;
constexpr size_t kFirstPairLetter = 2;

// snprintf truncates to 15 characters; the patterns used here format one unsigned number, which
// fits.
std::string format(const char* pattern, unsigned a) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, pattern, a);
    return buffer;
}

}  // namespace

// Numbers 1 to 6 index the table past its leading blank; any other number gives 0, which callers
// take as "no letter".
char FirmwareLetter(int number) {
    static constexpr char kLetters[] = " CIRNDF";
    return number >= 1 && number <= 6 ? kLetters[number] : 0;
}

void AddFirmwareVersion(std::vector<FirmwareVersionEntry>& list, bool valid, int letterNumber, uint8_t major,
                        uint8_t minor) {
    // Version 0.0 counts as not reported and is dropped.
    if (!valid || (major == 0 && minor == 0)) {
        return;
    }
    const char letter = FirmwareLetter(letterNumber);
    // A version already listed only gains the new letter, once, up to kFirmwareLettersMax letters;
    // nothing is added when the list is full.
    for (FirmwareVersionEntry& entry : list) {
        if (entry.major == major && entry.minor == minor) {
            if (letter != 0 && entry.letters.find(letter) == std::string::npos &&
                entry.letters.size() < kFirmwareLettersMax) {
                entry.letters.push_back(letter);
            }
            return;
        }
    }
    if (list.size() < kFirmwareEntriesMax) {
        FirmwareVersionEntry entry{major, minor, {}};
        if (letter != 0) {
            entry.letters.push_back(letter);
        }
        list.push_back(entry);
    }
}

std::vector<FirmwareVersionEntry> BuildFirmwareList(const XcpBlockValues& values) {
    std::vector<FirmwareVersionEntry> list;
    const XcpIdentity& id = values.identity;
    const size_t processors = std::min<size_t>(id.firmwareCount, kXcpFirmwareStored);
    for (size_t i = 0; i < processors; ++i) {
        // Processor i gets letter number i + 1; processors past the sixth get no letter.
        AddFirmwareVersion(list, true, static_cast<int>(i + 1), id.firmwareMajor[i], id.firmwareMinor[i]);
    }
    const auto& pairs = values.config.pairs;
    // Pair 0 takes letter 6, pair k from 1 on takes k + 1, so pair 1 gives 2 and pair 6 gives 7,
    // which yields no letter.
    AddFirmwareVersion(list, pairs[0].present, kConfigFirmwareLetter, pairs[0].high, pairs[0].low);
    for (size_t k = 1; k < pairs.size(); ++k) {
        AddFirmwareVersion(list, pairs[k].present, static_cast<int>(k - 1 + kFirstPairLetter), pairs[k].high,
                           pairs[k].low);
    }
    return list;
}

std::string BuildIdentityText(const XcpBlockValues& values) {
    std::string text;
    const XcpValue16& rating = values.config.ratingTenthsKva;
    if (rating.present) {
        // Tenths of kVA: 15 gives "1.5 ", 30 gives "3 ".
        text += format("%u", rating.value / 10u);
        if (rating.value % 10u != 0) {
            text += format(".%u", rating.value % 10u);
        }
        text += " ";
    }
    if (values.config.parsed && values.config.modelCode.present) {
        text += format("%u ", values.config.modelCode.value);
    }
    text += "(";
    for (const FirmwareVersionEntry& entry : BuildFirmwareList(values)) {
        if (entry.letters.empty()) {
            // The list stops at the first entry without letters, so later versions are left out.
            break;
        }
        if (entry.major != 0) {
            if (entry.letters.size() + text.size() + 6 < kIdentityTextLimit) {
                // Major and minor print in hex, e.g. letters "CI", major 0x12, minor 5 give
                // "CI12.05 ".
                text += entry.letters + format("%X", entry.major) + format(".%02X ", entry.minor);
            }
        } else if (entry.letters.size() + text.size() + 5 < kIdentityTextLimit) {
            text += entry.letters + format(".%02X ", entry.minor);
        }
    }
    // The text is never empty here, because "(" was appended.
    if (text.back() == ' ') {
        text.pop_back();
    }
    text += ")";
    if (text.size() < kLimitsTextRoom) {
        text += " " + values.limits.text;
    }
    // The identity field holds 79 characters and a NUL.
    return text.substr(0, kIdentityTextLimit - 1);
}

void BuildUpsIdentity(const XcpBlockValues& values, UpsInfoRecord& record) {
    if (!values.identity.identified) {
        return;
    }
    // A model the caller already filled is kept; otherwise 20 characters are written, and byte 21
    // ends the field.
    if (record.u8(UpsInfoRecord::kModelValid) == 0) {
        const std::string& model = values.identity.modelText;
        for (size_t i = 0; i < UpsInfoRecord::kModelChars; ++i) {
            record.setU8(UpsInfoRecord::kModel + i, i < model.size() ? static_cast<uint8_t>(model[i]) : 0);
        }
        record.setU8(UpsInfoRecord::kModel + UpsInfoRecord::kModelChars, 0);
        record.setU8(UpsInfoRecord::kModelValid, 1);
    }
    record.setText(UpsInfoRecord::kPart, UpsInfoRecord::kPartWidth, values.config.partNumber);
    record.setU8(UpsInfoRecord::kPartValid, 1);
    record.setText(UpsInfoRecord::kSerial, UpsInfoRecord::kSerialWidth, values.config.serialNumber);
    record.setU8(UpsInfoRecord::kSerialValid, 1);
    record.setText(UpsInfoRecord::kIdentity, UpsInfoRecord::kIdentityWidth, BuildIdentityText(values));
    record.setU8(UpsInfoRecord::kIdentityValid, 1);
}

}  // namespace comm
