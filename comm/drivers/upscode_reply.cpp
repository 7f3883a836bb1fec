/*
 * Builds UPScode II command text and binary frames, and checks and decodes what the UPS sends
 * back. Commands come from a table indexed by the upscode_row numbers. Each entry names the
 * command's four letters and how its parameter line is laid out. Replies are first cut into lines
 * by UpsCodeReplyLines and then handed to the list, pair, identity or value parsers. Alarm codes
 * and meter names are found by a linear search of fixed tables, and binary frames share one
 * checksum routine for building and checking.
 */
#include "comm/drivers/upscode_reply.h"

#include <cstdio>
#include <cstring>

namespace comm {

namespace {

constexpr char kCr = '\r';
constexpr size_t kCommandLetters = 4;
constexpr size_t kPowerCodeLength = 10;
constexpr size_t kMeterNameLength = 5;
constexpr size_t kMeterValueLength = 7;
constexpr size_t kStatusNameLength = 4;
constexpr size_t kStatusValueLength = 2;

// How a row's parameter line is made.
enum class Params { None, Zero, Number, Code, SegmentMinutes, SegmentTime, ParameterValue, Parameter, Binary };

struct CommandRow {
    const char* name;
    Params params;
};
// Entries must stay in the order of the upscode_row constants, since a row number indexes this
// table directly; UPLC and UPPM appear on several rows that differ only in their parameter line.
const CommandRow kCommandTable[upscode_row::kCount] = {
    {"UPCL", Params::None},           {"UPBT", Params::Number},
    {"UPCD", Params::Number},         {"UPDS", Params::None},
    {"UPDV", Params::None},           {"UPEA", Params::None},
    {"UPIS", Params::None},           {"UPPC", Params::Code},
    {"UPPD", Params::Code},           {"UPPF", Params::Code},
    {"UPPN", Params::Zero},           {"UPPU", Params::None},
    {"UPSD", Params::Number},         {"UPSN", Params::Zero},
    {"UPTP", Params::None},           {"UPLR", Params::SegmentMinutes},
    {"UPLC", Params::SegmentTime},    {"UPLC", Params::Zero},
    {"UPPM", Params::ParameterValue}, {"UPPM", Params::Zero},
    {"UPPM", Params::Parameter},      {"UP??", Params::Binary},
};

// A number with at least width digits.
std::string digits(unsigned value, int width) {
    char text[16];
    // The format pads with zeros to width but never truncates: digits(7, 3) gives "007",
    // digits(1234, 3) gives "1234"; 16 bytes are ample for the 16-bit arguments passed in.
    std::snprintf(text, sizeof text, "%0*u", width, value);
    return text;
}

// code holds two letters plus the terminator, so compare can read it as a C string.
struct AlarmCode {
    char code[3];
    uint8_t alarm;
};
// Searched in this order; the first code that matches wins.
const AlarmCode kAlarmTable[] = {
    {"AC", 32}, {"BA", 6},  {"BC", 7},  {"BD", 8},  {"BF", 9},  {"BL", 10}, {"BO", 11}, {"BP", 12},
    {"BR", 13}, {"BY", 14}, {"CE", 33}, {"CT", 15}, {"DO", 11}, {"DU", 34}, {"EP", 35}, {"FH", 16},
    {"FT", 36}, {"FL", 17}, {"GF", 18}, {"HT", 37}, {"IB", 38}, {"IF", 19}, {"IM", 39}, {"IO", 20},
    {"IP", 40}, {"IT", 21}, {"IU", 22}, {"IV", 23}, {"NF", 41}, {"OF", 24}, {"OL", 25}, {"OV", 42},
    {"OW", 43}, {"PB", 44}, {"PE", 45}, {"RE", 26}, {"RF", 27}, {"RM", 46}, {"RT", 28}, {"SM", 47},
    {"ST", 29}, {"TT", 48}, {"UD", 30}, {"UO", 31}, {"US", 49}, {"VE", 50},
};

struct MeterName {
    char name[6];
    UpsCodeRecord record;
    uint8_t slot;
};
constexpr UpsCodeRecord kIn = UpsCodeRecord::Input;
constexpr UpsCodeRecord kOut = UpsCodeRecord::Output;
constexpr UpsCodeRecord kBat = UpsCodeRecord::Battery;
// Slot numbers index the record named beside them; a name missing here yields record None.
const MeterName kMeterNames[] = {
    {"BTIME", kBat, 6},  {"MBCH1", kBat, 8},  {"MBUUU", kBat, 3},  {"MBIII", kBat, 7},  {"MDIO1", kBat, 32},
    {"MUTE1", kBat, 12}, {"MIUL1", kIn, 3},   {"MIUL2", kIn, 4},   {"MIUL3", kIn, 5},   {"MIU12", kIn, 6},
    {"MIU23", kIn, 7},   {"MIU31", kIn, 8},   {"MIIL1", kIn, 11},  {"MIIL2", kIn, 12},  {"MIIL3", kIn, 13},
    {"MIPL1", kIn, 16},  {"MIPL2", kIn, 17},  {"MIPL3", kIn, 18},  {"MISL1", kIn, 21},  {"MISL2", kIn, 22},
    {"MISL3", kIn, 23},  {"MOUL1", kOut, 3},  {"MOUL2", kOut, 4},  {"MOUL3", kOut, 5},  {"MOU12", kOut, 6},
    {"MOU23", kOut, 7},  {"MOU31", kOut, 8},  {"MOIL1", kOut, 11}, {"MOIL2", kOut, 12}, {"MOIL3", kOut, 13},
    {"MOIP1", kOut, 15}, {"MOIP2", kOut, 16}, {"MOIP3", kOut, 17}, {"MOPL1", kOut, 19}, {"MOPL2", kOut, 20},
    {"MOPL3", kOut, 21}, {"MOSL1", kOut, 23}, {"MOSL2", kOut, 24}, {"MOSL3", kOut, 25}, {"MOPF1", kOut, 29},
    {"MOPF2", kOut, 30}, {"MOPF3", kOut, 31}, {"MOFFF", kOut, 28}, {"NBUNN", kBat, 0},  {"NBUHH", kBat, 1},
    {"NBULL", kBat, 2},  {"NBAHN", kBat, 4},  {"NBTHH", kBat, 5},  {"NIUNN", kIn, 0},   {"NIUHH", kIn, 1},
    {"NIULL", kIn, 2},   {"NIINN", kIn, 9},   {"NIIHH", kIn, 10},  {"NIPNN", kIn, 14},  {"NIPHH", kIn, 15},
    {"NISNN", kIn, 19},  {"NISHH", kIn, 20},  {"NOUNN", kOut, 0},  {"NOUHH", kOut, 1},  {"NOULL", kOut, 2},
    {"NOINN", kOut, 9},  {"NOIHH", kOut, 10}, {"NOIPH", kOut, 14}, {"NOPNN", kOut, 18}, {"NOSNN", kOut, 22},
    {"NOFHH", kOut, 26}, {"NOFLL", kOut, 27}, {"NUTEH", kBat, 11},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Name/value pairs in turn, each name checked by nameLength (0: refused).
template <class NameLength>
bool parsePairs(const std::vector<std::string>& lines, std::vector<UpsCodePair>& pairs, NameLength&& nameLength) {
    // pairs is cleared on entry and again on any bad pair, so a failed parse never leaves a
    // partial list.
    pairs.clear();
    if (lines.empty() || lines.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < lines.size(); i += 2) {
        const std::string& name = lines[i];
        const std::string& value = lines[i + 1];
        // A 4-character name needs a 2-character value, every other accepted name a 7-character
        // one; {"STUF", "11", "MOFFF", "0050.00"} parses to two pairs.
        const size_t expected = nameLength(name);
        if (expected == 0 || name.size() != expected ||
            value.size() != (expected == kStatusNameLength ? kStatusValueLength : kMeterValueLength)) {
            pairs.clear();
            return false;
        }
        pairs.push_back({name, value});
    }
    return true;
}

}  // namespace

const char* UpsCodeCommandName(size_t row) { return row < upscode_row::kCount ? kCommandTable[row].name : ""; }

bool IsValidUpsCodePowerCode(const std::string& code) {
    if (code.size() != kPowerCodeLength) {
        return false;
    }
    for (char c : code) {
        if (c < 'A' || c > 'Z') {
            return false;
        }
    }
    return true;
}

std::string BuildUpsCodeCommand(size_t row, uint16_t a, uint16_t b, const std::string& code) {
    // An out-of-range row gives empty text just like a refused code, so callers must treat empty
    // as nothing to send.
    if (row >= upscode_row::kCount) {
        return {};
    }
    const CommandRow& entry = kCommandTable[row];
    // For example kSegmentDelay with a 2 and b 15 gives "UPLR\rC02D015\r", and kSetParameter with
    // 15 and 1 gives "UPPM\rP15V01\r".
    std::string text = std::string(entry.name) + kCr;
    switch (entry.params) {
        case Params::None: return text;
        case Params::Zero: return text + "0" + kCr;
        case Params::Number: return text + digits(a, 3) + kCr;
        case Params::Code:
            // The code is a setting: only a well-formed one goes on the line.
            return IsValidUpsCodePowerCode(code) ? text + code + kCr : std::string();
        case Params::SegmentMinutes: return text + "C" + digits(a, 2) + "D" + digits(b, 3) + kCr;
        // Five digits hold any 16-bit value, up to 65535.
        case Params::SegmentTime: return text + "C" + digits(a, 2) + "T" + digits(b, 5) + kCr;
        case Params::ParameterValue: return text + "P" + digits(a, 2) + "V" + digits(b, 2) + kCr;
        case Params::Parameter: return text + "P" + digits(a, 2) + kCr;
        case Params::Binary: return {};
    }
    return {};
}

// CR, LF and NUL all end a line and runs of them make no empty lines: "UPCL\r\n\r\nUPDS" gives two
// lines; text after the last terminator still counts, and a null pointer gives none.
std::vector<std::string> UpsCodeReplyLines(const uint8_t* bytes, size_t count) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; bytes != nullptr && i < count; ++i) {
        const char c = static_cast<char>(bytes[i]);
        if (c == '\r' || c == '\n' || c == '\0') {
            if (!line.empty()) {
                lines.push_back(line);
                line.clear();
            }
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

bool ParseUpsCodeCommandList(const std::vector<std::string>& lines, std::array<bool, upscode_row::kCount>& rows) {
    bool listsItself = false;
    for (const std::string& line : lines) {
        // Every line is checked before any row is marked, so a refused list leaves rows as it was;
        // rows already true are never cleared.
        if (line.size() != kCommandLetters) {
            return false;
        }
        for (char c : line) {
            if (!isDigit(c) && c != '?' && (c < 'A' || c > 'Z')) {
                return false;
            }
        }
        listsItself = listsItself || line == kCommandTable[upscode_row::kCommandList].name;
    }
    if (!listsItself) {
        return false;
    }
    // A line marks every row sharing its name, so "UPLC" marks both segment rows and "UPPM" all
    // three parameter rows.
    for (const std::string& line : lines) {
        for (size_t row = 0; row < upscode_row::kCount; ++row) {
            if (line == kCommandTable[row].name) {
                rows[row] = true;
            }
        }
    }
    return true;
}

bool ParseUpsCodeNominals(const std::vector<std::string>& lines, std::vector<UpsCodePair>& pairs) {
    return parsePairs(lines, pairs, [](const std::string&) { return kMeterNameLength; });
}

bool ParseUpsCodeStatus(const std::vector<std::string>& lines, std::vector<UpsCodePair>& pairs) {
    return parsePairs(lines, pairs, [](const std::string& name) -> size_t {
        if (name.empty()) {
            return 0;
        }
        if (name[0] == 'B' || name[0] == 'M') {
            return kMeterNameLength;
        }
        return name[0] == 'S' ? kStatusNameLength : 0;
    });
}

bool ParseUpsCodeIdentity(const std::vector<std::string>& lines, const char* marker, std::string& text) {
    // Lines between the marker and the last are ignored: {marker, "a", "b"} yields "b".
    if (lines.size() < 2 || lines[0] != marker) {
        return false;
    }
    text = lines.back();
    return true;
}

bool ParseUpsCodeValue(const std::string& text, int32_t& value) {
    // "0230.50" gives 23050 and "-012.34" gives -1234; a '+' or a '-' past the first place fails
    // the digit check, and the largest value, 9999.99, is 999999.
    if (text.size() != kMeterValueLength || text[4] != '.' || !isDigit(text[5]) || !isDigit(text[6])) {
        return false;
    }
    const bool negative = text[0] == '-';
    int32_t whole = 0;
    for (size_t i = negative ? 1 : 0; i < 4; ++i) {
        if (!isDigit(text[i])) {
            return false;
        }
        whole = whole * 10 + (text[i] - '0');
    }
    const int32_t magnitude = whole * 100 + (text[5] - '0') * 10 + (text[6] - '0');
    value = negative ? -magnitude : magnitude;
    return true;
}

uint8_t UpsCodeAlarmFor(const std::string& code) {
    if (code.size() < 2) {
        return 0;
    }
    for (const AlarmCode& entry : kAlarmTable) {
        // Only the first two characters are compared, so "OL12" yields 25 like "OL".
        if (code.compare(0, 2, entry.code) == 0) {
            return entry.alarm;
        }
    }
    return 0;
}

UpsCodeSlot UpsCodeMeterSlot(const std::string& name) {
    for (const MeterName& entry : kMeterNames) {
        if (name == entry.name) {
            return {entry.record, entry.slot};
        }
    }
    return {};
}

uint8_t UpsCodeBinaryChecksum(const uint8_t* bytes, size_t count) {
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    // For example {0x80, 0x01, 0x01, 0x05} sums to 0x87; a sum past 255 keeps only its low byte.
    return static_cast<uint8_t>(sum & 0xFFu);
}

std::vector<uint8_t> BuildUpsCodeBinary(uint8_t type, uint8_t sub, const std::vector<uint8_t>& data) {
    if (data.size() > kUpsCodeBinaryMaxData) {
        return {};
    }
    std::vector<uint8_t> frame{type, sub, static_cast<uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(UpsCodeBinaryChecksum(frame.data(), frame.size()));
    return frame;
}

bool ParseUpsCodeBinary(const uint8_t* bytes, size_t count, UpsCodeBinaryReply& reply) {
    // The reply is reset first, so any failure leaves it empty.
    reply = UpsCodeBinaryReply{};
    if (bytes == nullptr || count < kUpsCodeBinaryHeader) {
        return false;
    }
    const size_t length = bytes[2];
    const size_t frame = kUpsCodeBinaryHeader + length;
    // Length 2 needs at least 6 bytes with the checksum at index 5; bytes after the checksum are
    // ignored.
    if (count < frame + 1 || UpsCodeBinaryChecksum(bytes, frame) != bytes[frame]) {
        return false;
    }
    reply.type = bytes[0];
    reply.sub = bytes[1];
    reply.data.assign(bytes + kUpsCodeBinaryHeader, bytes + frame);
    return true;
}

}  // namespace comm
