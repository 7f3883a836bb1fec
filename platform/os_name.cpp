/*
 * Builds the operating system's display name. CurrentOsName reads an os-release file through
 * ProbeOsRelease into an OsVersionRecord and passes it to FormatOsName. FormatOsName picks a
 * naming helper by platform and cuts the result to kMaxNameChars. The Windows helpers choose text
 * from version numbers, product class and edition flags, and the first matching test wins. unquote
 * cleans each os-release value before it is stored.
 */
#include "platform/os_name.h"

#include <fstream>

namespace platform {

namespace {

constexpr size_t kMaxNameChars = 511;
// ProbeOsRelease stops taking lines once this many bytes have been read, counting each line with
// its newline.
constexpr std::streamsize kMaxOsReleaseBytes = 64 * 1024;

std::string windows9xName(const OsVersionRecord& v) {
    // Tests run in order and the first match wins: major 4, minor 10, build 2222 fails each
    // Windows 95 test and lands on Windows 98 SE.
    if (v.major != 4) {
        return "Windows ??";
    }
    if (v.minor == 0 && v.build == 950) {
        return "Windows 95";
    }
    if (v.build >= 951 && v.build <= 1080) {
        return "Windows 95 SP1";
    }
    if (v.minor < 10 && v.build >= 1081 && v.build <= 1213) {
        return "Windows 95 B";
    }
    if (v.minor < 10 && v.build > 1213) {
        return "Windows 95 C";
    }
    if (v.minor == 10 && v.build == 1998) {
        return "Windows 98";
    }
    if (v.minor == 10 && v.build >= 1999 && v.build <= 2182) {
        return "Windows 98 SP1";
    }
    if (v.minor == 10 && v.build > 2182) {
        return "Windows 98 SE";
    }
    if (v.minor == 90) {
        return "Windows ME";
    }
    return "Windows ??";
}

std::string nt4Name(const OsVersionRecord& v) {
    std::string text = "Windows NT";
    switch (v.productClass) {
        case OsVersionRecord::kWorkstation: text += " (Workstation)"; break;
        case OsVersionRecord::kServer: text += " (Server)"; break;
        // A domain controller with neither role flag gets no role text.
        case OsVersionRecord::kDomainController:
            if (v.primaryDomainController) {
                text += " (Primary Domain Controller)";
            } else if (v.backupDomainController) {
                text += " (Backup Domain Controller)";
            }
            break;
    }
    if (v.datacenter) {
        text += ", (Datacenter)";
    } else if (v.enterprise) {
        text += ", (Enterprise)";
    }
    return text;
}

std::string windows2000Name(const OsVersionRecord& v) {
    switch (v.productClass) {
        case OsVersionRecord::kWorkstation: return "Win2000 Professional";
        case OsVersionRecord::kServer: return "Win2000 Server";
        case OsVersionRecord::kDomainController: return "Win2000 Domain Contlr.";
    }
    return "Win2000";
}

std::string xpOr2003Name(const OsVersionRecord& v) {
    const bool server = v.productClass == OsVersionRecord::kServer;
    const bool controller = v.productClass == OsVersionRecord::kDomainController;
    std::string text;
    // Starter and personal outrank the product class; a server with serverR2 and enterprise gives
    // "Win2003R2, (Enterprise)".
    if (v.starter) {
        text = "WinXP (Starter Ed.)";
    } else if (v.personal) {
        text = "WinXP (Personal)";
    } else if (v.productClass == OsVersionRecord::kWorkstation) {
        text = "WinXP (Professional)";
    } else if (server && !v.serverR2) {
        text = "WinSer2003";
    } else if (controller && !v.serverR2) {
        text = "Win2003";
    } else if (server) {
        text = "Win2003R2";
    } else if (controller) {
        text = "Win2003 R2";
    } else {
        text = "Windows ??";
    }
    // The edition suffix prefers datacenter, then enterprise, then blade; "(Standard)" is added
    // only for kServer, never for a domain controller.
    if (v.datacenter) {
        text += ", (Datacenter)";
    } else if (v.enterprise) {
        text += ", (Enterprise)";
    } else if (v.blade) {
        text += ", (Web)";
    } else if (server) {
        text += ", (Standard)";
    }
    return text;
}

std::string vistaName(const OsVersionRecord& v) {
    if (v.starter) return "Win Vista (Starter)";
    // homeBasicN is tested before homeBasic, so a record with both reads Home Basic N.
    if (v.homeBasicN) return "Win Vista (Home Basic N)";
    if (v.homeBasic) return "Win Vista (Home Basic)";
    if (v.homePremium) return "Win Vista (Home Premium)";
    if (v.businessN) return "Win Vista (Business N)";
    if (v.business) return "Win Vista (Business)";
    if (v.enterprise) return "Win Vista (Enterprise)";
    if (v.ultimate) return "Win Vista (Ultimate)";
    return "Windows Vista (?\?)";
}

std::string server2008Name(const OsVersionRecord& v) {
    // Any edition flag besides the ones named here marks a web edition.
    const bool otherFlag = v.blade || v.starter || v.serverR2 || v.ultimate || v.homeBasic ||
                           v.homeBasicN || v.homePremium || v.business || v.businessN;
    // Datacenter and enterprise outrank the other flags, so enterprise with blade gives "Win2008,
    // (Enterprise)".
    if (v.datacenter) return "Win2008, (Datacenter)";
    if (v.enterprise) return "Win2008, (Enterprise)";
    if (otherFlag) return "Win2008, (Web)";
    return "Win2008, (Standard)";
}

std::string windows7Name(const OsVersionRecord& v) {
    if (v.starter) return "Windows 7 (Starter)";
    if (v.homeBasic) return "Windows 7 (Home Basic)";
    if (v.homePremium) return "Windows 7 (Home Premium)";
    if (v.enterprise) return "Windows 7 (Enterprise)";
    if (v.ultimate) return "Windows 7 (Ultimate)";
    return "Windows 7 (?\?)";
}

std::string windowsNtName(const OsVersionRecord& v) {
    // Order matters here. Any kServer from major 6 up gets a Win2008 name, whatever its minor. A
    // record that matches no branch, such as a domain controller at major 6, gives an empty name.
    if (v.major <= 4) {
        return nt4Name(v);
    }
    if (v.major == 5 && v.minor == 0) {
        return windows2000Name(v);
    }
    if (v.major == 5) {
        return xpOr2003Name(v);
    }
    if (v.productClass == OsVersionRecord::kWorkstation && v.major == 6 && v.minor == 0) {
        return vistaName(v);
    }
    if (v.productClass == OsVersionRecord::kServer) {
        return server2008Name(v);
    }
    if (v.productClass == OsVersionRecord::kWorkstation && v.minor > 0) {
        return windows7Name(v);
    }
    return std::string();
}

// A value of an os-release line: quotes and backslash escapes removed,
// control characters dropped (the text ends up on consoles).
std::string unquote(const std::string& raw) {
    std::string value;
    char quote = 0;
    size_t i = 0;
    // Only a leading quote opens a quoted value. Text after its closing quote is ignored, and an
    // unquoted value runs to the end of the line.
    if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
        quote = raw[0];
        i = 1;
    }
    for (; i < raw.size(); ++i) {
        char c = raw[i];
        if (quote != 0 && c == quote) {
            break;
        }
        // Inside single quotes a backslash is kept as is. Elsewhere it takes the next character
        // literally, so "a\"b" gives a"b. A lone backslash at the end is kept.
        if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
            c = raw[++i];
        }
        // Tabs, other bytes below 0x20 and DEL are dropped; bytes of 0x80 and up pass, since the
        // test is on the unsigned value.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            value += c;
        }
    }
    return value;
}

}  // namespace

std::string FormatOsName(const OsVersionRecord& version) {
    std::string text;
    switch (version.platform) {
        case OsVersionRecord::kNone: text = "DOS"; break;
        case OsVersionRecord::kWindowsCe: text = "Windows CE"; break;
        case OsVersionRecord::kWindows9x: text = windows9xName(version); break;
        case OsVersionRecord::kWindowsNt: text = windowsNtName(version); break;
        case OsVersionRecord::kLinux:
            text = version.distribution.empty() ? std::string("Linux") : version.distribution;
            break;
    }
    // Names over kMaxNameChars bytes are cut to that length.
    if (text.size() > kMaxNameChars) {
        text.resize(kMaxNameChars);
    }
    return text;
}

bool ProbeOsRelease(const std::string& path, OsVersionRecord& version) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string name, versionId, prettyName, line;
    std::streamsize consumed = 0;
    while (consumed < kMaxOsReleaseBytes && std::getline(in, line)) {
        consumed += static_cast<std::streamsize>(line.size()) + 1;
        const size_t equals = line.find('=');
        // Comments, blank lines and lines without '=' are skipped. A later line with the same key
        // overwrites an earlier one, and keys are compared exactly, spaces included.
        if (line.empty() || line[0] == '#' || equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = unquote(line.substr(equals + 1));
        if (key == "NAME") {
            name = value;
        } else if (key == "VERSION_ID") {
            versionId = value;
        } else if (key == "PRETTY_NAME") {
            prettyName = value;
        }
    }
    // The record is reset even when no known key was found; the true result with an empty
    // distribution then formats as "Linux".
    version = OsVersionRecord{};
    version.platform = OsVersionRecord::kLinux;
    // "Debian GNU/Linux 12" fits the node information's field where the
    // pretty name, with its code name, often would not.
    if (!name.empty()) {
        // With NAME=Foo and no VERSION_ID the distribution is just Foo; PRETTY_NAME is used only
        // when NAME is absent or empty.
        version.distribution = versionId.empty() ? name : name + " " + versionId;
    } else {
        version.distribution = prettyName;
    }
    return true;
}

std::string CurrentOsName() {
    OsVersionRecord version;
    // /usr/lib is tried only when /etc/os-release cannot be opened, so a readable /etc file with
    // no known keys still wins.
    if (!ProbeOsRelease("/etc/os-release", version) && !ProbeOsRelease("/usr/lib/os-release", version)) {
        return std::string();
    }
    return FormatOsName(version);
}

}  // namespace platform
