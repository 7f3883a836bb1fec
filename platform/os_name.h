#pragma once
// Naming the operating system for the node information: a version record,
// the display name for it, and the probe that fills the record on Linux.

#include <string>

namespace platform {

struct OsVersionRecord {
    // The first four follow the old version probe; Linux names itself from
    // its os-release file, for which the Windows table has no row.
    enum Platform { kNone = 0, kWindows9x = 2, kWindowsNt = 3, kWindowsCe = 4, kLinux = 5 };
    enum ProductClass { kWorkstation = 0, kServer = 1, kDomainController = 2 };

    Platform platform = kNone;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;  // low 16 bits
    ProductClass productClass = kWorkstation;

    bool enterprise = false;
    bool datacenter = false;
    bool personal = false;
    bool blade = false;  // shown as Web
    bool starter = false;
    bool serverR2 = false;
    bool ultimate = false;
    bool homeBasic = false;
    bool homeBasicN = false;
    bool homePremium = false;
    bool business = false;
    bool businessN = false;
    bool primaryDomainController = false;  // NT 4 roles
    bool backupDomainController = false;

    std::string distribution;  // kLinux: the name from os-release
};

// The display text for a version record; empty where no name applies.
std::string FormatOsName(const OsVersionRecord& version);

// Fills a Linux version record from an os-release file (KEY=value lines).
// False when the file cannot be read.
bool ProbeOsRelease(const std::string& path, OsVersionRecord& version);

// The running system's name: os-release from /etc, else /usr/lib; empty
// when neither can be read.
std::string CurrentOsName();

}  // namespace platform
