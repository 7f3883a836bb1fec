/*
 * Checks FormatOsName against version records from two sources. Windows records are built field by
 * field and named by platform kind, major and minor version, build number and product flags. Linux
 * records come from ProbeOsRelease reading an os-release style file. The helpers build records for
 * the two Windows kinds and apply extra flag changes inline. OsReleaseTest writes each case to a
 * per-process temporary file and deletes it after every test.
 */
#include "platform/os_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>


namespace {

using platform::OsVersionRecord;

// On this platform kind the build number, not a product class, separates variants of the same
// version, as 950 and 960 do in the table below.
OsVersionRecord win9x(unsigned major, unsigned minor, unsigned build) {
    OsVersionRecord v;
    v.platform = OsVersionRecord::kWindows9x;
    v.major = major;
    v.minor = minor;
    v.build = build;
    return v;
}

OsVersionRecord nt(unsigned major, unsigned minor, OsVersionRecord::ProductClass productClass) {
    OsVersionRecord v;
    v.platform = OsVersionRecord::kWindowsNt;
    v.major = major;
    v.minor = minor;
    v.productClass = productClass;
    return v;
}

// Applies set to a copy of v and returns the copy, so flags can be added inside the case table
// itself.
template <typename F>
OsVersionRecord with(OsVersionRecord v, F set) {
    set(v);
    return v;
}

TEST(OsNameTest, WindowsTable) {
    const auto server = OsVersionRecord::kServer;
    const auto workstation = OsVersionRecord::kWorkstation;
    const auto controller = OsVersionRecord::kDomainController;
    // A default record names "DOS", and an NT 6.0 domain controller has no name, so it formats as
    // an empty string.
    const struct {
        OsVersionRecord version;
        const char* name;
    } cases[] = {
        {OsVersionRecord{}, "DOS"},
        {with(OsVersionRecord{}, [](auto& v) { v.platform = OsVersionRecord::kWindowsCe; }), "Windows CE"},
        {win9x(4, 0, 950), "Windows 95"},
        {win9x(4, 0, 960), "Windows 95 SP1"},
        {win9x(4, 3, 1111), "Windows 95 B"},
        {win9x(4, 3, 1214), "Windows 95 C"},
        {win9x(4, 10, 1998), "Windows 98"},
        {win9x(4, 10, 2000), "Windows 98 SP1"},
        {win9x(4, 10, 2222), "Windows 98 SE"},
        {win9x(4, 90, 3000), "Windows ME"},
        {win9x(3, 10, 0), "Windows ??"},  // Win32s
        {nt(4, 0, workstation), "Windows NT (Workstation)"},
        {with(nt(4, 0, controller), [](auto& v) { v.backupDomainController = true; }),
         "Windows NT (Backup Domain Controller)"},
        {with(nt(4, 0, server), [](auto& v) { v.enterprise = v.datacenter = true; }),
         "Windows NT (Server), (Datacenter)"},
        {nt(5, 0, server), "Win2000 Server"},
        {nt(5, 0, controller), "Win2000 Domain Contlr."},
        {nt(5, 1, workstation), "WinXP (Professional)"},
        {with(nt(5, 1, workstation), [](auto& v) { v.personal = true; }), "WinXP (Personal)"},
        {nt(5, 2, server), "WinSer2003, (Standard)"},
        {with(nt(5, 2, server), [](auto& v) { v.serverR2 = v.enterprise = true; }),
         "Win2003R2, (Enterprise)"},
        {with(nt(5, 2, controller), [](auto& v) { v.serverR2 = v.blade = true; }), "Win2003 R2, (Web)"},
        {with(nt(6, 0, workstation), [](auto& v) { v.business = v.ultimate = true; }),
         "Win Vista (Business)"},
        {nt(6, 0, workstation), "Windows Vista (?\?)"},
        {nt(6, 0, server), "Win2008, (Standard)"},
        {with(nt(6, 1, server), [](auto& v) { v.personal = true; }), "Win2008, (Standard)"},
        {with(nt(6, 1, server), [](auto& v) { v.starter = true; }), "Win2008, (Web)"},
        {with(nt(6, 1, workstation), [](auto& v) { v.homePremium = true; }), "Windows 7 (Home Premium)"},
        {nt(6, 1, workstation), "Windows 7 (?\?)"},
        {nt(6, 0, controller), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::FormatOsName(c.version), c.name);
    }
}

class OsReleaseTest : public ::testing::Test {
protected:
    // Removes the file after each test so the next case starts without it.
    void TearDown() override { ::unlink(path_.c_str()); }
    std::string write(const std::string& text) {
        std::ofstream(path_) << text;
        return path_;
    }
    // The process id in the name keeps concurrent runs from sharing one file.
    std::string path_ = "/tmp/qv_os_release_" + std::to_string(::getpid());
};

TEST_F(OsReleaseTest, NamesLinuxFromTheFile) {
    const struct {
        const char* file;
        const char* name;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12"},
        {"NAME=Arch\n", "Arch"},
        {"# comment\nPRETTY_NAME='Only \\pretty'\n", "Only \\pretty"},
        {"NAME=\"Say \\\"hi\\\"\"\nVERSION_ID=1\n", "Say \"hi\" 1"},
        {"NAME=\"Bell\x07\x1b[2J\"\n", "Bell[2J"},
        {"garbage without equals\n", "Linux"},
    };
    // By these cases, PRETTY_NAME wins over NAME and loses its trailing parenthesised part. NAME
    // is joined with VERSION_ID. Double quotes and escaped quotes inside them are undone, while
    // single quotes keep backslashes as written. Control bytes are dropped, and a file with no
    // assignment still names the system "Linux".
    for (const auto& c : cases) {
        OsVersionRecord version;
        ASSERT_TRUE(platform::ProbeOsRelease(write(c.file), version));
        EXPECT_EQ(platform::FormatOsName(version), c.name) << c.file;
    }
    OsVersionRecord version;
    // A missing file is a failed probe, not a default name.
    EXPECT_FALSE(platform::ProbeOsRelease("/nonexistent/os-release", version));
}

TEST_F(OsReleaseTest, NameIsBounded) {
    OsVersionRecord version;
    ASSERT_TRUE(platform::ProbeOsRelease(write("NAME=" + std::string(5000, 'x') + "\n"), version));
    // A 5000-character name is cut to 511 characters.
    EXPECT_EQ(platform::FormatOsName(version).size(), 511u);
}

}  // namespace
