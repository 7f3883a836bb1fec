// What an upgrade does to an installation's files, and the contact-closure
// line test over the fake line layer and over a pty.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/fake_serial_line.h"
#include "platform/file_store.h"
#include "platform/install_root.h"
#include "platform/pty.h"
#include "platform/temp_dir.h"
#include "setup/config_updaters.h"
#include "setup/configure.h"
#include "setup/configure_state.h"

namespace config_updaters_test {

// Size in bytes of one event record; every table is a whole number of records.
constexpr size_t kEvent = 148;

// An event table: head (n, m), then records whose first two bytes name
// where they came from (tag) and their number.
std::vector<uint8_t> table(uint8_t n, uint8_t m, uint8_t tag, size_t records = 0) {
    // By default a table holds the head record plus n + m events; passing records makes a file
    // shorter than its head says, e.g. table(60, 10, tag, 20) has 20 records where the head
    // promises 71.
    const size_t count = records ? records : size_t{1} + n + m;
    std::vector<uint8_t> bytes(count * kEvent, 0);
    bytes[0] = n;
    bytes[1] = m;
    // The head also carries the tag in its third byte, so a test can tell whose head the merge
    // kept.
    bytes[2] = tag;
    for (size_t i = 1; i < count; ++i) {
        bytes[i * kEvent] = tag;
        // Record numbers are cut to one byte; every table used here has at most 255 records, so
        // the numbers stay exact.
        bytes[i * kEvent + 1] = static_cast<uint8_t>(i);
    }
    return bytes;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    // Files are read whole, with a 1 MiB cap.
    EXPECT_EQ(platform::readWholeFile(path, bytes, 1 << 20), platform::FileReadResult::Ok) << path;
    return bytes;
}

class UpdatersTest : public ::testing::Test {
protected:
    // Each test starts from a fresh global configuration with a virtual clock and a new install
    // tree; TearDown resets the configuration again so later tests never see this one's.
    void SetUp() override {
        setup::ResetConfigure();
        setup::Configure().clock = &clock;
        ASSERT_TRUE(platform::createInstallTree(root.path()));
    }
    void TearDown() override { setup::ResetConfigure(); }
    std::string config(const std::string& name) const { return root.path() + "/Config/" + name; }
    void put(const std::string& name, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(platform::writeFileAtomically(config(name), bytes));
    }
    const char* dir() const { return root.path().c_str(); }

    platform::VirtualClock clock;
    platform::TempDir root;
};

// Traced: the user has 60 standard and 10 custom events, the default 62 and 12. The result has 1 +
// 62 + 12 = 75 records: the default's head, the user's events 1..60, the default's new 61..62, the
// user's 10 custom events at 63..72, and the default's custom 73..74, which the user had no match
// for.
TEST_F(UpdatersTest, EventMergeKeepsTheUsersEventsAndAddsTheNewOnes) {
    const uint8_t kUser = 0xAA, kDefault = 0xDD;
    put("VoltsentinelEvents.cfg", table(60, 10, kUser));
    put("VoltsentinelEvents.def", table(62, 12, kDefault));
    ASSERT_EQ(UpdateVoltsentinelEventsCfgFile(dir()), 1);
    const auto merged = readFile(config("VoltsentinelEvents.cfg"));
    ASSERT_EQ(merged.size(), 75 * kEvent);
    EXPECT_EQ(merged[0], 62);
    EXPECT_EQ(merged[1], 12);
    EXPECT_EQ(merged[2], kDefault);  // the head is the default's
    auto from = [&](size_t record) {
        return std::make_pair(merged[record * kEvent], merged[record * kEvent + 1]);
    };
    for (size_t i = 1; i <= 60; ++i) EXPECT_EQ(from(i), std::make_pair(kUser, uint8_t(i))) << i;
    EXPECT_EQ(from(61), std::make_pair(kDefault, uint8_t(61)));
    EXPECT_EQ(from(62), std::make_pair(kDefault, uint8_t(62)));
    for (size_t i = 1; i <= 10; ++i) EXPECT_EQ(from(62 + i), std::make_pair(kUser, uint8_t(60 + i))) << i;
    EXPECT_EQ(from(73), std::make_pair(kDefault, uint8_t(73)));
    EXPECT_EQ(from(74), std::make_pair(kDefault, uint8_t(74)));
}

// When the user has more custom events (14) than the default (12), the head's m becomes 14 and the
// file grows to 77 records; the last, record 76, is the user's event 74 (60 + 14).
TEST_F(UpdatersTest, EventMergeKeepsMoreCustomEventsThanTheDefaultHas) {
    put("VoltsentinelEvents.cfg", table(60, 14, 0xAA));
    put("VoltsentinelEvents.def", table(62, 12, 0xDD));
    ASSERT_EQ(UpdateVoltsentinelEventsCfgFile(dir()), 1);
    const auto merged = readFile(config("VoltsentinelEvents.cfg"));
    ASSERT_EQ(merged.size(), (1 + 62 + 14) * kEvent);
    EXPECT_EQ(merged[1], 14);
    EXPECT_EQ(merged[76 * kEvent], 0xAA);
    EXPECT_EQ(merged[76 * kEvent + 1], 74);
}

TEST_F(UpdatersTest, EventMergeLeavesTheFileAloneWhenItCannotOrNeedNot) {
    struct Case {
        const char* name;
        std::vector<uint8_t> user;
        std::vector<uint8_t> defaults;
        int32_t result;
    };
    // Equal heads return 1 with nothing to change; short files and totals over 255 events return
    // 0, e.g. 250 + 10 = 260 and 200 + 200 = 400.
    const Case cases[] = {
        {"same heads", table(26, 4, 0xAA), table(26, 4, 0xDD), 1},
        {"user file shorter than its head says", table(60, 10, 0xAA, 20), table(62, 12, 0xDD), 0},
        {"default file shorter than its head says", table(60, 10, 0xAA), table(62, 12, 0xDD, 30), 0},
        {"more than 255 events", table(60, 10, 0xAA), table(250, 5, 0xDD), 0},
        {"more than 255 with the user's custom events", table(60, 200, 0xAA), table(200, 12, 0xDD), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("VoltsentinelEvents.cfg", c.user);
        put("VoltsentinelEvents.def", c.defaults);
        EXPECT_EQ(UpdateVoltsentinelEventsCfgFile(dir()), c.result);
        // In every case, including the one that returns 1, the user's file must stay byte for byte
        // as it was.
        EXPECT_EQ(readFile(config("VoltsentinelEvents.cfg")), c.user);
    }
    ::unlink(config("VoltsentinelEvents.def").c_str());
    // Without a default file there is nothing to merge from, so the result is 0.
    EXPECT_EQ(UpdateVoltsentinelEventsCfgFile(dir()), 0);
}

// A short statistics file is padded with zeros to 22 bytes and a second run leaves it as it is; a
// 23-byte file is refused untouched, and a missing file is created as 22 zeros.
TEST_F(UpdatersTest, StatisticsFileIsPaddedToItsSize) {
    put("Voltsentinel.dat", std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ASSERT_EQ(UpdateVoltsentinelDatFile(dir()), 1);
    std::vector<uint8_t> expected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    expected.resize(22, 0);
    EXPECT_EQ(readFile(config("Voltsentinel.dat")), expected);
    EXPECT_EQ(UpdateVoltsentinelDatFile(dir()), 1);
    EXPECT_EQ(readFile(config("Voltsentinel.dat")), expected);

    put("Voltsentinel.dat", std::vector<uint8_t>(23, 1));
    EXPECT_EQ(UpdateVoltsentinelDatFile(dir()), 0);
    EXPECT_EQ(readFile(config("Voltsentinel.dat")), std::vector<uint8_t>(23, 1));

    ::unlink(config("Voltsentinel.dat").c_str());
    EXPECT_EQ(UpdateVoltsentinelDatFile(dir()), 1);
    EXPECT_EQ(readFile(config("Voltsentinel.dat")), std::vector<uint8_t>(22, 0));
}

TEST_F(UpdatersTest, QuorvexDatFileIsOneByte) {
    // A missing file is created as one zero byte, a one-byte file keeps its value, and a two-byte
    // file is refused untouched.
    EXPECT_EQ(UpdateQuorvexDatFile(dir()), 1);
    EXPECT_EQ(readFile(config("Quorvex.dat")), std::vector<uint8_t>{0});
    put("Quorvex.dat", {7});
    EXPECT_EQ(UpdateQuorvexDatFile(dir()), 1);
    EXPECT_EQ(readFile(config("Quorvex.dat")), std::vector<uint8_t>{7});
    put("Quorvex.dat", {7, 8});
    EXPECT_EQ(UpdateQuorvexDatFile(dir()), 0);
    EXPECT_EQ(readFile(config("Quorvex.dat")), (std::vector<uint8_t>{7, 8}));
}

TEST_F(UpdatersTest, SettingsFileIsLoadedUpgradedAndWrittenBack) {
    std::vector<uint8_t> old(300, 0);
    // Bytes 2..5 hold the record length little-endian: 0x2C + 0x01 * 256 = 300, an older record
    // shorter than the current 406.
    old[2] = 0x2C;  // version 0, stored length 300
    old[3] = 0x01;
    old[8] = 5;
    old[78] = 'C';
    put("Voltsentinel.cfg", old);
    // The update only loads and upgrades the record into Configure().settings;
    // WriteVoltsentinelCfgFile must be called afterwards to put it on disk.
    ASSERT_EQ(UpdateVoltsentinelCfgFile(dir()), 1);
    const auto& r = setup::Configure().settings;
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.length, 406u);
    EXPECT_EQ(r.upsClass, 5);
    EXPECT_EQ(r.deviceName[0], 'C');
    ASSERT_EQ(WriteVoltsentinelCfgFile(dir()), 1);
    const auto written = readFile(config("Voltsentinel.cfg"));
    ASSERT_EQ(written.size(), 406u);
    EXPECT_EQ(written[0], 1);
    // 406 is 0x196, so its low bytes are 0x96 and 0x01.
    EXPECT_EQ(written[2], 0x96);  // 406
    EXPECT_EQ(written[3], 0x01);
    EXPECT_EQ(written[8], 5);
}

TEST_F(UpdatersTest, SettingsFileWithAnOversizedLengthReadsOnlyTheRecord) {
    std::vector<uint8_t> file(500, 0x11);
    file[0] = 1;
    file[1] = 0;
    // The stored length 500 (0x1F4) is larger than the record; only 406 bytes are read, and the
    // 0x11 filler shows up in a field inside them.
    file[2] = 0xF4;  // 500
    file[3] = 0x01;
    file[4] = 0;
    file[5] = 0;
    put("Voltsentinel.cfg", file);
    ASSERT_EQ(UpdateVoltsentinelCfgFile(dir()), 1);
    EXPECT_EQ(setup::Configure().settings.segmentControlEnabled, 0x11);
    EXPECT_EQ(setup::Configure().settings.length, 406u);

    // A 4-byte file cannot even hold the version and length, so it is refused, as is a missing
    // file.
    put("Voltsentinel.cfg", std::vector<uint8_t>(4, 0));
    EXPECT_EQ(UpdateVoltsentinelCfgFile(dir()), 0);
    ::unlink(config("Voltsentinel.cfg").c_str());
    EXPECT_EQ(UpdateVoltsentinelCfgFile(dir()), 0);
}

TEST(ComputerNameTest, IsTheHostName) {
    char expected[256] = {};
    // The size passed is one less than the buffer, so the zeroed last byte always ends the name.
    ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
    EXPECT_STREQ(RegGetComputerName_DLL(), expected);
}

TEST(PlugAndPlayTest, NothingToCleanOnThisSystem) {
    // On this system each of the three calls has nothing to clean up and returns 0.
    EXPECT_EQ(SetPnPFields(), 0);
    EXPECT_EQ(UninstallPnP(), 0);
    EXPECT_EQ(UninstallUSB(), 0);
}

// ---- the contact-closure line test -------------------------------------------

constexpr const char* kFixedModel = "Contact 500";

// The port the test opens: a fake line the fixture keeps, so that its levels
// and calls can be read after the port is closed.
class BorrowedLine : public platform::SerialLine {
public:
    // Forwards every call to a fake line the fixture owns, so the fake's levels and recorded calls
    // survive the port being closed by the code under test.
    explicit BorrowedLine(platform::FakeSerialLine& line) : line_(line) {}
    bool setBaud(uint32_t baud) override { return line_.setBaud(baud); }
    uint32_t baud() const override { return line_.baud(); }
    bool setFraming(int bits, platform::Parity parity, platform::StopBits stop) override {
        return line_.setFraming(bits, parity, stop);
    }
    void setReadTimeouts(int64_t total, int64_t interval) override { line_.setReadTimeouts(total, interval); }
    long read(uint8_t* buffer, size_t count) override { return line_.read(buffer, count); }
    long write(const uint8_t* bytes, size_t count) override { return line_.write(bytes, count); }
    long bytesWaiting() override { return line_.bytesWaiting(); }
    bool purgeInput() override { return line_.purgeInput(); }
    bool purgeOutput() override { return line_.purgeOutput(); }
    bool setBreak(bool on) override { return line_.setBreak(on); }
    platform::LineResult setDtr(bool on) override { return line_.setDtr(on); }
    platform::LineResult setRts(bool on) override { return line_.setRts(on); }
    platform::LineResult readModemLines(platform::ModemLines& out) override { return line_.readModemLines(out); }

private:
    platform::FakeSerialLine& line_;
};

// Points the installation at COM1, records the fixed model's name in the registry store, and
// replaces the serial opener so each open builds a fresh fake line set up from the fixture's
// flags.
class DryContactTest : public UpdatersTest {
protected:
    void SetUp() override {
        UpdatersTest::SetUp();
        SetPath(root.path().c_str());
        SetCommsPort("COM1");
        platform::FileStore registry(root.path() + "/Config/Registry");
        ASSERT_TRUE(registry.setString(setup::kServiceRegistryKey, "ContactClosureFixedModel", kFixedModel));
        setup::Configure().serialOpener = [this](const std::string& path, uint32_t baud, platform::Clock& c,
                                                 std::string*) -> std::unique_ptr<platform::SerialLine> {
            openedPath = path;
            openedBaud = baud;
            // Returning no line is how a missing port is simulated; the code reports that as 7.
            if (!portPresent) return nullptr;
            line = std::make_unique<platform::FakeSerialLine>(c, baud);
            line->setModemLines(lines);
            line->setModemLinesSupported(linesSupported);
            // A failing modem-line read is reported as 101, and lines marked unsupported as 107.
            if (readFails) line->setFailing(platform::FakeSerialOp::ReadModemLines);
            return std::make_unique<BorrowedLine>(*line);
        };
    }

    bool portPresent = true;
    bool linesSupported = true;
    bool readFails = false;
    platform::ModemLines lines;
    std::unique_ptr<platform::FakeSerialLine> line;
    std::string openedPath;
    uint32_t openedBaud = 0;
};

TEST_F(DryContactTest, VerdictsFromTheLines) {
    struct Case {
        const char* name;
        const char* model;
        uint8_t code;
        bool cts;
        bool dcd;
        int32_t result;
    };
    // Read from the rows: for other models, no line on gives 104, DCD matching the code's parity
    // (on for odd, off for even) gives 106, any other DCD 0. For the fixed model, no line on gives
    // 102 and CTS on with code 4 gives 103.
    const Case cases[] = {
        {"other model, no line on", "Other", 11, false, false, 104},
        {"other model, DCD as the odd code says", "Other", 11, false, true, 106},
        {"other model, DCD off for an odd code", "Other", 11, true, false, 0},
        {"other model, DCD on for an even code", "Other", 10, true, true, 0},
        {"other model, DCD off for an even code", "Other", 10, true, false, 106},
        {"fixed model, no line on", kFixedModel, 10, false, false, 102},
        {"fixed model, CTS on as code 4 says", kFixedModel, 4, true, false, 103},
        {"fixed model, CTS off for code 4", kFixedModel, 4, false, true, 0},
        {"fixed model, CTS on for code 10", kFixedModel, 10, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetModelName(c.model, c.code);
        lines.cts = c.cts;
        lines.dcd = c.dcd;
        EXPECT_EQ(DryContactAcceptable_DLL(), c.result);
        EXPECT_EQ(openedPath, "COM1");
        // Every case opens the configured port at 1200 baud.
        EXPECT_EQ(openedBaud, 1200u);
    }
}

TEST_F(DryContactTest, LinesAreSetBeforeReading) {
    struct Case {
        uint8_t code;
        bool dtr;
    };
    // RTS raised; DTR raised when bit 2 of (code - 2) is clear, else lowered.
    for (const Case c : {Case{10, true}, Case{11, true}, Case{6, false}, Case{14, false}}) {
        SCOPED_TRACE(int(c.code));
        SetModelName("Other", c.code);
        lines.cts = true;
        DryContactAcceptable_DLL();
        // The fake exists only if the opener ran with a port present.
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->rts());
        EXPECT_EQ(line->dtr(), c.dtr);
        EXPECT_FALSE(line->breakOn());
        const auto calls = line->calls();
        // Break must be turned off by an explicit call, not only left off.
        EXPECT_NE(std::find(calls.begin(), calls.end(), "break off"), calls.end());
    }
}

// The flags are not reset between steps, so the last step has no port and lines unsupported at
// once; 7 still comes out because the port is never opened.
TEST_F(DryContactTest, FailuresHaveTheirCodes) {
    SetModelName("Other", 10);
    readFails = true;
    EXPECT_EQ(DryContactAcceptable_DLL(), 101);
    readFails = false;
    linesSupported = false;
    EXPECT_EQ(DryContactAcceptable_DLL(), 107);
    portPresent = false;
    EXPECT_EQ(DryContactAcceptable_DLL(), 7);
}

// Uses the default serial opener: a real pty opens but has no modem lines, and a path that does
// not exist cannot be opened.
TEST_F(UpdatersTest, DryContactOverAPtyReportsLinesUnsupported) {
    std::string error;
    auto pty = platform::PtyPair::open(&error);
    ASSERT_TRUE(pty) << error;
    SetModelName("Other", 10);
    SetCommsPort(pty->slavePath().c_str());
    EXPECT_EQ(DryContactAcceptable_DLL(), setup::kDryContactNoModemLines);
    SetCommsPort((root.path() + "/no-such-port").c_str());
    EXPECT_EQ(DryContactAcceptable_DLL(), setup::kDryContactNotOpened);
}

}  // namespace config_updaters_test
