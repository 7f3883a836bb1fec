/*
 * Builds the identity of a HID power device and fills the matching XCP connection fields.
 * HidIdentify drives the whole path. It reads the texts, either from the SHUT link report that
 * holds the string indexes or from the device handle (plus indexed strings for vendors 0x0463 and
 * 0x047C). It then resolves item slots and outlets, counts phases, reads ratings and battery
 * voltage, and picks the model code, topology and output configuration from keyword tables. After
 * that it derives the firmware version nibbles and finishes with defaults. All results land in
 * device.identity, device.slots and the connection. The later steps read values set by the earlier
 * ones, so the call order matters.
 */
#include "comm/hid/hid_identify.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "comm/hid/hid_item_values.h"

namespace comm {

namespace {

// Item rows identification reads.
constexpr uint32_t kRowVaRating = 1;
constexpr uint32_t kRowWattRating = 2;
constexpr uint32_t kRowBatteryConfigVolts = 3;
constexpr uint32_t kRowBatteryVoltsConfigured = 4;
constexpr uint32_t kRowInputConfigVolts = 5;
constexpr uint32_t kRowFlowConfigVolts = 6;
constexpr uint32_t kRowConfigFrequency = 7;
constexpr uint32_t kRowCapacityMode = 8;
constexpr uint32_t kIdentifyRowBoost = 9;
constexpr uint32_t kRowProductIndex = 14;
constexpr uint32_t kRowFirmwareIndex = 15;
constexpr uint32_t kRowExtraIndex = 16;
constexpr uint32_t kRowSerialIndex = 17;
constexpr uint32_t kRowModelIndex = 18;
constexpr uint32_t kRowConverterKind = 22;
constexpr uint32_t kRowInputVolts23 = 29;
constexpr uint32_t kRowInputVolts31 = 30;
constexpr uint32_t kRowOutputVolts23 = 26;
constexpr uint32_t kRowOutputVolts31 = 27;
constexpr uint32_t kRowInputFrequency = 41;
constexpr uint32_t kRowOutputFrequency = 40;
constexpr uint32_t kRowBypassFrequency = 42;
constexpr uint32_t kIdentifyRowBatteryVolts = 45;
constexpr uint32_t kRowInputVoltsPhase2 = 55;
constexpr uint32_t kRowInputVoltsPhase3 = 56;
constexpr uint32_t kRowOutputVoltsPhase2 = 68;
constexpr uint32_t kRowOutputVoltsPhase3 = 69;
constexpr uint32_t kRowLowRuntime = 149;
constexpr uint32_t kRowLowTransfer = 151;
constexpr uint32_t kRowHighTransfer = 152;
constexpr uint32_t kRow153 = 153;
constexpr uint32_t kRow154 = 154;
constexpr uint32_t kRowFirstOutlet = 184;
// Outlet k owns seven consecutive rows starting at 184 + 7k, so outlet 2 starts at row 198;
// resolveOutlets reads the first row and the six that follow it.
constexpr uint32_t kRowsPerOutlet = 7;
// Main slot i maps to row 149 + i, so slot 0 shares its row with kRowLowRuntime.
constexpr uint32_t kFirstMainRow = 149;
constexpr uint32_t kRowSwitchOn = 117;
constexpr uint32_t kRow174 = 174;
constexpr uint32_t kIdentifyRowBatteryTest = 148;
constexpr uint32_t kRow24 = 24;

// The usage path of the power summary's product string index: over the SHUT
// link its report holds every string index of the device.
constexpr uint16_t kPathProductIndex = 345;

// Lengths that cut() applies to the texts read from the device; kSerialWidth instead pads or
// truncates the serial to a fixed width.
constexpr size_t kManufacturerMax = 19;
constexpr size_t kLongTextMax = 127;
constexpr size_t kShortTextMax = 63;
constexpr size_t kSerialWidth = 16;

// A manufacturer text longer than this is shortened for vendor 0x051D.
constexpr size_t kShortMakerMax = 8;

// Model codes.
constexpr uint16_t kModelFamilyA = 470;
constexpr uint16_t kModelFamilyB = 471;
constexpr uint16_t kModelFamilyC = 472;
constexpr uint16_t kModelFamilyD = 473;
constexpr uint16_t kModelFamilyE = 474;
constexpr uint16_t kIdentifyModelPlain = 500;
constexpr uint16_t kModelDoubleLow = 560;
constexpr uint16_t kModelDoubleHigh = 561;
constexpr uint16_t kModelLargeOnline = 570;
constexpr uint16_t kModelLineInteractive = 571;

// Outputs above this nominal voltage take the high-voltage model code.
constexpr int kHighVoltageAbove = 200;

// Product keywords of the vendor tables (our own list of the makers' model
// names and numbers as they appear in product texts). Model 0 stands for
// "560, or 561 for high-voltage units"; configuration 0 for "by topology and
// input phases".
struct ProductKeyword {
    const char* text;
    // True matches the keyword in any letter case through FindTextNoCase; false needs an exact
    // substring.
    bool anyCase;
    uint16_t model;
    uint8_t topology;
    uint16_t configuration;
};

// applyKeyword stops at the first entry found in the text, so entry order decides between keywords
// that could both match.
constexpr ProductKeyword kVendor12Keywords[] = {
    {"Aurelis", true, 491, 0, 32},
    {"Veltra", true, 492, 0, 32},
    {"R3000", false, 297, 0, 32},
    {"XR", false, 297, 0, 32},
};

// The brand word of vendor 0x047C and the suffix of its large models.
constexpr const char* kVendor19Brand = "Corvane";
constexpr const char* kVendor19LargeSuffix = "DX";

// First match wins: a product text holding both "Duplex" and "Onda" gets 522. Entries with model 0
// or configuration 0 defer to voltage and phases.
constexpr ProductKeyword kVendor16Keywords[] = {
    {"PX5000", false, 0, 1, 0},
    {"px7000", true, kModelLargeOnline, 1, 0},
    {"PL650", false, kModelLineInteractive, 0, 0},
    {"PL1000", false, kModelLineInteractive, 0, 0},
    {"PL1500", false, kModelLineInteractive, 0, 0},
    {"Linea", true, 520, 0, 0},
    {"Duplex", true, 522, 1, 0},
    {"Onda", true, 524, 1, 0},
    {"Pilar", true, 523, 1, 0},
    {"Brisa", true, 521, 0, 0},
    {"Cresta", true, 526, 0, 0},
    {"Torre", true, 525, 1, 0},
};

// KV500 gets fixed model 500. KV600 gets 560 or 561 by nominal voltage, and its configuration
// comes from topology 1 and the input phases.
constexpr ProductKeyword kOtherKeywords[] = {
    {"KV500", false, kIdentifyModelPlain, 1, 64},
    {"KV600", false, 0, 1, 64},
    {"KV200", false, 297, 0, 32},
    {"KV100", false, 291, 0, 32},
};

// Returns at most max leading characters; a shorter text comes back whole.
std::string cut(const std::string& text, size_t max) { return text.substr(0, std::min(text.size(), max)); }

bool contains(const std::string& text, const char* pattern, bool anyCase) {
    if (anyCase) {
        return FindTextNoCase(text.c_str(), pattern) != nullptr;
    }
    return text.find(pattern) != std::string::npos;
}

// Formats into a 32-byte buffer, and snprintf truncates anything longer; vendor id 0x51D with
// "Vendor 0x%04X" gives "Vendor 0x051D".
std::string formatHex(const char* format, unsigned value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Output configuration by topology and input phases: 64 to 66 for double
// conversion, 32 to 34 otherwise; any other phase count counts as three.
uint16_t configurationFor(uint8_t topology, uint16_t phases) {
    const uint16_t base = topology != 0 ? 64 : 32;
    // Topology 1 with 2 phases gives 64 + 1 = 65; phases 0 or 5 use the offset 2, so topology 0
    // gives 34.
    return static_cast<uint16_t>(base + (phases >= 1 && phases <= 3 ? phases - 1 : 2));
}

bool identifyResolves(const HidDevice& device, uint32_t row) { return HidFindItem(device, row) >= 0; }

// The value of a resolved item as a float: the float value when valid, else
// the scaled one.
float measured(const HidDevice& device, int32_t index) {
    // An index with no item yields 0.
    const HidReportItem* item = device.itemAt(index);
    if (item == nullptr) {
        return 0;
    }
    return item->floatValid ? item->floatValue : static_cast<float>(item->scaledValue);
}

// The first run of digits from start on, at most nine of them.
bool firstNumber(const std::string& text, size_t start, uint32_t& value) {
    size_t i = start;
    // Skips non-digits from start; e.g. "abc1500x" from 0 yields 1500. False only when no digit
    // follows start.
    while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    if (i >= text.size()) {
        return false;
    }
    value = 0;
    // The nine-digit cap keeps value below 1,000,000,000, inside uint32_t; any tenth digit is left
    // unread.
    for (int digits = 0; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 9;
         ++i, ++digits) {
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    return true;
}

void readTexts(HidDevice& device) {
    HidIdentity& id = device.identity;
    std::string text;
    // Without a handle, or when the manufacturer string cannot be read, the vendor id in hex
    // stands in.
    id.manufacturer = device.handle && device.handle->manufacturer(text) ? cut(text, kManufacturerMax)
                                                                          : formatHex("Vendor 0x%04X", device.vendorId);
    if (device.handle && device.handle->product(text)) {
        id.product = cut(text, kLongTextMax);
        // The model starts as the product text; readIndexedTexts or modelOfVendor16 may later
        // replace either one.
        id.model = id.product;
    } else {
        id.product = formatHex("Product 0x%04X", device.productId);
        id.model.clear();
    }
    // An unreadable serial stays empty; HidIdentify later pads it with blanks to kSerialWidth.
    id.serial = device.handle && device.handle->serialNumber(text) ? cut(text, kShortTextMax) : std::string();
}

// The string whose index a row holds; false when the row does not resolve,
// holds 0, or the string cannot be read.
bool indexedText(HidDevice& device, uint32_t row, size_t max, std::string& out) {
    const int32_t index = HidRowValue(device, row);
    std::string text;
    // String indexes are only taken in 1..255. On any failure out is left as it was, so a text
    // read earlier survives.
    if (index <= 0 || index > 255 || !device.handle || !device.handle->indexedString(static_cast<unsigned>(index), text)) {
        return false;
    }
    out = cut(text, max);
    return true;
}

int versionDigit(char c) {
    // Digits map to 0 to 9, and any other character is counted from 'A', so 'C' gives 2.
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A';
}

void readIndexedTexts(XcpConnection& connection, HidDevice& device, int& major, int& minor,
                      bool& firmwareNumberRead) {
    HidIdentity& id = device.identity;
    indexedText(device, kRowModelIndex, kLongTextMax, id.model);
    indexedText(device, kRowProductIndex, kLongTextMax, id.product);
    indexedText(device, kRowExtraIndex, kShortTextMax, id.extra);
    indexedText(device, kRowSerialIndex, kShortTextMax, id.serial);
    // A firmware text is parsed only when longer than one character. firmwareNumberRead lets
    // HidIdentify later take a decimal version from it for 0x0463 double-conversion models.
    if (indexedText(device, kRowFirmwareIndex, kShortTextMax, id.firmware) && id.firmware.size() > 1) {
        firmwareNumberRead = true;
        connection.firmwareText = cut(id.firmware, kXcpIdentityTextMax);
        HidParseFirmwareText(id.firmware, major, minor);
    }
}

// The texts of a UPS on the SHUT link: each field of the report holding the
// product's string index is a string index, and its usage names the text.
void readLinkTexts(XcpConnection& connection, HidDevice& device, int& major, int& minor, bool& firmwareNumberRead) {
    HidIdentity& id = device.identity;
    const std::vector<HidReportItem>& items = device.feature();
    // The first feature item on the product-index path picks the report; only value items of that
    // same report are read as string indexes.
    const auto holder = std::find_if(items.begin(), items.end(),
                                     [](const HidReportItem& item) { return item.pathIndex == kPathProductIndex; });
    if (holder == items.end() || !device.handle) {
        return;
    }
    for (const HidReportItem& item : items) {
        if (item.kind != HID_ITEM_VALUE || item.reportId != holder->reportId) {
            continue;
        }
        std::string* text = nullptr;
        size_t max = kShortTextMax;
        // The low 16 bits of the usage choose the field and its length limit, e.g. 0xFE fills the
        // product cut to 127; other usages are skipped.
        switch (static_cast<uint16_t>(item.usage)) {
        case 0xF0: text = &id.model; max = kLongTextMax; break;
        case 0xF1: text = &id.firmware; break;
        case 0xF3: text = &id.extra; break;
        case 0xFD: text = &id.manufacturer; max = kManufacturerMax; break;
        case 0xFE: text = &id.product; max = kLongTextMax; break;
        case 0xFF: text = &id.serial; break;
        default: continue;
        }
        std::string read;
        // rawValue must be a string index in 1..255. A failed read leaves the field as HidIdentify
        // reset it.
        if (item.rawValue > 0 && item.rawValue <= 255 && device.handle->indexedString(item.rawValue, read)) {
            *text = cut(read, max);
        }
    }
    if (id.firmware.size() > 1) {
        firmwareNumberRead = true;
        connection.firmwareText = cut(id.firmware, kXcpIdentityTextMax);
        HidParseFirmwareText(id.firmware, major, minor);
    }
}

// The text the model search reads: on the SHUT link the product and model
// texts joined by a blank (either may hold the model number).
std::string searchedText(const HidDevice& device) {
    const HidIdentity& id = device.identity;
    if (!device.serialLink) {
        return id.product;
    }
    // Both texts empty gives an empty string, so identifyModel leaves the model unknown; product
    // "X" with an empty model gives "X ".
    return id.product.empty() && id.model.empty() ? std::string() : id.product + " " + id.model;
}

void resolveSlots(HidDevice& device) {
    HidSlots& slots = device.slots;
    for (size_t i = 0; i < kHidMainSlots; ++i) {
        slots.main[i].item = HidFindItem(device, kFirstMainRow + static_cast<uint32_t>(i));
    }
    // applyDefaults turns a zero here into 2.
    device.identity.lowRuntimeWarning = static_cast<uint16_t>(HidRowValue(device, kRowLowRuntime));
    slots.switchOn.item = HidFindItem(device, kRowSwitchOn);
    slots.row174.item = HidFindItem(device, kRow174);
    slots.batteryTest.item = HidFindItem(device, kIdentifyRowBatteryTest);
    slots.row24.item = HidFindItem(device, kRow24);
}

void resolveOutlets(XcpConnection& connection, HidDevice& device) {
    for (XcpOutputEntry& entry : connection.outputTable) {
        // Every output table entry is reset before the scan; no other step in this file writes the
        // table.
        entry = {2, -1, -1, -1, -1};
    }
    device.identity.outletCount = 0;
    // An outlet counts when its first row resolves. Its other six slots are looked up only when
    // that first item's value is above zero.
    for (uint32_t k = 0; k < kHidMaxOutlets; ++k) {
        std::array<HidSlot, kHidOutletSlots>& outlet = device.slots.outlets[k];
        const uint32_t firstRow = kRowFirstOutlet + kRowsPerOutlet * k;
        outlet[HID_OUTLET_SWITCHABLE].item = HidFindItem(device, firstRow);
        if (outlet[HID_OUTLET_SWITCHABLE].item < 0) {
            continue;
        }
        ++device.identity.outletCount;
        if (HidItemValue(device, outlet[HID_OUTLET_SWITCHABLE].item) > 0) {
            for (uint32_t s = 1; s < kHidOutletSlots; ++s) {
                outlet[s].item = HidFindItem(device, firstRow + s);
            }
        }
    }
}

void countPhases(HidDevice& device) {
    HidIdentity& id = device.identity;
    id.inputPhases = 1;
    // Any row for phase 3 or the 3-1 line resolving sets 3 phases, whether or not a phase-2 row
    // resolved.
    if (identifyResolves(device, kRowInputVoltsPhase2) || identifyResolves(device, kRowInputVolts23)) {
        id.inputPhases = 2;
    }
    if (identifyResolves(device, kRowInputVoltsPhase3) || identifyResolves(device, kRowInputVolts31)) {
        id.inputPhases = 3;
    }
    id.outputPhases = 1;
    if (identifyResolves(device, kRowOutputVoltsPhase2) || identifyResolves(device, kRowOutputVolts23)) {
        id.outputPhases = 2;
    }
    if (identifyResolves(device, kRowOutputVoltsPhase3) || identifyResolves(device, kRowOutputVolts31)) {
        id.outputPhases = 3;
    }
}

void readRatings(HidDevice& device) {
    HidIdentity& id = device.identity;
    // Each rating row is read through HidRowValue with no item out-parameter and its last flag
    // set.
    auto value = [&](uint32_t row) { return HidRowValue(device, row, nullptr, true); };
    id.vaRating = static_cast<uint32_t>(value(kRowVaRating));
    id.wattRating = static_cast<uint32_t>(value(kRowWattRating));
    id.lowTransferVolts = static_cast<uint16_t>(value(kRowLowTransfer));
    id.highTransferVolts = static_cast<uint16_t>(value(kRowHighTransfer));
    id.row153 = static_cast<uint16_t>(value(kRow153));
    id.row154 = static_cast<uint16_t>(value(kRow154));
    id.capacityMode = static_cast<uint16_t>(value(kRowCapacityMode));
    id.nominalFrequency = static_cast<uint16_t>(value(kRowConfigFrequency));
    // Without a configured frequency, the first nonzero input, output or bypass frequency decides:
    // below 56 gives 50, else 60, so 59 gives 60.
    if (id.nominalFrequency == 0) {
        for (uint32_t row : {kRowInputFrequency, kRowOutputFrequency, kRowBypassFrequency}) {
            int32_t item = -1;
            if (HidRowValue(device, row, &item) != 0) {
                id.nominalFrequency = HidItemValue(device, item) < 56 ? 50 : 60;
                break;
            }
        }
    }
    int32_t item = -1;
    int32_t volts = HidRowValue(device, kRowInputConfigVolts, &item, true);
    // The flow configuration row is read only when the input configuration row does not resolve.
    // Either way one value serves as both nominal input and output voltage.
    if (item < 0) {
        volts = HidRowValue(device, kRowFlowConfigVolts, &item, true);
    }
    id.nominalInputVolts = static_cast<uint16_t>(volts);
    id.nominalOutputVolts = static_cast<uint16_t>(volts);
}

void readBatteryVolts(HidDevice& device) {
    // Configured battery rows are preferred. The measured voltage is used only off the SHUT link.
    int32_t item = HidFindItem(device, kRowBatteryConfigVolts);
    if (item < 0) {
        item = HidFindItem(device, kRowBatteryVoltsConfigured);
    }
    if (item >= 0) {
        device.identity.nominalBatteryVolts = measured(device, item);
        return;
    }
    item = HidFindItem(device, kIdentifyRowBatteryVolts);
    if (item < 0 || device.serialLink) {
        return;
    }
    // A measured battery voltage tells the string's nominal voltage.
    const float v = measured(device, item);
    // Maps the measured voltage to a nominal string voltage: 27.3 V gives 26.0, 0 or below gives
    // 0, and 60 V or more gives 130.
    device.identity.nominalBatteryVolts = v <= 0 ? 0.0f : v < 20 ? 13.2f : v < 30 ? 26.0f : v < 42 ? 39.0f : v < 60 ? 52.0f : 130.0f;
}

bool highVoltage(const HidIdentity& id) {
    return id.nominalInputVolts > kHighVoltageAbove || id.nominalOutputVolts > kHighVoltageAbove;
}

void modelOfVendor14(HidIdentity& id) {
    const std::string& p = id.product;
    // This family copies the output phase count to the input. " RT" (with its blank) or "VT", both
    // case-sensitive, select topology 1; config 63 + phases gives 66 for 3 phases.
    if (contains(p, "smart-ups", true) || contains(p, "smartups", true)) {
        id.modelCode = kModelFamilyA;
        id.inputPhases = id.outputPhases;
        if (contains(p, " RT", false) || contains(p, "VT", false)) {
            id.topology = 1;
            id.outputConfiguration = static_cast<uint16_t>(63 + id.inputPhases);
        } else {
            id.topology = 0;
            id.outputConfiguration = static_cast<uint16_t>(31 + id.inputPhases);
        }
    } else if (contains(p, "matrix", true) || contains(p, "symmetra", true)) {
        // "matrix" takes priority, so a text holding both words gets 471.
        id.modelCode = contains(p, "matrix", true) ? kModelFamilyB : kModelFamilyC;
        id.topology = 1;
        id.outputConfiguration = static_cast<uint16_t>(63 + id.inputPhases);
    } else if (contains(p, "silcon", true)) {
        id.modelCode = kModelFamilyD;
        id.topology = 1;
        id.outputConfiguration = configurationFor(1, id.inputPhases);
    } else if (contains(p, "back-ups", true) || contains(p, "backups", true)) {
        id.modelCode = kModelFamilyE;
        id.topology = 0;
        id.outputConfiguration = 16;
    }
    // The rating is the number in the product name (in kVA for model 473).
    const size_t digit = p.find_first_of("0123456789");
    if (digit == std::string::npos) {
        return;
    }
    uint32_t va = 0;
    // For 473 the read starts one past the first digit, so "Silcon X320" yields 20 and stores
    // 20000.
    if (id.modelCode == kModelFamilyD) {
        if (firstNumber(p, digit + 1, va)) {
            id.vaRating = va * 1000;
        }
    } else if (firstNumber(p, digit, va)) {
        id.vaRating = va;
    }
}

// The first keyword of the table in the product text, applied; false when
// none is there.
template <size_t N>
bool applyKeyword(HidIdentity& id, const std::string& text, const ProductKeyword (&table)[N]) {
    for (const ProductKeyword& k : table) {
        if (!contains(text, k.text, k.anyCase)) {
            continue;
        }
        // Model 0 resolves by voltage: KV600 at 230 V nominal output gives 561, at 120 V gives
        // 560.
        id.modelCode = k.model != 0 ? k.model : highVoltage(id) ? kModelDoubleHigh : kModelDoubleLow;
        id.topology = k.topology;
        // Configuration 0 defers to configurationFor: PX5000 (topology 1) with 3 input phases
        // gives 66.
        id.outputConfiguration = k.configuration != 0 ? k.configuration : configurationFor(k.topology, id.inputPhases);
        return true;
    }
    return false;
}

void modelOfVendor16(HidDevice& device, const std::string& text) {
    HidIdentity& id = device.identity;
    // A manufacturer text holding the brand word in any case is treated as vendor kind 19, even
    // for vendor 0x0463.
    if (id.vendorKind == HID_VENDOR_KIND_19 || contains(id.manufacturer, kVendor19Brand, true)) {
        id.vendorKind = HID_VENDOR_KIND_19;
        id.topology = 0;
        const int32_t kind = HidRowValue(device, kRowConverterKind);
        // A converter kind of 2 to 5 gives the large online model and kind 1 the line-interactive
        // one. Any other value falls back to finding the case-sensitive suffix in the searched
        // text.
        if (kind >= 2 && kind <= 5) {
            id.modelCode = kModelLargeOnline;
            id.topology = 1;
        } else if (kind == 1) {
            id.modelCode = kModelLineInteractive;
        } else if (contains(text, kVendor19LargeSuffix, false)) {
            id.modelCode = kModelLargeOnline;
            id.topology = 1;
        } else {
            id.modelCode = kModelLineInteractive;
        }
        id.outputConfiguration = configurationFor(id.topology, id.inputPhases);
        return;
    }
    if (!device.serialLink) {
        // Off the link the product text is replaced by the model text, which may be the indexed
        // model string, and the keywords are searched in it.
        id.product = id.model;
    }
    // A match switches the vendor kind to OTHER. No match leaves kind 16 and the unknown model
    // code.
    if (applyKeyword(id, device.serialLink ? text : id.product, kVendor16Keywords)) {
        id.vendorKind = HID_VENDOR_KIND_OTHER;
    }
}

void identifyModel(HidDevice& device) {
    HidIdentity& id = device.identity;
    // The model code is reset first, so an empty searched text leaves it unknown and every other
    // identity field untouched.
    id.modelCode = kHidModelUnknown;
    const std::string text = searchedText(device);
    if (text.empty()) {
        return;
    }
    switch (id.vendorKind) {
    case HID_VENDOR_KIND_14: modelOfVendor14(id); break;
    case HID_VENDOR_KIND_12: applyKeyword(id, text, kVendor12Keywords); break;
    case HID_VENDOR_KIND_16:
    case HID_VENDOR_KIND_19: modelOfVendor16(device, text); break;
    // Vendor kind 15 and unlisted vendors use the generic keyword table.
    default: applyKeyword(id, text, kOtherKeywords); break;
    }
}

// A rating in the product text: the first blank-, comma-, tab- or
// newline-separated word whose number is above 249.
void ratingFromProductText(HidDevice& device) {
    HidIdentity& id = device.identity;
    size_t start = 0;
    // Serial UPSs name models whose numbers are no rating.
    while (!device.serialLink && start < id.product.size()) {
        const size_t end = id.product.find_first_of(" ,\t\n", start);
        const std::string token = id.product.substr(start, end == std::string::npos ? std::string::npos : end - start);
        uint32_t value = 0;
        if (!token.empty() && std::isdigit(static_cast<unsigned char>(token[0])) && firstNumber(token, 0, value) &&
            value > 249) {
            id.vaRating = value;
            break;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // This overrides whatever identifyModel set: 1 output phase gives 32 when the boost row
    // resolves, 64 otherwise.
    id.outputConfiguration = static_cast<uint16_t>(id.outputPhases + (identifyResolves(device, kIdentifyRowBoost) ? 31 : 63));
}

void applyDefaults(HidIdentity& id) {
    if (id.nominalInputVolts == 0) {
        id.nominalInputVolts = id.nominalOutputVolts;
    }
    if (id.nominalOutputVolts == 0) {
        id.nominalOutputVolts = id.nominalInputVolts;
    }
    if (id.wattRating == 0) {
        // Watts default to 70% of VA, computed in 64 bits so the multiply by 7 cannot overflow;
        // 1500 VA gives 1050 W.
        id.wattRating = static_cast<uint32_t>(static_cast<uint64_t>(id.vaRating) * 7 / 10);
    }
    if (id.lowTransferVolts == 0) {
        // 230 V gives 195 (from 195.5) low and 253 high; a zero nominal voltage leaves both at
        // zero.
        id.lowTransferVolts = static_cast<uint16_t>(id.nominalInputVolts * 0.85);
    }
    if (id.highTransferVolts == 0) {
        id.highTransferVolts = static_cast<uint16_t>(id.nominalInputVolts * 1.1);
    }
    if (id.lowRuntimeWarning == 0) {
        id.lowRuntimeWarning = 2;
    }
    if (id.nominalOutputVolts != 0) {
        // Full-load current is VA times the per-phase factor over the output voltage, e.g. 3000
        // VA, 1 phase, 230 V gives about 13.04 A. It is skipped at 0 V to avoid dividing by zero.
        const double perPhase = id.outputPhases == 2 ? 0.705 : id.outputPhases == 3 ? 0.57666665 : 1.0;
        id.fullLoadCurrent = static_cast<float>(id.vaRating * perPhase / id.nominalOutputVolts);
    }
}

}  // namespace

uint16_t HidVendorKind(uint16_t vendorId) {
    // Vendor ids other than these five map to HID_VENDOR_KIND_OTHER.
    switch (vendorId) {
    case 0x03F0: return HID_VENDOR_KIND_12;
    case 0x051D: return HID_VENDOR_KIND_14;
    case 0x0001: return HID_VENDOR_KIND_15;
    case 0x0463: return HID_VENDOR_KIND_16;
    case 0x047C: return HID_VENDOR_KIND_19;
    default: return HID_VENDOR_KIND_OTHER;
    }
}

bool HidParseFirmwareText(const std::string& text, int& major, int& minor) {
    const size_t sw = text.find("SW:");
    if (sw != std::string::npos) {
        // Needs characters 4 and 5 after "SW:" to exist; "SW:xBD" gives major 1, minor 3.
        if (sw + 5 >= text.size()) {
            return false;
        }
        major = text[sw + 4] - 'A';
        minor = text[sw + 5] - 'A';
        return true;
    }
    // Scans backward for the last alphanumeric, whose predecessor must also be alphanumeric: "v
    // 1.23" gives 2 and 3, while "ver 5" fails. Texts of length one or less fail.
    for (size_t i = text.size(); i-- > 1;) {
        if (std::isalnum(static_cast<unsigned char>(text[i]))) {
            if (!std::isalnum(static_cast<unsigned char>(text[i - 1]))) {
                return false;
            }
            major = versionDigit(text[i - 1]);
            minor = versionDigit(text[i]);
            return true;
        }
    }
    return false;
}

int32_t HidIdentify(XcpConnection& connection, HidDevice& device) {
    HidIdentity& id = device.identity;
    // The identity is cleared first, so every field below is rebuilt from the device alone.
    id = HidIdentity();
    int major = 0;
    int minor = 0;
    bool firmwareNumberRead = false;
    if (device.serialLink) {
        readLinkTexts(connection, device, major, minor, firmwareNumberRead);
    } else {
        readTexts(device);
    }
    id.vendorKind = HidVendorKind(device.vendorId);
    // A manufacturer text longer than eight characters for vendor 0x051D is replaced by a fixed
    // short name.
    if (id.vendorKind == HID_VENDOR_KIND_14 && id.manufacturer.size() > kShortMakerMax) {
        id.manufacturer = "APC";
    }
    if (!device.serialLink && (device.vendorId == 0x0463 || device.vendorId == 0x047C)) {
        // The indexed strings overwrite the handle texts wherever their row holds a readable
        // index.
        readIndexedTexts(connection, device, major, minor, firmwareNumberRead);
    }
    if (!id.model.empty()) {
        connection.modelText = cut(id.model, kXcpModelTextMax);
    }
    // The connection gets the serial before padding, so its copy carries no trailing blanks.
    connection.serialNumberText = cut(id.serial, kXcpIdentityTextMax);
    id.serial.resize(kSerialWidth, ' ');

    // This order is required. identifyModel reads the phases and nominal volts set before it. The
    // firmware branch reads the model code. modelOfVendor14 may set vaRating, which decides
    // whether ratingFromProductText runs.
    resolveSlots(device);
    resolveOutlets(connection, device);
    countPhases(device);
    readRatings(device);
    readBatteryVolts(device);
    identifyModel(device);

    // Firmware version as four BCD-like nibbles.
    uint32_t number = 0;
    // Over the SHUT link the version comes from the firmware text's letters only.
    if (!device.serialLink && device.vendorId == 0x0463 && (id.modelCode == kModelDoubleLow || id.modelCode == kModelDoubleHigh) &&
        firmwareNumberRead && firstNumber(id.firmware, 0, number)) {
        // Each decimal digit fills one nibble: 1234 gives 0x1234. Only the low four bits of number
        // / 1000 are kept.
        id.firmwareVersion = static_cast<uint16_t>((number / 1000 & 0xF) << 12 | (number % 1000 / 100) << 8 |
                                                   (number % 100 / 10) << 4 | (number % 10));
    } else {
        // Major 1 and minor 23 give 0x0123.
        id.firmwareVersion = static_cast<uint16_t>(((major / 10) & 0xF) << 12 | ((major % 10) & 0xF) << 8 |
                                                   ((minor / 10) & 0xF) << 4 | ((minor % 10) & 0xF));
    }
    if (id.vaRating == 0) {
        ratingFromProductText(device);
    }
    applyDefaults(id);
    // Every stored restart and off delay starts at -1.
    id.storedRestartDelay.fill(-1);
    id.storedOffDelay.fill(-1);
    return XCPERR_NOERROR;
}

}  // namespace comm
