/*
 * Builds the node-information record that answers discovery and node-information requests, and
 * reports the service's version, operating-system name and installed component files. FillNodeInfo
 * fills the parts that come from service state and leaves the description as a pattern with a "%s"
 * slot. ApplyInterfaceToNodeInfo later writes the receiving interface's host name, address and
 * port into that record. Text fields are written with putFullText, which zero-fills them and may
 * leave a full field unterminated.
 */
#include "service/network/node_info.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/record_file.h"

namespace service {

namespace {

constexpr const char* kVersionMajor = "6";
constexpr const char* kVersionMinor = "0";
constexpr const char* kVersionBuild = ".4.1";
constexpr uint8_t kNodeTypeController = 1;
constexpr uint8_t kNodeKindController = 5;
constexpr size_t kOsNameChars = 24;
// The description's "%s" takes the name of the interface a request came in on.
constexpr const char* kDescription = "%s UPS Group ";

// Returns the text before the first dot, so "node.lan" gives "node"; a name with no dot comes back
// whole.
std::string cutAtFirstDot(const std::string& name) {
    const size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Fills a text field with up to N bytes, zero-filled; a text of N bytes has
// no terminator, as the fields allow.
template <size_t N>
void putFullText(protocol::NIDIText<N>& field, const std::string& text) {
    // Clearing first means a shorter text leaves no bytes of an earlier value; a text longer than
    // N is cut to N bytes.
    field.bytes.fill('\0');
    std::memcpy(field.bytes.data(), text.data(), std::min(text.size(), N));
}

struct ComponentEntry {
    const char* fileName;
    const char* description;
};

// FindComponentFiles walks this table in order, so its results keep this order.
constexpr ComponentEntry kComponents[] = {
    {"QV3AGENT.DLL", "QV3 Agent"},
    {"QV3SVC.EXE", "QV3 Service"},
    {"QV3EXEC.EXE", "QV3 Executor utility"},
    {"QV3ULIST.EXE", "QV3 User List utility"},
    {"QV3BCAST.EXE", "QV3 Broadcast utility"},
    {"QV3EMAIL.EXE", "QV3 Email utility"},
    {"QV3MODEM.EXE", "QV3 Modem utility"},
};

}  // namespace

std::string SoftwareVersionText() {
    return std::string("Quorvex (") + kVersionMajor + "." + kVersionMinor + kVersionBuild + ")";
}

// A null or empty probed name falls back to uname's system name, and if uname fails the result
// stays empty. Either way the result is cut to kOsNameChars (24) characters.
std::string NodeOsName(const char* probedName) {
    std::string name = probedName != nullptr ? probedName : "";
    if (name.empty()) {
        struct utsname system {};
        if (::uname(&system) == 0) {
            name = system.sysname;
        }
    }
    if (name.size() > kOsNameChars) {
        name.resize(kOsNameChars);
    }
    return name;
}

// Each servedIds byte is 1 unless the mode table gives kModeRefuse for that request id. hostName
// starts as the computer name cut at its first dot, and the description as the raw "%s" pattern;
// both are rewritten per interface by ApplyInterfaceToNodeInfo.
protocol::NIDIGetNodeInfoType FillNodeInfo(const NodeFacts& facts, const RequestModeTable& modes) {
    protocol::NIDIGetNodeInfoType info;
    info.osName.assign(facts.osName);
    info.domainRole = 1;
    info.softwareVersion.assign(SoftwareVersionText());
    info.nodeType = kNodeTypeController;
    info.groupName.bytes = facts.groupName;
    info.description.assign(kDescription);
    putFullText(info.hostName, cutAtFirstDot(facts.computerName));
    for (size_t id = 0; id < info.servedIds.size(); ++id) {
        info.servedIds[id] = modes.get(static_cast<uint8_t>(id)) != kModeRefuse ? 1 : 0;
    }
    info.upsKind = facts.upsKind;
    info.nodeKind = kNodeKindController;
    return info;
}

void ApplyInterfaceToNodeInfo(protocol::NIDIGetNodeInfoType& info, const std::string& hostName,
                              const std::string& addressText, uint16_t requestPort) {
    constexpr size_t kDescriptionBytes = 50;
    const std::string pattern = info.description.str();
    const size_t slot = pattern.find("%s");
    // Only the first "%s" is replaced. A description with none, such as one already filled in,
    // keeps its text, while the host name, address and port are still rewritten.
    if (slot != std::string::npos) {
        std::string host = hostName;
        if (host.size() + pattern.size() > kDescriptionBytes) {
            host = cutAtFirstDot(host);
        }
        // Our own pattern with the name put in its place; never a format string.
        // A result that fills the field keeps its first 50 bytes, unterminated.
        putFullText(info.description, pattern.substr(0, slot) + host + pattern.substr(slot + 2));
    }
    putFullText(info.hostName, cutAtFirstDot(hostName));
    putFullText(info.address, addressText);
    info.port.assign(std::to_string(requestPort));
}

std::vector<ComponentFile> FindComponentFiles(const std::string& installRoot) {
    std::vector<ComponentFile> found;
    for (const auto& entry : kComponents) {
        const std::string path = installRoot + "/" + entry.fileName;
        const int64_t modified = common::GetFileModifiedTime(path);
        // Entries whose modified time reads as 0, or that cannot be turned into local time, are
        // left out; tm_mon counts from 0, hence the +1.
        if (modified == 0) {
            continue;
        }
        const time_t when = static_cast<time_t>(modified);
        struct tm local {};
        if (localtime_r(&when, &local) == nullptr) {
            continue;
        }
        char date[32];
        std::snprintf(date, sizeof date, "%02d/%02d/%02d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
                      local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
        found.push_back({entry.fileName, entry.description, date});
    }
    return found;
}

}  // namespace service
