#pragma once
// Result codes of the contact-closure line test, and the event table merge.

#include <cstdint>
#include <vector>

namespace setup {

constexpr int32_t kDryContactAcceptable = 0;
constexpr int32_t kDryContactNotOpened = 7;
constexpr int32_t kDryContactUnreadable = 101;
// The maker's fixed contact model: neither CTS nor DCD on; CTS in the state
// its model code names.
constexpr int32_t kDryContactFixedNoLines = 102;
constexpr int32_t kDryContactFixedCtsState = 103;
// Other models: neither CTS nor DCD on; DCD in the state its model code names.
constexpr int32_t kDryContactNoLines = 104;
constexpr int32_t kDryContactDcdState = 106;
// The port has no modem lines at all (a pty, a three-wire cable).
constexpr int32_t kDryContactNoModemLines = 107;

// The user's event table merged with the new default table (each whole
// 148-byte records, head first): the user's standard events, the new
// standard events of the default table, the user's custom events after
// them, then the default table's further custom slots; the head is the
// default's with the larger custom count. changed is false (and user comes
// back) when both heads agree. Empty when a table is shorter than its head
// says or the result would pass 255 events.
std::vector<uint8_t> MergeEventTables(const std::vector<uint8_t>& user, const std::vector<uint8_t>& defaults,
                                      bool& changed);

}  // namespace setup
