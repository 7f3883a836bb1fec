/*
 * Steps the service's UPS detection through the serial ports. The constructor builds a table of
 * consecutive port numbers, finds the configured port in it and starts the first detection.
 * OnTick, called from a timer, checks whether the running detection has answered. If no UPS was
 * found, SelectNextPort writes the next untried port's name into the detection record and
 * StartDetection runs again. FormatPortName builds each name from a network-supplied format,
 * passing only a rebuilt single conversion to snprintf.
 */
#include "console/dialogs/detection_walk.h"

#include <cctype>
#include <cstdio>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "core/objects/comm_setting.h"
#include "core/client/exceptions.h"

namespace console {

namespace {

constexpr uint8_t kSerial = 2;
constexpr uint8_t kUsb = 3;
// Two digits keep the widest formatted int plus flags well inside the 32-byte buffer
// FormatPortName uses.
constexpr size_t kMaxWidthDigits = 2;

// The one conversion of a port-name format, as we rebuild it.
struct Conversion {
    size_t start = 0;
    size_t end = 0;  // past the conversion letter
    std::string conversionText;  // the checked conversion, rebuilt: "%", flags, width, d or u
};

// Finds exactly one integer conversion; false for none, more, or any
// other conversion.
bool FindConversion(const std::string& format, Conversion* found) {
    int count = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        // A "%%" is a literal percent sign, not a conversion, and is stepped over.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        std::string flags;
        while (j < format.size() && std::string("-+ 0").find(format[j]) != std::string::npos) flags += format[j++];
        std::string width;
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) width += format[j++];
        // A trailing '%' or a width of three or more digits rejects the whole format.
        if (j >= format.size() || width.size() > kMaxWidthDigits) return false;
        const char letter = format[j];
        if (letter != 'd' && letter != 'i' && letter != 'u') return false;
        // A second valid conversion also rejects the format, so the port number fills exactly one
        // place.
        if (++count > 1) return false;
        found->start = i;
        found->end = j + 1;
        // 'i' is rebuilt as 'd'. "COM%02i" gives start 3, end 7 and the text "%02d".
        found->conversionText = "%" + flags + width + (letter == 'u' ? "u" : "d");
        i = j;
    }
    return count == 1;
}

// Turns "%%" into "%" in the text around the conversion, since that text is not passed through
// snprintf: "a%%b" becomes "a%b".
std::string WalkUnescape(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        result += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return result;
}

}  // namespace

DetectionService::~DetectionService() = default;

core::NIDIAdvancedCommPortDataType CommSettingDetection::PortData() { return settings_.GetAdvancedCommPortData(); }
core::NIDIAutoDetectedUPSType CommSettingDetection::DetectData() { return settings_.GetUPSAutoDetectData(); }
void CommSettingDetection::SetDetectData(const core::NIDIAutoDetectedUPSType& data) {
    settings_.SetUPSAutoDetectData(data);
}
void CommSettingDetection::PerformAutoDetect() { settings_.PerformAutoDetect(); }
int CommSettingDetection::GetAutoDetectResult() { return settings_.GetAutoDetectResult(); }
int CommSettingDetection::ResultCode() { return settings_.GetAutoDetectResultErrorCode(); }
bool CommSettingDetection::IsUpsDetected() { return settings_.IsUPSDetected() != 0; }

bool FormatPortName(const std::string& format, int port, size_t fieldSize, std::string* name) {
    Conversion conversion;
    std::string result;
    if (FindConversion(format, &conversion)) {
        // The format we pass is rebuilt from the checked parts, never the
        // text from the network.
        char number[32] = {};
        std::snprintf(number, sizeof number, conversion.conversionText.c_str(), port);
        result = WalkUnescape(format.substr(0, conversion.start)) + number + WalkUnescape(format.substr(conversion.end));
    } else {
        // A rejected format is used as plain text, with no unescaping: "COM" and port 3 give
        // "COM3".
        result = format + std::to_string(port);
    }
    // The name plus its terminator must fit: "COM%d", port 12 and fieldSize 5 give "COM12", five
    // characters, which is refused.
    if (fieldSize == 0 || result.size() > fieldSize - 1) return false;
    *name = result;
    return true;
}

DetectionWalk::DetectionWalk(DetectionService& service, int portCount, int currentPort, std::function<void()> warn)
    : service_(service), warn_(std::move(warn)) {
    if (portCount > 0) {
        const core::NIDIAdvancedCommPortDataType data = service_.PortData();
        format_ = data.StandardDevicesPrintf.str();
        for (int i = 0; i < portCount; ++i) {
            // Ports are numbered consecutively from FirstStandardDeviceNum. If currentPort is
            // outside that range, currentIndex_ stays -1.
            const int port = data.FirstStandardDeviceNum + i;
            table_.push_back(Entry{port, false});
            if (port == currentPort) currentIndex_ = i;
        }
        portsLeft_ = portCount;
    }
    // The first detection starts here, on the record as the caller left it.
    StartDetection();
}

void DetectionWalk::StartDetection() {
    core::NIDIAutoDetectedUPSType data = service_.DetectData();
    const std::string address = data.Address.str();
    switch (data.ConnectionType) {
    case kSerial: message_ = FormatResString(ids::kDetectingOnPort, {address}); break;
    case kUsb: message_ = LoadResString(ids::kDetectingOnUsb); break;
    default: message_ = FormatResString(ids::kDetectingAt, {address}); break;
    }
    try {
        service_.PerformAutoDetect();
        // A refused start ends the walk: its result is what the caller shows.
        refused_ = service_.ResultCode() != 0;
    } catch (const core::ExceptionCommunicationsError&) {
        if (warn_) warn_();
    }
    // The configured port out of the table starts the walk without using
    // up a table entry.
    if (currentIndex_ >= 0) walked_.push_back(table_[static_cast<size_t>(currentIndex_)].port);
    // Marks the started port tried. SelectNextPort sets currentIndex_ but leaves marking to this
    // step, so each port is counted once.
    if (portsLeft_ > 0 && currentIndex_ >= 0) {
        --portsLeft_;
        table_[static_cast<size_t>(currentIndex_)].tried = true;
    }
}

bool DetectionWalk::SelectNextPort() {
    const int count = static_cast<int>(table_.size());
    // portsLeft_ is positive only when the table has entries, so count is never 0 in the modulo
    // below.
    while (portsLeft_ > 0) {
        int found = -1;
        for (int step = 1; step <= count; ++step) {
            // The scan starts just after the current index and wraps. With 4 ports and current
            // index 2, it checks 3, 0 and 1, then stops at 2. With index -1, it checks 0 to 3.
            const int index = ((currentIndex_ < 0 ? -1 : currentIndex_) + step + count) % count;
            if (index == currentIndex_) break;
            if (!table_[static_cast<size_t>(index)].tried) {
                found = index;
                break;
            }
        }
        if (found < 0) return false;
        Entry& entry = table_[static_cast<size_t>(found)];
        core::NIDIAutoDetectedUPSType data = service_.DetectData();
        std::string name;
        if (!FormatPortName(format_, entry.port, data.Address.bytes.size(), &name)) {
            // A name that does not fit would name another port: skip it.
            entry.tried = true;
            --portsLeft_;
            continue;
        }
        // The new name replaces the address in the detection record, which StartDetection then
        // uses.
        data.Address.assign(name);
        service_.SetDetectData(data);
        currentIndex_ = found;
        return true;
    }
    return false;
}

bool DetectionWalk::IsDetectionFinished() {
    // Answered with anything but "still running": done, or refused.
    return service_.GetAutoDetectResult() == kAnswered && service_.ResultCode() != kStillRunning;
}

DetectionWalk::Tick DetectionWalk::OnTick() {
    // A tick that arrives while another is being handled returns Busy without touching the
    // service.
    if (busy_) return Tick::Busy;
    busy_ = true;
    Tick result = Tick::Again;
    if (refused_) {
        result = Tick::Done;
    } else if (!IsDetectionFinished()) {
        result = Tick::Again;
    } else if (service_.ResultCode() != 0 || service_.IsUpsDetected() || portsLeft_ == 0) {
        result = Tick::Done;
    } else if (SelectNextPort()) {
        StartDetection();
    } else {
        result = Tick::Done;
    }
    busy_ = false;
    return result;
}

}  // namespace console
