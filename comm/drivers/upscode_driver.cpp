// The UPScode II driver: its exchanges, what it learns of the UPS on the
// first command it lacks, connecting, the nominal values and the identity.

#include "comm/drivers/upscode_driver.h"

#include <algorithm>

#include "comm/drivers/driver_request_ids.h"

namespace comm {

namespace {

// Fixed baud rate of the serial open in Connect.
constexpr uint32_t kSerialBaud = 1200;
// Classes whose cable must show that it is the UPS's own.
constexpr uint8_t kClassCableCheck = 1;
// What the text reply buffer keeps free behind a reply.
constexpr size_t kReplyTerminator = 7;
// Text replies shorter than this count as no answer, and replyLines_ keeps its previous lines.
constexpr size_t kShortestTextReply = 2;
// The binary reply buffer of a USB exchange.
constexpr size_t kBinaryReplyBuffer = 1000;

// Capability bytes when a capability's own query fails.
constexpr std::array<uint8_t, 8> kDefaultCapabilities{0xFF, 3, 1, 7, 0, 0, 0, 0};
// 0xFF as both type and sub-command asks which capability bytes exist. As the sub-command alone,
// it reads one capability byte.
constexpr uint8_t kCapabilityQuery = 0xFF;
constexpr uint8_t kSegmentCountQuery = 0;
// Bit of capability byte 0 that makes DelayUnit report seconds instead of minutes.
constexpr uint8_t kDelayUnitHalfSeconds = 0x20;
constexpr uint16_t kUnitSeconds = 1;
constexpr uint16_t kUnitMinutes = 60;
constexpr uint8_t kDriverBinaryShutdown = 0x04 | 0x08;
// Matched against whole reply lines by equality, not as a substring.
constexpr const char* kRefusedReply = "ERR";  // the answer to a command the UPS did not take



// Highest segment number that segment tables and loops address.
constexpr size_t kMaxSegment = kUpsMaxChannels - 1;

}  // namespace

// Only the command-list row starts out supported. The first exchange of any other row therefore
// makes Exchange learn the UPS's features.
UpsCode::UpsCode(UpsDriverHost& host, LegacyDriverSettings& settings, UpsDataBlock& data, VendorUsbLink& usb,
                 platform::Clock& clock, UpsCodeOptions options)
    : host_(host),
      settings_(settings),
      data_(data),
      clock_(clock),
      options_(std::move(options)),
      link_(usb, clock, options_.serialOpener) {
    supported_[upscode_row::kCommandList] = true;
}

uint16_t UpsCode::DelayUnit() const {
    return (capabilities_[0] & kDelayUnitHalfSeconds) != 0 ? kUnitSeconds : kUnitMinutes;
}

// Rows at or past kBinary are refused, since binary frames go through SendBinary. kPowerDown takes
// powerDownCode; every other row takes powerCycleCode. A power command whose reply contains an ERR
// line counts as refused.
UpsResult UpsCode::Send(size_t row, uint16_t a, uint16_t b) {
    if (row >= upscode_row::kBinary) {
        return ups_result::Refused;
    }
    const std::string code = row == upscode_row::kPowerDown ? options_.powerDownCode : options_.powerCycleCode;
    const std::string text = BuildUpsCodeCommand(row, a, b, code);
    if (text.empty()) {
        return ups_result::Refused;  // a power code that is no code
    }
    const UpsResult result = Exchange(row, std::vector<uint8_t>(text.begin(), text.end()));
    // A UPS that did not take the power code says so: the power command was
    // refused, not carried out.
    const bool powerCommand =
        row == upscode_row::kPowerCycle || row == upscode_row::kPowerDown || row == upscode_row::kPowerOff;
    if (result == ups_result::Done && powerCommand &&
        std::find(replyLines_.begin(), replyLines_.end(), kRefusedReply) != replyLines_.end()) {
        return ups_result::Refused;
    }
    return result;
}

// Every binary frame shares the kBinary row, so one support flag governs all binary commands.
UpsResult UpsCode::SendBinary(uint8_t type, uint8_t sub, const std::vector<uint8_t>& data) {
    const std::vector<uint8_t> frame = BuildUpsCodeBinary(type, sub, data);
    if (frame.empty()) {
        return ups_result::Refused;
    }
    return Exchange(upscode_row::kBinary, frame);
}

// Order: refuse while detection runs, connect once if no port is open, then learn the features on
// the first unlisted row. The learning sends rows through Exchange again. Setting commandListRead_
// in ReadFeatures makes those nested sends of unlisted rows return Refused instead of learning
// again. A row still unlisted afterwards is refused.
UpsResult UpsCode::Exchange(size_t row, const std::vector<uint8_t>& request) {
    if (data_.IsDetectionRunning()) {
        return ups_result::NoAnswer;
    }
    if (!link_.hasPort()) {
        Connect();
        if (!link_.hasPort()) {
            return ups_result::NoAnswer;
        }
    }
    if (!supported_[row]) {
        if (commandListRead_) {
            return ups_result::Refused;
        }
        const UpsResult features = ReadFeatures();
        if (features != ups_result::Done) {
            return features;
        }
        if (supported_[upscode_row::kParameterList]) {
            ReadLoadControl();
        }
        ScheduleSwitchableSegments(data_, host_);
        host_.SetSegmentRequestModes(1, DelayUnit());
        Send(upscode_row::kEnableAlarms);
        ReadNominals();
        if (!supported_[row]) {
            return ups_result::Refused;
        }
    }

    const bool binary = row == upscode_row::kBinary;
    // Binary replies get a fixed 1000-byte buffer. Text replies use kReplyBuffer, less the space
    // kept for the terminator.
    std::vector<uint8_t> reply(binary ? kBinaryReplyBuffer : kReplyBuffer);
    // A text reply keeps room for its terminator behind it.
    const size_t capacity = binary ? reply.size() : reply.size() - kReplyTerminator;
    size_t got = 0;
    const LinkResult result = link_.Exchange(request.data(), request.size(), reply.data(), capacity, &got,
                                             host_.PollingTriple());
    // Only a lost USB link drops the connection and its learnt data; other link failures keep the
    // port open.
    if (result == LinkResult::UsbLost) {
        Disconnect();
        return ups_result::NoAnswer;
    }
    if (result != LinkResult::Ok) {
        return ups_result::NoAnswer;
    }
    // binaryReply_ and replyLines_ are replaced only by a reply that parses. Callers read them
    // after a Done result.
    if (binary) {
        return ParseUpsCodeBinary(reply.data(), got, binaryReply_) ? ups_result::Done : ups_result::NoAnswer;
    }
    if (got < kShortestTextReply) {
        return ups_result::NoAnswer;
    }
    replyLines_ = UpsCodeReplyLines(reply.data(), got);
    return ups_result::Done;
}

// Substring match in any reply line, so the text may sit anywhere in a line.
bool UpsCode::ReplyContains(const char* text) const {
    for (const std::string& line : replyLines_) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Every result is retried up to CommandTries times, Refused included. A Done reply that fails
// parses becomes NoAnswer. The last attempt's result is returned, which is NoAnswer when the try
// count is 0.
UpsResult UpsCode::SendUntil(size_t row, const std::function<bool()>& parses) {
    const uint32_t tries = CommandTries(host_);
    UpsResult result = ups_result::NoAnswer;
    for (uint32_t attempt = 0; attempt < tries; ++attempt) {
        result = Send(row);
        if (result == ups_result::Done) {
            if (parses()) {
                return ups_result::Done;
            }
            // A reply that is not what the command answers is no answer.
            result = ups_result::NoAnswer;
        }
    }
    return result;
}

// listed is cleared before each parse, so a failed attempt leaves no partial list.
// commandListRead_ is set before the capability and segment sends, which stops them from learning
// again. The binary-shutdown modes are set after SetFeatureRequestModes, so they override its
// text-row choices for the long and permanent shutdowns.
UpsResult UpsCode::ReadFeatures() {
    std::array<bool, upscode_row::kCount> listed{};
    const UpsResult result = SendUntil(upscode_row::kCommandList, [&] {
        listed.fill(false);
        return ParseUpsCodeCommandList(replyLines_, listed);
    });
    if (result != ups_result::Done) {
        return result;
    }
    supported_ = listed;
    supported_[upscode_row::kCommandList] = true;
    commandListRead_ = true;
    SetFeatureRequestModes();
    ReadCapabilities();
    if (capabilities_[0] != 0) {
        SetupSegments();
    }
    if (HasCapability(0, kDriverBinaryShutdown)) {
        host_.SetRequestMode(request_id::kShutdownLong, request_mode::kQueued);
        host_.SetRequestMode(request_id::kShutdownPerm, request_mode::kQueued);
    }
    auto queuedIf = [](bool served) { return served ? request_mode::kQueued : request_mode::kRefused; };
    host_.SetRequestMode(request_id::kWriteValue, queuedIf((capabilities_[3] & 0x01) != 0));
    host_.SetRequestMode(request_id::kBinaryCommand, queuedIf(capabilities_[1] != 0));
    host_.SetRequestMode(request_id::kReadValue, queuedIf((capabilities_[3] & 0x04) != 0));
    return ups_result::Done;
}

// Each request is queued or answered at once only when its text row is listed. The meter requests
// need the status or nominals row; the service flag needs either test row.
void UpsCode::SetFeatureRequestModes() {
    using namespace upscode_row;
    auto mode = [](bool on, uint8_t value) { return on ? value : request_mode::kRefused; };
    const bool meters = supported_[kStatus] || supported_[kNominals];
    for (uint8_t id : {request_id::kOutput, request_id::kInput, request_id::kBattery}) {
        host_.SetRequestMode(id, mode(meters, request_mode::kQueued));
    }
    host_.SetRequestMode(request_id::kShutdownDelayGet, mode(supported_[kShutdownDelay], request_mode::kAtOnce));
    host_.SetRequestMode(request_id::kShutdownDelaySet, mode(supported_[kShutdownDelay], request_mode::kAtOnce));
    host_.SetRequestMode(request_id::kBatteryTest, mode(supported_[kBatteryTest], request_mode::kQueued));
    host_.SetRequestMode(request_id::kBatteryTestResult, mode(supported_[kBatteryTest], request_mode::kQueued));
    host_.SetRequestMode(request_id::kSystemTest, mode(supported_[kSystemTest], request_mode::kQueued));
    host_.SetRequestMode(request_id::kSystemTestResult, mode(supported_[kSystemTest], request_mode::kQueued));
    const bool tests = supported_[kBatteryTest] || supported_[kSystemTest];
    host_.SetRequestMode(request_id::kServiceFlagGet, mode(tests, request_mode::kAtOnce));
    host_.SetRequestMode(request_id::kServiceFlagSet, mode(tests, request_mode::kAtOnce));
    host_.SetRequestMode(request_id::kShutdownPerm, mode(supported_[kPowerDown], request_mode::kQueued));
    host_.SetRequestMode(request_id::kShutdownShort, mode(supported_[kPowerCycle], request_mode::kQueued));
    host_.SetRequestMode(request_id::kShutdownLong, mode(supported_[kPowerCycle], request_mode::kQueued));
    host_.SetRequestMode(request_id::kCancelShutdown, mode(supported_[kPowerUp], request_mode::kQueued));
}

// All bytes start at 0 and stay 0 without the binary row. Bit i of the presence byte marks byte i
// as present. Each present byte is read with type kUpsCodeBinarySegment + i. A failed read takes
// the default, e.g. presence 0x09 with a failed byte 3 gives 7.
void UpsCode::ReadCapabilities() {
    capabilities_.fill(0);
    if (!supported_[upscode_row::kBinary]) {
        return;
    }
    if (SendBinary(kCapabilityQuery, kCapabilityQuery, {}) != ups_result::Done || binaryReply_.data.empty()) {
        return;
    }
    const uint8_t present = binaryReply_.data[0];
    for (size_t i = 0; i < capabilities_.size(); ++i) {
        capabilities_[i] = (present >> i) & 1u;
    }
    for (size_t i = 0; i < capabilities_.size(); ++i) {
        if (capabilities_[i] == 0) {
            continue;
        }
        const bool read = SendBinary(static_cast<uint8_t>(kUpsCodeBinarySegment + i), kCapabilityQuery, {}) ==
                              ups_result::Done &&
                          binaryReply_.data.size() == 1;
        capabilities_[i] = read ? binaryReply_.data[0] : kDefaultCapabilities[i];
    }
}

// The count is capped at kMaxSegment. A count of 0 clears capability byte 0, which turns off the
// binary segment paths in SetupSegments' caller and in later HasCapability checks. Count 3 fills
// rows 0 to 3, with row 0's restart delay not settable. Count 1 fills only row 0, with its delay
// settable.
void UpsCode::SetupSegments() {
    if (SendBinary(kUpsCodeBinarySegment, kSegmentCountQuery, {}) != ups_result::Done ||
        binaryReply_.data.size() != 1) {
        return;
    }
    const size_t count = std::min<size_t>(binaryReply_.data[0], kMaxSegment);
    UpsChannelTable& channels = data_.channels;
    channels.clear();
    restartPending_.fill(false);
    data_.segmentCount = static_cast<uint16_t>(count);
    if (count == 0) {
        capabilities_[0] = 0;
        return;
    }
    const size_t last = count > 1 ? count : count - 1;
    for (size_t i = 0; i <= last; ++i) {
        channels.set(UpsChannelTable::kPresentRow, i, 1);
        channels.set(UpsChannelTable::kSwitchableRow, i, 1);
        restartPending_[i] = true;
        // The whole UPS has no restart delay of its own beside its segments.
        const bool settable = !(i == 0 && count > 1);
        channels.set(UpsChannelTable::kRestartDelayRow, i, settable ? 1 : 0);
    }
    RestoreSegments();
}

// segmentCount is reset first, so every early return leaves 0. A fixed parameter cannot be set and
// gets no request modes. A parameter that is not fixed and not on stops before the segment list.
// Names run "C00", "C07", "C12" up to kMaxSegment. The count becomes the highest listed number,
// and C00's restart delay is never settable.
void UpsCode::ReadLoadControl() {
    data_.segmentCount = 0;
    if (Send(upscode_row::kParameterList) != ups_result::Done || !ReplyContains(kUpsCodeLoadControlName) ||
        Send(upscode_row::kReadParameter, kUpsCodeLoadControl) != ups_result::Done) {
        return;
    }
    const bool fixed = ReplyContains(kUpsCodeLoadControlFixed);
    if (fixed) {
        supported_[upscode_row::kSetParameter] = false;
    } else {
        host_.SetRequestMode(request_id::kLoadControlGet, request_mode::kQueued);
        host_.SetRequestMode(request_id::kLoadControlSet, request_mode::kQueued);
    }
    if (!fixed && !ReplyContains(kUpsCodeLoadControlOn)) {
        return;
    }
    if (Send(upscode_row::kSegmentList) != ups_result::Done) {
        return;
    }
    UpsChannelTable& channels = data_.channels;
    // Segments are numbered 1 to n as the UPS lists them ("C01", "C02"...);
    // one more would be addressed, and refused, in every segment command.
    uint16_t count = 0;
    for (size_t segment = 0; segment <= kMaxSegment; ++segment) {
        const std::string name = "C" + std::string(segment < 10 ? "0" : "") + std::to_string(segment);
        if (!ReplyContains(name.c_str())) {
            continue;
        }
        channels.set(UpsChannelTable::kPresentRow, segment, 1);
        channels.set(UpsChannelTable::kSwitchableRow, segment, 1);
        channels.set(UpsChannelTable::kRestartDelayRow, segment, segment != 0 ? 1 : 0);
        count = static_cast<uint16_t>(segment);
    }
    data_.segmentCount = count;
    RestoreSegments();
}

// Connect reaches here, and the first kNominals send makes Exchange learn the features, which
// calls ReadNominals again in nested form. That inner call stores the values and sets
// nominalsRead_, which the check below detects. Only names starting with 'N' are stored. A nominal
// output of 230 gives 207 in slot 35 and 253 in slot 34.
UpsResult UpsCode::ReadNominals() {
    if (nominalsRead_) {
        return ups_result::Done;
    }
    std::vector<UpsCodePair> pairs;
    const UpsResult result =
        SendUntil(upscode_row::kNominals, [&] { return ParseUpsCodeNominals(replyLines_, pairs); });
    if (nominalsRead_) {
        return ups_result::Done;  // read while the command list was learnt
    }
    // Refused comes from an unlisted kNominals row after every retry.
    if (result == ups_result::Refused) {
        // A UPS without nominal values connects all the same.
        nominalsRead_ = true;
        return ups_result::Done;
    }
    if (result != ups_result::Done) {
        return result;
    }
    for (const UpsCodePair& pair : pairs) {
        if (pair.name[0] == 'N') {
            StoreValue(pair.name, pair.value);
        }
    }
    UpsMeterRecord& output = data_.outputMeters;
    if (output.valid(0)) {
        const double nominal = output.value(0);
        output.set(35, static_cast<uint32_t>(nominal - nominal * 0.1));
        output.set(34, static_cast<uint32_t>(nominal + nominal * 0.1));
    } else {
        output.setValidity(34, 0);
        output.setValidity(35, 0);
    }
    nominalsRead_ = true;
    return ups_result::Done;
}

// Names without a slot and values that do not parse are skipped, leaving the record as it was.
void UpsCode::StoreValue(const std::string& name, const std::string& value) {
    const UpsCodeSlot where = UpsCodeMeterSlot(name);
    int32_t v = 0;
    if (where.record == UpsCodeRecord::None || !ParseUpsCodeValue(value, v)) {
        return;
    }
    UpsMeterRecord& record = where.record == UpsCodeRecord::Input    ? data_.inputMeters
                             : where.record == UpsCodeRecord::Output ? data_.outputMeters
                                                                     : data_.batteryMeters;
    // Negative values keep their two's-complement bits in the record.
    record.set(where.slot, static_cast<uint32_t>(v));
}

// The polling triple is set before any exchange. Vendor USB names open USB unless it is already
// open; other names open serial unless USB mode is on. upsIdentified is set even when the nominals
// fail, and any failure is reported as NoAnswer.
UpsResult UpsCode::Connect() {
    EnsurePollingTriple(host_);
    const std::string name = host_.LinkSettings().deviceName;
    if (IsVendorUsbUpsName(name)) {
        if (!link_.usbMode() && !link_.OpenUsb(name)) {
            return ups_result::NoAnswer;
        }
    } else if (!link_.usbMode()) {
        // The verdict of this open only: a failed poll's ClearData leaves it,
        // so that the service can still tell why the port is closed.
        cableCheckFailed_ = false;
        if (!link_.OpenSerial(name, kSerialBaud)) {
            return ups_result::NoAnswer;
        }
        SerialHandle port = link_.port();
        if (settings_.UpsClass() == kClassCableCheck) {
            // The UPS's own cable loops DTR back on CTS.
            auto cts = [port](bool expected) {
                uint32_t status = 0;
                return SerialGetModemStatus(port, &status) && ((status & SERIAL_STATUS_CTS) != 0) == expected;
            };
            // The cable passes only if CTS follows DTR both low and high.
            const bool loopsBack = SerialSetDtr(port, false) && cts(false) && SerialSetDtr(port, true) && cts(true);
            if (!loopsBack) {
                link_.CloseSerial();
                cableCheckFailed_ = true;
                return ups_result::NoAnswer;
            }
        }
        SerialClearBreak(port);
        SerialPurge(port);
    }
    connected_ = true;
    const UpsResult result = ReadNominals();
    data_.upsIdentified = 1;
    return result == ups_result::Done ? ups_result::Done : ups_result::NoAnswer;
}

// ClearData runs before the link closes, so the next connect relearns the command list and
// nominals.
void UpsCode::Disconnect() {
    ClearData();
    link_.Close();
    connected_ = false;
}

// Resets what Exchange learns, leaving only the command-list row supported. cableCheckFailed_, the
// channel table and segmentCount are left as they are.
void UpsCode::ClearData() {
    capabilities_.fill(0);
    partNumber_.clear();
    serialNumber_.clear();
    upsName_.clear();
    partNumberPresent_ = serialNumberPresent_ = upsNamePresent_ = false;
    data_.outputMeters.clear();
    data_.inputMeters.clear();
    data_.batteryMeters.clear();
    commandListRead_ = false;
    nominalsRead_ = false;
    data_.lastPollTime = 0;
    supported_.fill(false);
    supported_[upscode_row::kCommandList] = true;
}

// WrongProduct is reported only while the port is closed after a failed cable check.
OwnPort UpsCode::PortState() const {
    if (link_.hasPort()) return OwnPort::Open;
    return cableCheckFailed_ ? OwnPort::WrongProduct : OwnPort::Closed;
}

// Returns false while a transaction runs, no port is open, or the alarm row is unlisted. Serial
// checks for waiting input; USB reads with no request. A failed USB read disconnects and returns
// true.
bool UpsCode::CheckLink() {
    if (link_.transacting() || !link_.hasPort() || !supported_[upscode_row::kEnableAlarms]) {
        return false;
    }
    if (!link_.usbMode()) {
        return link_.InputWaiting() > 0;
    }
    std::vector<uint8_t> buffer(kBinaryReplyBuffer);
    uint32_t count = static_cast<uint32_t>(buffer.size());
    const int result = link_.usb().Transfer(nullptr, 0, buffer.data(), &count, true, 0);
    if (result == kVendorUsbFailed) {
        Disconnect();
        return true;
    }
    return result == kVendorUsbOk && count > 0;
}

// Each text is read once. After it is present, the row is not sent again until ClearData resets
// the flag, and a failed read leaves the text as it was.
void UpsCode::ReadIdentityText(size_t row, const char* marker, std::string& text, bool& present) {
    if (present || Send(row) != ups_result::Done) {
        return;
    }
    std::string value;
    if (ParseUpsCodeIdentity(replyLines_, marker, value)) {
        text = value;
        present = true;
    }
}

// Identity rows are sent only after the command list is learnt. The part number is substituted
// only when the OEM name is set, the model is valid and contains that name; the first pair whose
// key equals it is used. A field that is absent gets validity 0 and empty text.
void UpsCode::GetUpsInfo(UpsInfoRecord& info) {
    if (commandListRead_) {
        ReadIdentityText(upscode_row::kPartNumber, "ACPN", partNumber_, partNumberPresent_);
        ReadIdentityText(upscode_row::kSerialNumber, "ACSN", serialNumber_, serialNumberPresent_);
        ReadIdentityText(upscode_row::kUpsName, "NNAME", upsName_, upsNamePresent_);
    }
    std::string part = partNumber_;
    const std::string model = info.text(UpsInfoRecord::kModel, UpsInfoRecord::kModelChars);
    if (!options_.oemName.empty() && info.u8(UpsInfoRecord::kModelValid) != 0 &&
        model.find(options_.oemName) != std::string::npos) {
        for (const auto& substitution : options_.partNumberSubstitutions) {
            if (part == substitution.first) {
                part = substitution.second;
                break;
            }
        }
    }
    info.setU8(UpsInfoRecord::kPartValid, partNumberPresent_ ? 1 : 0);
    info.setText(UpsInfoRecord::kPart, UpsInfoRecord::kPartWidth, partNumberPresent_ ? part : std::string());
    info.setU8(UpsInfoRecord::kSerialValid, serialNumberPresent_ ? 1 : 0);
    info.setText(UpsInfoRecord::kSerial, UpsInfoRecord::kSerialWidth,
                 serialNumberPresent_ ? serialNumber_ : std::string());
    info.setU8(UpsInfoRecord::kIdentityValid, upsNamePresent_ ? 1 : 0);
    info.setText(UpsInfoRecord::kIdentity, UpsInfoRecord::kIdentityWidth,
                 upsNamePresent_ ? upsName_ : std::string());
}

}  // namespace comm
