// The five files ConfigureSystem writes, compared byte for byte with files
// written out here at their offsets, and the setters' edge cases.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/scramble.h"
#include "fake_tty_class.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/install_root.h"
#include "platform/temp_dir.h"
#include "setup/configure.h"
#include "setup/configure_state.h"
#include "setup/detect.h"

namespace configure_records_test {

// Fixed clock time the settings record stamps at offsets 290 and 294.
constexpr int64_t kNow = 1700000000;

// Builds expected file images in little-endian order, e.g. u16(10, 0x1234) stores 0x34 at 10 and
// 0x12 at 11.
struct Bytes {
    explicit Bytes(size_t size) : data(size, 0) {}
    void u16(size_t at, uint16_t v) {
        data[at] = static_cast<uint8_t>(v);
        data[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void u32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) data[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void text(size_t at, const std::string& t) { std::memcpy(data.data() + at, t.data(), t.size()); }
    std::vector<uint8_t> data;
};

std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(platform::readWholeFile(path, bytes, 1 << 16), platform::FileReadResult::Ok) << path;
    return bytes;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Only the permission bits are compared.
    return st.st_mode & 0777;
}

// The settings record every ConfigureSystem writes before the setters add
// to it: the stamped and fixed fields and the defaults of a fresh load.
Bytes baseSettings(uint16_t lowPort, uint16_t highPort) {
    // 406 bytes: version 1 at 0, length 406 at 2, default port 3069 at 178, and the lowest and
    // highest detected COM numbers at 10 and 12.
    Bytes b(406);
    b.u16(0, 1);
    b.u32(2, 406);
    b.data[6] = 1;
    b.data[7] = 1;
    b.u16(10, lowPort);
    b.u16(12, highPort);
    b.text(14, "COM%d");
    b.u16(178, 3069);
    b.u32(290, kNow);
    b.u32(294, kNow);
    b.u32(352, 30);
    b.u32(356, 1800);
    b.u16(360, 9600);
    b.data[362] = 140;
    b.data[363] = 8;
    b.data[364] = 8;
    b.data[365] = 12;
    b.u16(394, 100);
    b.data[396] = 20;
    b.data[397] = 10;
    b.u16(398, 15);
    b.u16(400, 25);
    b.u16(402, 3);
    b.data[404] = 255;
    b.data[405] = 255;
    return b;
}

class ConfigureRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setup::ResetConfigure();
        setup::ResetDetect();
        setup::Configure().clock = &clock;
        setup::Detect().hooks.ports = ports.source();
        ASSERT_TRUE(platform::createInstallTree(root.path()));
        SetPath(root.path().c_str());
    }
    void TearDown() override {
        setup::ResetConfigure();
        setup::ResetDetect();
    }
    std::string config(const std::string& name) const { return root.path() + "/Config/" + name; }

    platform::VirtualClock clock{kNow};
    commtest::FakeTtyClass ports;
    platform::TempDir root;
};

// With no setters, all five files still appear at their full sizes (406, 46, 76, 25 and 420
// bytes), mostly zeros apart from the base settings, group byte 69 and mail byte 226.
TEST_F(ConfigureRecordsTest, WithoutSettersTheFilesHoldTheDefaults) {
    ASSERT_EQ(ConfigureSystem(), 1);
    EXPECT_EQ(readFile(config("Voltsentinel.cfg")), baseSettings(0, 0).data);
    EXPECT_EQ(readFile(config("Voltsentinel.mfg")), std::vector<uint8_t>(46, 0));
    Bytes group(76);
    group.data[69] = 1;
    EXPECT_EQ(readFile(config("Voltsentinel.grp")), group.data);
    EXPECT_EQ(readFile(config("Quorvex.mfg")), std::vector<uint8_t>(25, 0));
    Bytes email(420);
    email.data[226] = 1;
    EXPECT_EQ(readFile(config("VoltsentinelEmail.cfg")), email.data);
}

TEST_F(ConfigureRecordsTest, EverySetterLandsAtItsOffset) {
    // Detected ports ttyS0 and ttyS3 become COM numbers 1 and 4, one above each index, hence
    // baseSettings(1, 4).
    ports.add("ttyS0");
    ports.add("ttyS3");
    SetProductData("Quorvex", "XCP 1500", 5);
    SetCommsPort("COM4");
    SetHardwareAddress(7, 0x1234);
    SetAccessCode("secret");
    SetTiming(3, 90);
    SetPolling(4, 30, 20);
    SetNetworkProtocol(9);
    SetIPPort(4000);
    SetGroupDescriptor("Server room");
    SetControllerAddress("10.1.2.3");
    SetSMTP("mail.example.org", "ups", "p4ss");
    ASSERT_EQ(ConfigureSystem(), 1);

    Bytes cfg = baseSettings(1, 4);
    cfg.data[8] = 5;
    cfg.text(78, "COM4");
    cfg.data[142] = 7;
    cfg.u16(144, 0x1234);
    // SetIPPort replaces the default 3069 at 178, and byte 180 is set along with it.
    cfg.u16(178, 4000);
    cfg.data[180] = 1;
    cfg.u16(282, 5);
    cfg.u16(284, 3);
    cfg.u16(286, 90);
    // The access code is zero-padded to 50 bytes and scrambled as a whole before it lands at 298.
    std::vector<uint8_t> code(50, 0);
    std::memcpy(code.data(), "secret", 6);
    common::ScrambleBytes(code.data(), code.size());
    std::copy(code.begin(), code.end(), cfg.data.begin() + 298);
    // SetPolling(4, 30, 20) lands in reverse order: 20 at 398, 30 at 400 and 4 at 402.
    cfg.u16(398, 20);
    cfg.u16(400, 30);
    cfg.u16(402, 4);
    EXPECT_EQ(readFile(config("Voltsentinel.cfg")), cfg.data);

    Bytes mfg(46);
    mfg.text(0, "Quorvex");
    mfg.text(25, "XCP 1500");
    // The manufacturer's 25 bytes and the model's 21 are scrambled separately; Quorvex.mfg holds
    // just the first 25.
    common::ScrambleBytes(mfg.data.data(), 25);
    common::ScrambleBytes(mfg.data.data() + 25, 21);
    EXPECT_EQ(readFile(config("Voltsentinel.mfg")), mfg.data);
    EXPECT_EQ(readFile(config("Quorvex.mfg")), std::vector<uint8_t>(mfg.data.begin(), mfg.data.begin() + 25));

    Bytes grp(76);
    grp.text(0, "Server room");
    grp.text(32, "10.1.2.3");
    grp.data[69] = 1;
    EXPECT_EQ(readFile(config("Voltsentinel.grp")), grp.data);

    Bytes email(420);
    email.data[226] = 1;
    // Mail texts are stored with every character raised by 7: server at 227, user at 355, password
    // at 387.
    auto shifted = [](std::string t) {
        for (char& c : t) c = static_cast<char>(c + 7);
        return t;
    };
    email.text(227, shifted("mail.example.org"));
    email.text(355, shifted("ups"));
    email.text(387, shifted("p4ss"));
    EXPECT_EQ(readFile(config("VoltsentinelEmail.cfg")), email.data);

    // The password file is its owner's alone; a second run writes the same.
    EXPECT_EQ(modeOf(config("VoltsentinelEmail.cfg")), 0600u);
    EXPECT_EQ(modeOf(config("Voltsentinel.cfg")), 0640u);
    // A second run must write the same mail file again.
    ASSERT_EQ(ConfigureSystem(), 1);
    EXPECT_EQ(readFile(config("VoltsentinelEmail.cfg")), email.data);
}

TEST_F(ConfigureRecordsTest, SnmpAndUsbSettersSetTheirConnectionType) {
    struct Case {
        const char* name;
        uint8_t modelCode;
        bool usb;
        uint8_t portType;
        std::string portName;
    };
    // USB sets port type 4, with a port name that depends on the model code; SNMP sets type 3 and
    // no port name.
    const Case cases[] = {
        {"usb model 5", 5, true, 4, "USB0"},
        {"usb model 4", 4, true, 4, "ORVELUSBUPS-0"},
        {"snmp", 5, false, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset inside the loop so one case's setters never carry into the next.
        setup::ResetConfigure();
        setup::Configure().clock = &clock;
        SetPath(root.path().c_str());
        SetModelName("Any", c.modelCode);
        SetIPPort(1);
        if (c.usb) SetUSBFields();
        else SetSNMP("192.0.2.7", "public", "private");
        ASSERT_EQ(ConfigureSystem(), 1);
        const auto cfg = readFile(config("Voltsentinel.cfg"));
        EXPECT_EQ(cfg[9], c.portType);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(cfg.data() + 78)), c.portName);
        if (!c.usb) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(cfg.data() + 146)), "192.0.2.7");
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(cfg.data() + 181)), "public");
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(cfg.data() + 231)), "private");
            // With SNMP, the port at 178 stays 3069 even though SetIPPort(1) was called.
            EXPECT_EQ(cfg[178] | (cfg[179] << 8), 3069);
        }
    }
}

TEST_F(ConfigureRecordsTest, LongTextsAreCutToTheirFields) {
    const std::string longText(300, 'x');
    SetCommsPort(longText.c_str());
    SetSNMP(longText.c_str(), longText.c_str(), longText.c_str());
    SetGroupDescriptor(longText.c_str());
    SetControllerAddress(longText.c_str());
    SetSMTP(longText.c_str(), longText.c_str(), longText.c_str());
    SetProductData(longText.c_str(), longText.c_str(), 5);
    SetAccessCode(longText.c_str());
    ASSERT_EQ(ConfigureSystem(), 1);
    const auto cfg = readFile(config("Voltsentinel.cfg"));
    ASSERT_EQ(cfg.size(), 406u);
    // Each text keeps its terminator where its field has one.
    EXPECT_EQ(strnlen(reinterpret_cast<const char*>(cfg.data() + 78), 64), 63u);
    EXPECT_EQ(strnlen(reinterpret_cast<const char*>(cfg.data() + 146), 32), 31u);
    EXPECT_EQ(strnlen(reinterpret_cast<const char*>(cfg.data() + 181), 50), 49u);
    EXPECT_EQ(strnlen(reinterpret_cast<const char*>(cfg.data() + 231), 50), 49u);
    EXPECT_EQ(cfg[281], 0);
    // The group texts fill their 32 bytes without a terminator.
    const auto grp = readFile(config("Voltsentinel.grp"));
    ASSERT_EQ(grp.size(), 76u);
    EXPECT_EQ(std::string(grp.begin(), grp.begin() + 64), std::string(64, 'x'));
    EXPECT_EQ(grp[64], 0);
    EXPECT_EQ(grp[69], 1);
    const auto email = readFile(config("VoltsentinelEmail.cfg"));
    ASSERT_EQ(email.size(), 420u);
    // Mail fields end in a zero at their last byte: 128 bytes for the server, 32 for the user and
    // 32 for the password.
    EXPECT_EQ(email[227 + 127], 0);
    EXPECT_EQ(email[355 + 31], 0);
    EXPECT_EQ(email[387 + 31], 0);
    EXPECT_EQ(email[419], 0);
}

TEST_F(ConfigureRecordsTest, SetPathEndsWithOneSlashAndRefusesWhatDoesNotFit) {
    SetPath("/opt/app");
    EXPECT_EQ(setup::Configure().installDirectory, "/opt/app/");
    // A trailing slash is not doubled, and an empty path stays empty.
    SetPath("/opt/app/");
    EXPECT_EQ(setup::Configure().installDirectory, "/opt/app/");
    SetPath("");
    EXPECT_EQ(setup::Configure().installDirectory, "");
    // A folder cut short would put the files elsewhere: nothing is written.
    const std::string tooLong = root.path() + "/" + std::string(300, 'd');
    // A path longer than its field makes ConfigureSystem answer 0.
    SetPath(tooLong.c_str());
    EXPECT_EQ(ConfigureSystem(), 0);
    // A line break would carry lines of its own into the files that hold the folder.
    SetPath((root.path() + "\n[Process0]").c_str());
    EXPECT_EQ(ConfigureSystem(), 0);
    // The same path makes InstallPOP3 answer EINVAL, and a valid path afterwards works again.
    EXPECT_EQ(InstallPOP3(), EINVAL);
    SetPath(root.path().c_str());
    EXPECT_EQ(ConfigureSystem(), 1);
}

TEST_F(ConfigureRecordsTest, AMissingConfigFolderFailsWithoutWritingTheOthers) {
    SetPath((root.path() + "/missing").c_str());
    // Without a Config folder the run answers 0, and the mail file is not created.
    EXPECT_EQ(ConfigureSystem(), 0);
    struct stat st {};
    EXPECT_NE(::stat((root.path() + "/missing/Config/VoltsentinelEmail.cfg").c_str(), &st), 0);
}

}  // namespace configure_records_test
