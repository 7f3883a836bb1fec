/*
 * Builds what a fresh installation starts with: a fixed settings record for a serial-port UPS, and
 * the default event table with its on-disk bytes. DefaultEventRecords takes fixed texts for events
 * 0 to 29 and generates alarm texts for the rest. Only event 24 gets a notification delay.
 * EventFileBytes puts a record-sized header in front, whose first two bytes split the record count
 * into standard and additional events, then appends each packed record in order.
 */
#include "service/events/install_defaults.h"

#include <algorithm>
#include <string>

#include "common/little_endian.h"

namespace service {

namespace {

// The header's first byte counts at most this many records as standard ones.
constexpr size_t kStandardEvents = 26;
constexpr uint32_t kDefaultsPowerFailEvent = 24;

// The service's own events and the alarms it names.
const char* fixedText(size_t event) {
    switch (event) {
        case 0: return "Shutdown in $MINUTES minutes";
        case 1: return "Shutdown in less than one minute";
        case 2: return "Shutdown cancelled";
        case 3: return "System shutdown started";
        case 4: return "UPS shutdown command failed";
        case 5: return "Service notice";
        case 6: return "Monitoring service started";
        case 7: return "Monitoring service stopped";
        case 8: return "Service flag set";
        case 9: return "The UPS port cannot be used";
        case 10: return "UPS test started";
        case 11: return "UPS battery replacement is due";
        case 12: return "UPS shutdown carried out";
        case 13: return "UPS monitoring installed";
        case 14: return "Scheduled shutdown";
        case 15: return "Scheduled shutdown cancelled";
        case 16: return "Mail command $POP3SUBCOMMAND received";
        case 17: return "Mail command $POP3SUBCOMMAND: $RESULT";
        case 18: return "Power anomaly";
        case 19: return "$ANOMALIES power anomalies";
        case 20: return "Communication with the UPS lost";
        case 21: return "Communication with the UPS established";
        case 22: return "UPS alarm";
        case 23: return "UPS alarm cleared";
        case 24: return "Power failure: the UPS is on battery";
        case 25: return "Power restored: the UPS is on mains";
        case 26: return "UPS battery low";
        case 27: return "UPS battery no longer low";
        case 28: return "UPS output off";
        case 29: return "UPS output on";
        // Events from 30 on have no fixed text and get a generated alarm text.
        default: return nullptr;
    }
}

}  // namespace

// Only the device name comes from the caller; every other field is a fixed installation value.
common::ServiceConfigRecord InstalledSettings(const std::string& device) {
    common::ServiceConfigRecord r;
    r.version = common::ServiceConfigRecord::kCurrentVersion;
    r.length = common::ServiceConfigRecord::kSize;
    r.contactLowBatteryLine = 1;
    r.contactShutdownLine = 1;
    r.upsClass = 5;
    r.portType = 0;
    r.firstStandardDeviceNum = 100;
    common::setText(r.standardDevicesPrintf, "/dev/ttyS%d");
    common::setText(r.deviceName, device);
    r.ipPort = 3069;
    r.winkTime = 5;
    r.countdownTime = 2;
    r.downSystemTime = 120;
    r.dataLogDays = 30;
    r.dataLogInterval = 1800;
    r.baudRate = 9600;
    r.serialParameters = {140, 8, 8, 12};
    r.pollUnitsMs = 100;
    r.pollStart = 20;
    r.pollStop = 10;
    r.pollingInterval = 15;
    r.timeout = 25;
    r.retries = 3;
    r.segmentControlEnabled = 0xFF;
    return r;
}

std::vector<EventTableRecord> DefaultEventRecords(uint16_t powerFailDelay) {
    // Default-constructed records carry kNoText offsets and kNoBroadcast, so no event has an alert
    // action.
    std::vector<EventTableRecord> records(kDefaultEventCount);
    for (size_t e = 0; e < records.size(); ++e) {
        std::string text;
        if (const char* fixed = fixedText(e)) {
            text = fixed;
        } else {
            // Alarm i raises 2i + 18 and clears with the next number.
            const size_t alarm = (e - 18) / 2;
            text = "UPS alarm " + std::to_string(alarm) + (e % 2 == 0 ? " active" : " cleared");
        }
        common::setText(records[e].text, text);
    }
    // All other events keep a notification delay of 0.
    records[kDefaultsPowerFailEvent].notificationDelay = powerFailDelay;
    return records;
}

std::vector<uint8_t> EventFileBytes(const std::vector<EventTableRecord>& records) {
    // The header is as long as one record and zero except its first two bytes.
    std::vector<uint8_t> bytes(EventTableRecord::kSize, 0);
    const size_t standard = std::min(records.size(), kStandardEvents);
    bytes[0] = static_cast<uint8_t>(standard);
    // For the 178 default records this writes 26 and 152; the second count is capped at 255 so it
    // fits in one byte.
    bytes[1] = static_cast<uint8_t>(std::min<size_t>(records.size() - standard, 255));
    for (const auto& r : records) {
        const auto packed = common::packRecord(r);
        bytes.insert(bytes.end(), packed.begin(), packed.end());
    }
    return bytes;
}

}  // namespace service
