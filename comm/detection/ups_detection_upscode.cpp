// The UPScode II probe of a serial port whose UPS did not answer XCP.

#include <algorithm>
#include <charconv>
#include <string_view>

#include "comm/detection/oem_model_table.h"
#include "comm/detection/ups_detection_steps.h"

namespace comm {

namespace {

// UPScode II runs at 1200 baud. The serial-number reply is read into only the first 70 bytes of
// the buffer.
constexpr uint32_t kUpsCodeBaud = 1200;
constexpr size_t kReplyMax = 512;
constexpr size_t kSerialReplyMax = 70;
constexpr int kListAttempts = 5;
constexpr int64_t kWakeUpPauseMs = 300;
constexpr int64_t kListPauseMs = 1000;
constexpr uint32_t kListWaitMs = 4000;
constexpr uint32_t kSerialWaitMs = 1000;
constexpr uint32_t kNominalsWaitMs = 3000;
constexpr uint32_t kValuesWaitMs = 2000;
constexpr uint32_t kOutletsWaitMs = 2000;
constexpr int16_t kMostOutlets = 12;
constexpr uint32_t kRatingUnit = 1000;

// The UPS's reply to one request, as far as it came.
std::string_view exchange(XcpConnection& connection, std::string_view request, char* reply, size_t replySize,
                          uint32_t waitMs) {
    int32_t code = XCPERR_NOERROR;
    const uint32_t got =
        XcpExchange(reinterpret_cast<const uint8_t*>(request.data()), static_cast<uint32_t>(request.size()),
                    reinterpret_cast<uint8_t*>(reply), static_cast<uint32_t>(replySize), 0, waitMs, &code,
                    &connection);
    // The view never exceeds the buffer, even when more was reported. The exchange's error code is
    // dropped, so a failure shows only as a short or empty reply.
    return std::string_view(reply, std::min<size_t>(got, replySize));
}

// The decimal number at the start of text ("1.5" is 1.5), or 0.
double leadingNumber(std::string_view text) {
    // Example: "1.5kVA" reads 1.5, "1.2.3" reads 1.2, and text that starts with a letter reads 0.
    const size_t end = text.find_first_not_of("0123456789.");
    text = text.substr(0, end);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

uint32_t ratingFrom(double thousands) {
    const double va = thousands * kRatingUnit;
    // Zero, negative and NaN give 0, and values at or above UINT32_MAX clamp to it. A reading of
    // 1.5 gives 1500.
    if (!(va > 0)) {
        return 0;
    }
    return va >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(va);
}

}  // namespace

bool ProbeUpsCodeSerial(XcpDiscoveryRecord& discovery, const char* portName, DetectedUps& record,
                        const DetectionEnv& env) {
    if (portName == nullptr) {
        return false;
    }
    // The records are filled before the port is touched, so even a failed probe leaves a serial
    // UPScode record, named after the port and marked undetected.
    discovery = XcpDiscoveryRecord();
    discovery.connectionType = XCP_TYPE_SERIAL;
    discovery.modelName = kUnknownDescriptiveMessage;
    discovery.speed = kUpsCodeBaud;
    discovery.port = 0;
    discovery.hostText = std::string(portName).substr(0, kDiscoveryHostMax);
    discovery.addressText = std::string(portName).substr(0, kDiscoveryAddressMax);
    FillFromDiscovery(discovery, record);
    record.Protocol = kDetectedUpsCode;
    record.UPSDetected = 0;
    record.UPSModelDescription.assign(kUnknownModel);
    record.UPSManufacturerName.assign(kUnknownManufacturer);
    record.GetCommunityStringValid = 0;
    record.SetCommunityStringValid = 0;

    const std::string device = SerialDeviceOf(portName, env.hooks);
    if (device.empty()) {
        return false;
    }
    int32_t code = XCPERR_DISABLEVERIFY;
    std::unique_ptr<XcpConnection> connection =
        XcpOpen(XCP_TYPE_SERIAL, device.c_str(), "", kUpsCodeBaud, &code, env.clock, env.hooks.serialOpener);
    if (!connection) {
        return false;
    }

    static const uint8_t kWakeUp[] = {0x11, 0x0D, 0x0D};
    // The wake-up bytes go out with no reply expected, and a 300 ms pause follows.
    XcpExchange(kWakeUp, sizeof kWakeUp, nullptr, 0, 0, 0, &code, connection.get());
    XcpSleep(kWakeUpPauseMs, env.clock);

    char reply[kReplyMax];
    bool listed = false;
    // Up to five list requests are sent, each after a 1 s pause and waiting up to 4 s. A reply
    // containing "UPDS" counts as a UPS, and with no answer this takes about 25 s.
    for (int attempt = 0; attempt < kListAttempts && !listed; ++attempt) {
        XcpSleep(kListPauseMs, env.clock);
        listed = exchange(*connection, "UPCL\r", reply, sizeof reply, kListWaitMs).find("UPDS") !=
                 std::string_view::npos;
    }
    if (!listed) {
        XcpCloseConnection(connection);
        return false;
    }
    record.UPSDetected = 1;
    record.GetCommunityStringValid = 1;

    std::string_view answer = exchange(*connection, "UPSN\r0\r", reply, kSerialReplyMax, kSerialWaitMs);
    // The serial number starts 6 bytes after "ACSN". It ends 2 bytes before the reply's end or at
    // a zero byte, and is cut to the field's size.
    if (answer.size() > 6) {
        const size_t at = answer.find("ACSN");
        answer.remove_suffix(2);
        if (at != std::string_view::npos && at + 6 < answer.size()) {
            std::string_view serial = answer.substr(at + 6);
            serial = serial.substr(0, serial.find('\0'));
            record.UPSSerialNumber.assign(serial.substr(0, record.UPSSerialNumber.kSize - 1));
        }
    }

    answer = exchange(*connection, "UPDV\r", reply, sizeof reply, kNominalsWaitMs);
    if (answer.size() > 7) {
        const size_t at = answer.find("NOSNN");
        // The rating is read 7 bytes after "NOSNN", in thousands: "1.5" there gives 1500.
        if (at != std::string_view::npos && at + 7 < answer.size()) {
            discovery.rating = ratingFrom(leadingNumber(answer.substr(at + 7)));
        }
    }

    answer = exchange(*connection, "UPDS\r", reply, sizeof reply, kValuesWaitMs);
    // Any reply without MOUL3 or MOUL2, an empty one included, gives 1.
    discovery.ratingCompanion = answer.find("MOUL3") != std::string_view::npos   ? 3
                                : answer.find("MOUL2") != std::string_view::npos ? 2
                                                                                 : 1;

    static const char kOutletQuery[] = {'\x80', '\x00', '\x00', '\x80'};
    answer = exchange(*connection, std::string_view(kOutletQuery, sizeof kOutletQuery), reply, sizeof reply,
                      kOutletsWaitMs);
    // The fourth reply byte is taken as the outlet count. Values outside 1 to 12 leave
    // NumberOutputs as it was.
    if (answer.size() >= 4) {
        const uint8_t outlets = static_cast<uint8_t>(answer[3]);
        if (outlets >= 1 && outlets <= kMostOutlets) {
            record.NumberOutputs = outlets;
        }
    }
    XcpCloseConnection(connection);
    // Returns true once the list request was answered, whatever the later replies held.
    return true;
}

}  // namespace comm
