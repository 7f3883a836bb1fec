/*
 * Builds a temporary install tree and writes into its Config directory the files the service reads
 * at start: the window rules, the packed settings record, the group file and the event table. The
 * free functions make the byte images, and TempInstallRoot reads and writes files by paths
 * relative to its temporary directory. The constructor must create the install tree first, so
 * every later write lands in an existing directory.
 */
#include "service_test_helpers.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/scramble.h"
#include "platform/install_root.h"
#include "service/events/install_defaults.h"

namespace service_test {

// The access code always goes through ScrambledCode, so the record holds it in its scrambled form.
common::ServiceConfigRecord DefaultSettings(const std::string& accessCode) {
    // No such port: tests never reach a serial port of this machine.
    auto r = service::InstalledSettings("/dev/qv-test-no-such-port");
    r.accessCode = ScrambledCode(accessCode);
    return r;
}

// Codes longer than the field are cut off and shorter ones are zero-padded; the whole field,
// padding included, is then scrambled. For "abc", three bytes are copied and the rest stay zero
// before scrambling.
service::AccessCode ScrambledCode(const std::string& code) {
    service::AccessCode field{};
    for (size_t i = 0; i < code.size() && i < field.size(); ++i) {
        field[i] = static_cast<uint8_t>(code[i]);
    }
    common::ScrambleBytes(field.data(), field.size());
    return field;
}

// The image starts all zero. The name is cut to 31 bytes, so byte 31 stays zero and ends the text;
// only the transport byte at offset 69 is set besides the name.
std::vector<uint8_t> GroupFile(const std::string& name, uint8_t transport) {
    std::vector<uint8_t> bytes(common::GroupRecord::kFileSize, 0);
    for (size_t i = 0; i < name.size() && i < 31; ++i) {
        bytes[i] = static_cast<uint8_t>(name[i]);
    }
    bytes[69] = transport;
    return bytes;
}

// dir_ is declared before root_, so the directory exists before its path is copied. A failed tree
// throws, so no test runs against a half-made root.
TempInstallRoot::TempInstallRoot() : root_(dir_.path()) {
    if (!platform::createInstallTree(root_)) {
        throw std::runtime_error("cannot make a temporary install root");
    }
}

void TempInstallRoot::writeFile(const std::string& relative, const std::vector<uint8_t>& bytes) const {
    // The file is opened in binary mode and truncated, so it holds exactly these bytes.
    std::ofstream out(path(relative), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void TempInstallRoot::writeText(const std::string& relative, const std::string& text) const {
    std::ofstream(path(relative), std::ios::binary | std::ios::trunc) << text;
}

std::vector<uint8_t> TempInstallRoot::readFile(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    // A missing file gives an empty vector rather than an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool TempInstallRoot::exists(const std::string& relative) const {
    return std::filesystem::exists(path(relative));
}

void TempInstallRoot::remove(const std::string& relative) const {
    std::error_code ignored;
    // The error_code overload keeps a missing file from throwing.
    std::filesystem::remove(path(relative), ignored);
}

void TempInstallRoot::writeSettings(const common::ServiceConfigRecord& settings) const {
    const auto bytes = common::packRecord(settings);
    writeFile("Config/Voltsentinel.cfg", std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void TempInstallRoot::writeStandardConfig(const common::ServiceConfigRecord& settings, uint8_t transport) const {
    writeText("Config/Voltsentinel.ttl", "; windows left open at shutdown\nT+Program Manager\n");
    writeSettings(settings);
    writeFile("Config/Voltsentinel.grp", GroupFile("Test Group", transport));
    writeEventTable();
}

void TempInstallRoot::writeEventTable() const {
    // The same image serves as both the shipped defaults and the current table.
    const auto file = service::EventFileBytes(service::DefaultEventRecords());
    writeFile("Config/VoltsentinelEvents.def", file);
    writeFile("Config/VoltsentinelEvents.cfg", file);
}

}  // namespace service_test
