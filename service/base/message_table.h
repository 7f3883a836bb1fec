#pragma once
// The service's own texts, looked up by number: status lines, battery-log
// states, start-up errors and the usage text.

#include <cstddef>
#include <cstdint>
#include <string>

namespace service {

// Start-up error numbers (the text of each is in the table).
enum StartupErrorText : uint16_t {
    kTextNoThreads = 23,
    kTextNoNetwork = 24,
    kTextNoConfiguration = 25,
    kTextNoGroupFile = 26,
    kTextNoAlertFile = 27,
    kTextNoPrivileges = 28,
    kTextUsage = 29,
    kTextNoServiceHost = 30,
    kTextNoProgramPath = 31,
    kTextServiceError = 32,
};

enum MessageText : uint16_t {
    kTextWrongProduct = 1,
    kTextShutdownComplete = 13,
    kTextShutdownError = 14,
    kTextLogRateSet = 20,
    kTextLogsCleared = 21,
};

// The text of id; empty for an id the table does not have.
std::string GetMessageText(uint32_t id);

// The same into a buffer of size bytes: cut to size - 1 characters and
// terminated (nothing written when size is 0).
void GetMessageText(uint32_t id, char* buffer, size_t size);

}  // namespace service
