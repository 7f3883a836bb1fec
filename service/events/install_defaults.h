#pragma once
// What an installation writes for the service: the settings record for a
// UPS on a serial port, and the event table (the texts of the events and no
// alert actions, as VoltsentinelEvents.def and the first live table).
// configure writes them; the demo and the tests lay them out too.

#include <cstdint>
#include <string>
#include <vector>

#include "common/settings_records.h"
#include "service/events/event_table.h"

namespace service {

// The settings of an XCP UPS (class 5) on the serial port device, with the
// timings and polling values an installation starts with.
common::ServiceConfigRecord InstalledSettings(const std::string& device);

// Events 0 to 177: the service's own events, then a raise and a clear event
// for each of the 80 alarms (alarm 79 clears with 177).
constexpr size_t kDefaultEventCount = 178;

std::vector<EventTableRecord> DefaultEventRecords(uint16_t powerFailDelay = 5);
// A whole event file: the 148-byte header (number of standard events, number
// of additional ones) and the records.
std::vector<uint8_t> EventFileBytes(const std::vector<EventTableRecord>& records);

}  // namespace service
