#pragma once
// Test helpers of the service: a temporary install root with the Config
// files a working service needs.

#include <cstdint>
#include <string>
#include <vector>

#include "common/settings_records.h"
#include "platform/temp_dir.h"
#include "service/base/access_control.h"

namespace service_test {

// A settings record as configure writes it; accessCode empty = none.
common::ServiceConfigRecord DefaultSettings(const std::string& accessCode = "");
// The access-code field for a code, as stored and as sent.
service::AccessCode ScrambledCode(const std::string& code);
// The group file: name and transport byte (1 UDP, 2 NetBIOS, 3 IPX).
std::vector<uint8_t> GroupFile(const std::string& name, uint8_t transport);

class TempInstallRoot {
public:
    TempInstallRoot();
    TempInstallRoot(const TempInstallRoot&) = delete;
    TempInstallRoot& operator=(const TempInstallRoot&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    void writeFile(const std::string& relative, const std::vector<uint8_t>& bytes) const;
    void writeText(const std::string& relative, const std::string& text) const;
    std::vector<uint8_t> readFile(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    void remove(const std::string& relative) const;

    // The window rules, the settings record, the group file and the event
    // table an installation ships.
    void writeStandardConfig(const common::ServiceConfigRecord& settings = DefaultSettings(),
                             uint8_t transport = 1) const;
    void writeSettings(const common::ServiceConfigRecord& settings) const;
    void writeEventTable() const;

private:
    platform::TempDir dir_;
    std::string root_;
};

}  // namespace service_test
