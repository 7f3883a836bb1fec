/*
 * Maps the service's message numbers to fixed texts by a linear search of a constant table,
 * returning them as strings or copying them, cut and terminated, into a caller's buffer; numbers
 * the table lacks give empty text.
 */
#include "service/base/message_table.h"

#include <algorithm>
#include <cstring>

namespace service {

namespace {

// One table row: a message number and its text, a literal that lives as long as the program.
struct MessageEntry {
    uint32_t id;
    const char* text;
};

// Searched in order; the first entry with the id gives the text.
constexpr MessageEntry kServiceMessageTable[] = {
    {0, "***** Log file cleared by user *****"},
    {1, "This software operates with %s UPSs"},
    {2, "INFORMATION: Battery management log started"},
    {3, "INFORMATION: Battery management log stopped"},
    {4, "***** Log file cleared by user *****"},
    {5, "KCY STATUS: Charging"},
    {6, "KCY STATUS: Discharging"},
    {7, "KCY STATUS: Floating"},
    {8, "KCY STATUS: Resting"},
    {9, "KCY STATUS: Charger Off"},
    {10, "BATTERY STATUS: Charging"},
    {11, "BATTERY STATUS: Discharging"},
    {12, "BATTERY STATUS: Floating"},
    {13, "System shutdown is complete, power down is imminent"},
    {14, "System error during shutdown"},
    {15, "Scheduled system shutdown in %d minutes"},
    {16, "Scheduled shutdown for load segment %d in %d minutes"},
    {17, "Scheduled system shutdown cancelled"},
    {19, "Scheduled shutdown for load segement %d cancelled"},
    {20, "Log rate set to %u minutes, size %u days"},
    {21, "Logs cleared"},
    {22, "Quorvex - Fatal Error"},
    {23, "Unable to create Voltsentinel threads."},
    {24, "Unable to initialize IPC operations."},
    {25, "Unable to read configuration file. Reinstall Quorvex and try again."},
    {26, "Unable to read group ID file. Reinstall Quorvex and try again."},
    {27, "Unable to read alert customization file. Reinstall Quorvex and try again."},
    {28, "Unable to obtain system shutdown privileges. Quorvex cannot shut down the system."},
    {29, "USAGE: QV3 [/Poll=<UPS Poll Rate>] [/B<UPS Baud Rate>] [/P<UPS Baud Rate>] "
         "[/T<units_ms>,<start>,<stop>]"},
    {30, "Start of service control dispatcher failed"},
    {31, "Error obtaining program path"},
    {32, "SERVICE ERROR: %s"},
};

}  // namespace

std::string GetMessageText(uint32_t id) {
    // The first row with the number wins, so a later row with the same number would never be
    // returned.
    for (const auto& entry : kServiceMessageTable) {
        if (entry.id == id) {
            return entry.text;
        }
    }
    // An unknown number gives the empty text, which the buffer form writes as a lone terminator.
    return std::string();
}

void GetMessageText(uint32_t id, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    const std::string text = GetMessageText(id);
    // size - 1 keeps room for the terminator: with size 10, a 30-character text copies 9
    // characters and puts the NUL at index 9.
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace service
