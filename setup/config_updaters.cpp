// What an upgrade runs on an existing installation's settings, the contact
// closure line test, and the plug-and-play clean-up (nothing to clean here).

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/xcp/serial_port.h"
#include "common/record_file.h"
#include "platform/atomic_file.h"
#include "platform/file_store.h"
#include "setup/config_updaters.h"
#include "setup/configure.h"
#include "setup/configure_state.h"

namespace setup {

namespace {

// One event table entry; record 0 is the head, whose byte 0 holds the standard event count and
// byte 1 the custom count.
constexpr size_t kEventRecordSize = 148;
constexpr size_t kMaxEventRecords = 256;
constexpr size_t kStatisticsSize = 22;
constexpr uint32_t kDryContactBaud = 1200;
constexpr const char* kContactModelValue = "ContactClosureFixedModel";

// A null directory gives the relative path Config/name; "/opt/app" and "/opt/app/" both give
// "/opt/app/Config/" followed by the name.
std::string configFile(const char* directory, const char* name) {
    std::string path = directory ? directory : "";
    if (!path.empty() && path.back() != '/') path += '/';
    return path + "Config/" + name;
}

bool replaceFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    return platform::writeFileAtomically(path, bytes, kSettingsFileMode);
}

// The whole file as records of recordSize bytes; false when it cannot be read.
bool readRecords(const std::string& path, size_t recordSize, size_t maxRecords, std::vector<uint8_t>& out,
                 size_t& records) {
    // The buffer holds maxRecords zeroed records; callers trim it to the whole records actually
    // read.
    out.assign(recordSize * maxRecords, 0);
    records = 0;
    return common::ReadRecordFile(Configure().clockRef(), path, out.data(), out.size(), 0, common::SeekOrigin::Start,
                                  maxRecords, recordSize, &records) == common::kFileOk;
}

}  // namespace

std::vector<uint8_t> MergeEventTables(const std::vector<uint8_t>& user, const std::vector<uint8_t>& defaults,
                                      bool& changed) {
    changed = false;
    const auto record = [](const std::vector<uint8_t>& table, size_t index) {
        return table.begin() + static_cast<std::ptrdiff_t>(index * kEventRecordSize);
    };
    const size_t userRecords = user.size() / kEventRecordSize;
    const size_t defaultRecords = defaults.size() / kEventRecordSize;
    if (userRecords == 0 || defaultRecords == 0) return {};
    const size_t n = user[0], m = user[1], n2 = defaults[0], m2 = defaults[1];
    // Example: a head saying 3 standard and 2 custom events needs at least 6 records, the head
    // included.
    if (n + m + 1 > userRecords || n2 + m2 + 1 > defaultRecords) return {};
    if (n == n2 && m == m2) return user;
    // The user's custom events all stay: the larger count of the two.
    const size_t custom = std::max(m, m2);
    if (n2 + custom > kMaxEventRecords - 1) return {};
    std::vector<uint8_t> out((1 + n2 + custom) * kEventRecordSize, 0);
    auto copy = [&](const std::vector<uint8_t>& from, size_t fromIndex, size_t toIndex) {
        std::copy(record(from, fromIndex), record(from, fromIndex + 1),
                  out.begin() + static_cast<std::ptrdiff_t>(toIndex * kEventRecordSize));
    };
    copy(defaults, 0, 0);
    out[1] = static_cast<uint8_t>(custom);
    // Example with user counts 3, 2 and default counts 5, 4: records 1 to 3 come from the user, 4
    // and 5 from the defaults. User standard events past the default count are not carried over.
    for (size_t i = 1; i <= n2; ++i) copy(i <= n ? user : defaults, i, i);
    // Continuing the example: user records 4 and 5 land in slots 6 and 7.
    for (size_t i = 1; i <= m; ++i) copy(user, n + i, n2 + i);
    // Continuing: default records 8 and 9 fill slots 8 and 9. This loop is empty when the user has
    // at least as many custom events as the defaults.
    for (size_t i = m + 1; i <= m2; ++i) copy(defaults, n2 + i, n2 + i);
    changed = true;
    return out;
}

}  // namespace setup

using setup::Configure;

extern "C" {

int32_t UpdateVoltsentinelCfgFile(const char* directory) {
    auto& s = Configure();
    const std::string path = setup::configFile(directory, "Voltsentinel.cfg");
    using Record = common::ServiceConfigRecord;
    uint8_t head[Record::kHeadSize] = {};
    size_t got = 0;
    // The first read takes only the head, to learn the version and the stored length.
    if (common::ReadRecordFile(s.clockRef(), path, head, sizeof head, 0, common::SeekOrigin::Start, 1, sizeof head,
                               &got) != common::kFileOk ||
        got != 1) {
        return 0;
    }
    const uint16_t version = common::getU16(head);
    // The record holds 406 bytes; a longer stored length reads only those.
    size_t length = std::min<size_t>(common::getU32(head + 2), Record::kSize);
    length = std::max(length, Record::kHeadSize);
    std::vector<uint8_t> bytes(length, 0);
    if (common::ReadRecordFile(s.clockRef(), path, bytes.data(), bytes.size(), 0, common::SeekOrigin::Start, 1, length,
                               &got) != common::kFileOk ||
        got != 1) {
        return 0;
    }
    // Clears whatever the shared settings held before unpacking the file's bytes into them.
    s.settings = Record{};
    common::unpackRecord(bytes.data(), bytes.size(), s.settings);
    if (version == 0) {
        s.settings.version = Record::kCurrentVersion;
        s.settings.length = Record::kSize;
    }
    // Written back, the record is never longer than it says.
    s.settings.length = std::min<uint32_t>(s.settings.length, Record::kSize);
    // Only loads the shared settings; the next export, which packs and writes them, must run after
    // this one.
    return 1;
}

int32_t WriteVoltsentinelCfgFile(const char* directory) {
    const auto bytes = common::packRecord(Configure().settings);
    return setup::replaceFile(setup::configFile(directory, "Voltsentinel.cfg"),
                              std::vector<uint8_t>(bytes.begin(), bytes.end()))
               ? 1
               : 0;
}

int32_t UpdateVoltsentinelEventsCfgFile(const char* directory) {
    const std::string userPath = setup::configFile(directory, "VoltsentinelEvents.cfg");
    const std::string defaultPath = setup::configFile(directory, "VoltsentinelEvents.def");
    std::vector<uint8_t> user, defaults;
    size_t userRecords = 0, defaultRecords = 0;
    // Either file being unreadable stops the update and leaves the user's table as it is.
    if (!setup::readRecords(userPath, setup::kEventRecordSize, setup::kMaxEventRecords, user, userRecords) ||
        !setup::readRecords(defaultPath, setup::kEventRecordSize, setup::kMaxEventRecords, defaults, defaultRecords)) {
        return 0;
    }
    // Trims the zero padding readRecords added, so MergeEventTables sees only the records the
    // files hold.
    user.resize(userRecords * setup::kEventRecordSize);
    defaults.resize(defaultRecords * setup::kEventRecordSize);
    bool changed = false;
    const auto merged = setup::MergeEventTables(user, defaults, changed);
    if (merged.empty()) return 0;
    if (!changed) return 1;
    return setup::replaceFile(userPath, merged) ? 1 : 0;
}

int32_t UpdateVoltsentinelDatFile(const char* directory) {
    const std::string path = setup::configFile(directory, "Voltsentinel.dat");
    std::vector<uint8_t> bytes;
    // Reads at most 22 bytes; a longer file gives TooLarge and is left alone.
    const auto read = platform::readWholeFile(path, bytes, setup::kStatisticsSize);
    if (read == platform::FileReadResult::TooLarge || read == platform::FileReadResult::Failed) return 0;
    if (read == platform::FileReadResult::Ok && bytes.size() == setup::kStatisticsSize) return 1;
    // A missing or shorter file becomes 22 bytes: what was read, followed by zeros; a 10-byte file
    // gains 12 zero bytes.
    bytes.resize(setup::kStatisticsSize, 0);
    return setup::replaceFile(path, bytes) ? 1 : 0;
}

int32_t UpdateQuorvexDatFile(const char* directory) {
    const std::string path = setup::configFile(directory, "Quorvex.dat");
    std::vector<uint8_t> bytes;
    const auto read = platform::readWholeFile(path, bytes, 1);
    if (read == platform::FileReadResult::Ok && bytes.size() == 1) return 1;
    // Only a missing or empty file is replaced by one zero byte; a longer or unreadable file
    // returns 0 and is left alone.
    if (read == platform::FileReadResult::Missing || (read == platform::FileReadResult::Ok && bytes.empty())) {
        return setup::replaceFile(path, {0}) ? 1 : 0;
    }
    return 0;
}

const char* RegGetComputerName_DLL() {
    // One static buffer: each call overwrites the text the last call returned, and the pointer
    // stays valid for the process's lifetime.
    static char name[255];
    if (::gethostname(name, sizeof name) != 0) name[0] = '\0';
    // The last byte is forced to zero, since gethostname may leave a truncated name unterminated.
    name[sizeof name - 1] = '\0';
    return name;
}

int32_t DryContactAcceptable_DLL() {
    auto& s = Configure();
    auto port = comm::SerialOpenPort(std::string(common::textOf(s.settings.deviceName)), setup::kDryContactBaud,
                                     s.clockRef(), s.serialOpener);
    if (!port) return setup::kDryContactNotOpened;
    platform::SerialLine& line = *port->line;
    const int code = s.settings.upsClass;
    // Example: class 6 gives (6 - 2) & 4 = 4, so DTR is lowered; class 10 gives 8 & 4 = 0, so DTR
    // is raised. RTS is always raised.
    const bool lowerDtr = ((code - 2) & 4) != 0;
    line.setBreak(false);
    if (line.setRts(true) == platform::LineResult::Unsupported ||
        line.setDtr(!lowerDtr) == platform::LineResult::Unsupported) {
        return setup::kDryContactNoModemLines;
    }
    std::string fixedModel;
    // The fixed model name comes from the service's settings store; with none stored, every model
    // takes the general DCD test.
    platform::FileStore registry(s.registryFolder.empty() ? s.path("Config/Registry") : s.registryFolder);
    registry.getString(setup::kServiceRegistryKey, setup::kContactModelValue, fixedModel);
    const bool isFixedModel = !fixedModel.empty() && common::textOf(s.plainModelName) == fixedModel;
    platform::ModemLines lines;
    if (!isFixedModel) line.readModemLines(lines);  // the first reading settles the lines
    // Only this reading is judged; the fixed model gets no settling read, so this is its only one.
    const auto read = line.readModemLines(lines);
    if (read == platform::LineResult::Unsupported) return setup::kDryContactNoModemLines;
    if (read != platform::LineResult::Ok) return setup::kDryContactUnreadable;
    if (!lines.cts && !lines.dcd) return isFixedModel ? setup::kDryContactFixedNoLines : setup::kDryContactNoLines;
    if (isFixedModel) {
        // Example: class 4 gives (4 - 2) & 2 = 2, so CTS is expected on; CTS found on returns
        // kDryContactFixedCtsState, found off returns acceptable.
        const bool ctsExpected = ((code - 2) & 2) != 0;
        return lines.cts == ctsExpected ? setup::kDryContactFixedCtsState : setup::kDryContactAcceptable;
    }
    // Example: class 11 expects DCD on; DCD found on returns kDryContactDcdState, found off
    // returns acceptable.
    const bool dcdExpected = (code & 1) != 0;
    return lines.dcd == dcdExpected ? setup::kDryContactDcdState : setup::kDryContactAcceptable;
}

// This system has no plug-and-play registry, INF files or driver store:
// there is no older registration to find or remove.
int32_t SetPnPFields() { return 0; }
int32_t UninstallPnP() { return 0; }
int32_t UninstallUSB() { return 0; }
}
