/*
 * Answers the consoles' user-list requests from a file of fixed-size, scrambled name records.
 * Count derives the number of names from the file's size, and Name reads and unscrambles one
 * record. HandleRequest fills the request buffer in place through PayloadView, using Count and
 * Name for each entry.
 */
#include "service/alerts/user_list.h"

#include <array>
#include <cstring>

#include "common/record_file.h"
#include "common/scramble.h"
#include "protocol/nidi_catalogue.h"
#include "service/base/payload_view.h"

namespace service {

namespace {

namespace msg = protocol::msg;
// Result for an unknown id, a buffer too short for the reply, or too many entries.
constexpr uint8_t kRefused = 3;
// One entry of request 142 and the whole of request 62: index, name.
constexpr size_t kEntrySize = 2 + UserList::kRecordSize;

}  // namespace

// A missing file is an empty list, not an error, while a size that is not a whole number of
// records fails. The count is capped at 65535 to fit the reply's 16 bits.
uint8_t UserList::Count(uint16_t& count) const {
    count = 0;
    if (!common::FileExists(path_)) return common::kFileOk;
    const uint64_t size = common::GetFileSizeByName(path_);
    if (size % kRecordSize != 0) return common::kFileFailed;
    count = static_cast<uint16_t>(std::min<uint64_t>(size / kRecordSize, UINT16_MAX));
    return common::kFileOk;
}

uint8_t UserList::Name(uint16_t index, std::string& name) const {
    name.clear();
    uint16_t count = 0;
    // The count is read again for each name, so an index past the file's current end fails before
    // any read.
    if (Count(count) != common::kFileOk || index >= count) return common::kFileFailed;
    std::array<uint8_t, kRecordSize> record{};
    size_t read = 0;
    const uint8_t result = common::ReadRecordFile(clock_, path_, record.data(), record.size(), index,
                                                  common::SeekOrigin::Start, 1, kRecordSize, &read);
    if (result != common::kFileOk || read != 1) return common::kFileFailed;
    // The record is unscrambled in place after it is read. strnlen bounds a name that fills the
    // whole record with no terminator.
    common::UnscrambleBytes(record.data(), record.size());
    const char* text = reinterpret_cast<const char*>(record.data());
    name.assign(text, strnlen(text, record.size()));
    return common::kFileOk;
}

bool UserList::Serves(uint8_t id) {
    return id == msg::AllUserSizeInfo || id == msg::AllUserInfo || id == msg::AllUserInfoPacked;
}

uint8_t UserList::HandleRequest(uint8_t id, uint8_t* data, size_t length) const {
    PayloadView p(data, length);
    if (id == msg::AllUserSizeInfo) {
        uint16_t count = 0;
        const uint8_t result = Count(count);
        p.setU16(0, count);
        return result;
    }
    if (id == msg::AllUserInfo) {
        if (!p.has(0, kEntrySize)) return kRefused;
        std::string name;
        const uint8_t result = Name(p.u16(0), name);
        // The name field is written even when Name failed, in that case with the empty name it
        // returns.
        p.setText(2, kRecordSize, name);
        return result;
    }
    // The layout is the count at offset 0, then the entries from offset 2, each an index followed
    // by its name field. Entry i starts at 2 + i*kEntrySize, and its name 2 bytes later. The count
    // is capped before the size check, which keeps the product small.
    if (id == msg::AllUserInfoPacked) {
        const uint16_t count = p.u16(0);
        if (count > kMaxEntriesPerRequest) return kRefused;
        if (!p.has(2, count * kEntrySize)) return kRefused;
        for (uint16_t i = 0; i < count; ++i) {
            const size_t at = 2 + i * kEntrySize;
            std::string name;
            const uint8_t result = Name(p.u16(at), name);
            // The first entry that fails ends the reply with its result; the entries before it are
            // already filled.
            if (result != common::kFileOk) return result;
            p.setText(at + 2, kRecordSize, name);
        }
        return common::kFileOk;
    }
    return kRefused;
}

}  // namespace service
