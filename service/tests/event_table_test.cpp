// The event table: loading, the edit cycle through the temporary files and
// its commit, the restore of the shipped defaults, the management-console
// flags and the event classes.

#include "service/events/event_table.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "common/record_file.h"
#include "protocol/nidi.h"
#include "service/events/install_defaults.h"
#include "service_test_helpers.h"

namespace {

using namespace service;
using service_test::DefaultSettings;
namespace msg = protocol::msg;
namespace result = protocol::nidi_result;

// The edit copy holds records at multiples of this size, so record 7 starts at 7 * kRecord.
constexpr size_t kRecord = EventTableRecord::kSize;

class EventTableTest : public ::testing::Test {
protected:
    // The standard configuration is written and read before any table is built, because the table
    // reads the settings, such as the wink time, when it loads.
    EventTableTest() {
        root_.writeStandardConfig(DefaultSettings(), 2);
        EXPECT_TRUE(settings_.ReadServiceConfig(ServiceOptions{}));
    }

    bool load() { return table_.LoadEventTable(); }

    // A request as a console sends it; the reply comes back in place.
    struct Reply {
        uint8_t result;
        std::vector<uint8_t> payload;
    };
    // The payload is padded with zeros to the extended size, because handlers may read and write
    // anywhere in it; the padded buffer holding the reply is returned.
    Reply request(uint8_t id, std::vector<uint8_t> payload = {}) {
        payload.resize(protocol::kNidiPayloadExtended, 0);
        const uint8_t r = table_.HandleRequest(id, payload.data(), payload.size());
        return Reply{r, payload};
    }

    // Lays out an entry as consoles send it: the event at 0, the text from byte 2 up to 130, the
    // command, e-mail and pager flags at 130 to 132, the recipient count at 134 and the delay at
    // 136. Byte 133 stays zero.
    static std::vector<uint8_t> entry(uint16_t event, const std::string& text, uint8_t command, uint8_t email,
                                      uint8_t pager, int16_t recipients, uint16_t delay) {
        std::vector<uint8_t> e(EventEntry::kSize, 0);
        common::putU16(e.data(), event);
        std::copy(text.begin(), text.end(), e.begin() + 2);
        e[130] = command;
        e[131] = email;
        e[132] = pager;
        common::putU16(e.data() + 134, static_cast<uint16_t>(recipients));
        common::putU16(e.data() + 136, delay);
        return e;
    }
    // The event comes first and the text from offset at; the extra byte keeps the text
    // NUL-terminated.
    static std::vector<uint8_t> text(uint16_t event, const std::string& t, size_t at = 2) {
        std::vector<uint8_t> p(at + t.size() + 1, 0);
        common::putU16(p.data(), event);
        std::copy(t.begin(), t.end(), p.begin() + static_cast<long>(at));
        return p;
    }
    // A broadcast name request is 68 bytes: the event, the name's index, then up to 64 bytes of
    // name from offset 4.
    static std::vector<uint8_t> name(uint16_t event, int16_t index, const std::string& n) {
        std::vector<uint8_t> p(68, 0);
        common::putU16(p.data(), event);
        common::putU16(p.data() + 2, static_cast<uint16_t>(index));
        std::copy(n.begin(), n.end(), p.begin() + 4);
        return p;
    }
    // strnlen bounds the read to the field's width, so a field filled to its end does not run into
    // the next one.
    static std::string textAt(const std::vector<uint8_t>& p, size_t at, size_t width) {
        const char* s = reinterpret_cast<const char*>(p.data() + at);
        return std::string(s, strnlen(s, width));
    }

    // Sends 67, then every entry from 0 on (as consoles do), with changes.
    void editAll(const std::function<std::vector<uint8_t>(uint16_t)>& entryOf) {
        ASSERT_EQ(request(msg::GetNumAlerts).result, result::Success);
        for (uint16_t e = 0; e < table_.count(); ++e) {
            // Streaming e names the entry whose set was refused.
            ASSERT_EQ(request(msg::AlertInfoSet, entryOf(e)).result, result::Success) << e;
        }
    }
    std::vector<uint8_t> unchangedEntry(uint16_t e) {
        // The event goes out as two little-endian bytes; the first kSize bytes of the reply are an
        // entry that, sent back, leaves it as it was.
        const Reply got = request(msg::AlertInfoGet, {static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8)});
        return std::vector<uint8_t>(got.payload.begin(), got.payload.begin() + EventEntry::kSize);
    }

    // These members are built in the order they are declared: paths_ needs root_, settings_ needs
    // paths_ and clock_, and table_ needs all three, so reordering them would pass objects that
    // are not yet built.
    service_test::TempInstallRoot root_;
    platform::VirtualClock clock_;
    platform::InstallPaths paths_{root_.root()};
    SettingsStore settings_{paths_, clock_};
    EventTable table_{paths_, clock_, settings_};
};

TEST_F(EventTableTest, TheDefaultsFileSizesTheTableAndTheLiveFileMustHoldIt) {
    auto records = DefaultEventRecords();
    records.resize(4);
    // The defaults file has four records and the live file three, so the live file cannot hold the
    // table the defaults size and the load fails.
    root_.writeFile("Config/VoltsentinelEvents.def", EventFileBytes(records));
    records.resize(3);
    root_.writeFile("Config/VoltsentinelEvents.cfg", EventFileBytes(records));
    EXPECT_FALSE(load());
    records.resize(4);
    root_.writeFile("Config/VoltsentinelEvents.cfg", EventFileBytes(records));
    // A leftover edit copy from an earlier run must be discarded by the load.
    root_.writeText("Config/VoltsentinelEvents.tmp", "stale");
    ASSERT_TRUE(load());
    EXPECT_EQ(table_.count(), 4);
    EXPECT_FALSE(root_.exists("Config/VoltsentinelEvents.tmp"));  // an old edit does not survive a start
}

TEST_F(EventTableTest, AnEditBecomesLiveOnlyOnCommit) {
    ASSERT_TRUE(load());
    // Event 3 declares an e-mail, 5 a command, 6 a pager text and 7 two broadcast names; every
    // other entry is sent back unchanged so the edit covers the whole table.
    editAll([&](uint16_t e) {
        switch (e) {
            case 3: return entry(3, "Edited three", 0, 1, 0, 0, 0);
            case 5: return entry(5, "Edited five", 1, 0, 0, 0, 0);
            case 6: return entry(6, "Paged", 0, 0, 1, 0, 0);
            case 7: return entry(7, "Broadcast", 0, 0, 0, 2, 0);
            default: return unchangedEntry(e);
        }
    });
    EXPECT_EQ(request(msg::EmailInfoSet, text(3, "ops@example.org")).result, result::Success);
    EXPECT_EQ(request(msg::CommandInfoSet, text(5, "/usr/local/bin/notify five")).result, result::Success);
    // The pager request is 370 bytes: the event at 0, a byte set at 2 + 70, and the message from
    // offset 140, read back later within a 230-byte field.
    std::vector<uint8_t> pager(370, 0);
    common::putU16(pager.data(), 6);
    pager[2 + 70] = 'P';
    const std::string message = "UPS on battery";
    std::copy(message.begin(), message.end(), pager.begin() + 140);
    EXPECT_EQ(request(msg::AlertTextSet, pager).result, result::Success);
    EXPECT_EQ(request(msg::UserInfoSet, name(7, 0, "alice")).result, result::Success);
    EXPECT_EQ(request(msg::UserInfoSet, name(7, 1, "bob")).result, result::Success);

    // Until the commit the live table answers.
    EXPECT_EQ(request(msg::EmailInfoGet, text(3, "")).result, result::Refused);
    EXPECT_EQ(textAt(request(msg::AlertInfoGet, {3, 0}).payload, 2, 128), "System shutdown started");

    // The commit must also remove both edit copies.
    ASSERT_EQ(request(msg::SaveAlerts).result, result::Success);
    EXPECT_FALSE(root_.exists("Config/VoltsentinelEvents.tmp"));
    EXPECT_FALSE(root_.exists("Config/VoltsentinelEventsCustom.tmp"));
    const Reply three = request(msg::AlertInfoGet, {3, 0});
    EXPECT_EQ(textAt(three.payload, 2, 128), "Edited three");
    EXPECT_EQ(three.payload[131], 1);  // e-mail defined
    EXPECT_EQ(textAt(request(msg::EmailInfoGet, text(3, "")).payload, 2, 500), "ops@example.org");
    EXPECT_EQ(textAt(request(msg::CommandInfoGet, text(5, "")).payload, 2, 500), "/usr/local/bin/notify five");
    const Reply paged = request(msg::AlertTextGet, text(6, ""));
    EXPECT_EQ(paged.payload[2 + 70], 'P');
    EXPECT_EQ(textAt(paged.payload, 140, 230), message);
    EXPECT_EQ(textAt(request(msg::UserInfoGet, name(7, 1, "")).payload, 4, 64), "bob");
    EXPECT_EQ(common::getU16(request(msg::AlertInfoGet, {7, 0}).payload.data() + 134), 2);
    // The files hold what memory holds: a restart reads the same table.
    EventTable again(paths_, clock_, settings_);
    ASSERT_TRUE(again.LoadEventTable());
    std::string command;
    EXPECT_EQ(again.ReadCommandText(5, command), 0);
    EXPECT_EQ(command, "/usr/local/bin/notify five");
}

TEST_F(EventTableTest, ADeclaredTextNeverStoredReadsAsNone) {
    ASSERT_TRUE(load());
    // Event 9 declares an e-mail, but no e-mail text is ever sent for it.
    editAll([&](uint16_t e) { return e == 9 ? entry(9, "Mail me", 0, 1, 0, 0, 0) : unchangedEntry(e); });
    ASSERT_EQ(request(msg::SaveAlerts).result, result::Success);
    EXPECT_EQ(request(msg::AlertInfoGet, {9, 0}).payload[131], 1);
    // The flag is live, but with no stored text the request is refused.
    EXPECT_EQ(request(msg::EmailInfoGet, text(9, "")).result, result::Refused);
}

TEST_F(EventTableTest, CommitsThatWouldHalfApplyAreRefused) {
    ASSERT_TRUE(load());
    const auto live = root_.readFile("Config/VoltsentinelEvents.cfg");
    // Nothing edited.
    EXPECT_EQ(request(msg::SaveAlerts).result, result::NotStored);
    // Only some of the entries sent.
    ASSERT_EQ(request(msg::GetNumAlerts).result, result::Success);
    // The results of these partial sets are not checked; only the refused commit matters here.
    for (uint16_t e = 0; e < 3; ++e) request(msg::AlertInfoSet, entry(e, "partial", 0, 0, 0, 0, 0));
    EXPECT_EQ(request(msg::SaveAlerts).result, result::Refused);
    // A refused commit leaves the live file byte for byte as it was.
    EXPECT_EQ(root_.readFile("Config/VoltsentinelEvents.cfg"), live);
    EXPECT_NE(textAt(request(msg::AlertInfoGet, {0, 0}).payload, 2, 128), "partial");
    // A live file that cannot be replaced: the old table stays in force.
    editAll([&](uint16_t e) { return entry(e, "replaced", 0, 0, 0, 0, 0); });
    // A directory in the live file's place makes the commit fail, which must leave the table in
    // memory untouched.
    std::filesystem::remove(root_.path("Config/VoltsentinelEvents.cfg"));
    std::filesystem::create_directory(root_.path("Config/VoltsentinelEvents.cfg"));
    EXPECT_EQ(request(msg::SaveAlerts).result, result::NotStored);
    EXPECT_NE(textAt(request(msg::AlertInfoGet, {0, 0}).payload, 2, 128), "replaced");
}

TEST_F(EventTableTest, AMissingEditCopyIsCreatedWithTheRecordAtItsPlace) {
    ASSERT_TRUE(load());
    // No GetNumAlerts is sent first, so this set itself creates the edit copy.
    EXPECT_EQ(request(msg::AlertInfoSet, entry(5, "five", 0, 0, 0, 0, 0)).result, result::Success);
    const auto file = root_.readFile("Config/VoltsentinelEvents.tmp");
    // The copy is made just long enough to hold records 0 to 5.
    ASSERT_EQ(file.size(), 6 * kRecord);
    // In the file the text begins the record, unlike the console entry, where it starts at byte 2.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 5 * kRecord)), "five");
    // Event 200 lies past the table, so the set is refused.
    EXPECT_EQ(request(msg::AlertInfoSet, entry(200, "past the table", 0, 0, 0, 0, 0)).result, result::Refused);
}

TEST_F(EventTableTest, OnlyTheFirstBroadcastNameMovesTheOffset) {
    ASSERT_TRUE(load());
    // Event 7 declares three names, and the name at index 2 is stored before index 0.
    ASSERT_EQ(request(msg::AlertInfoSet, entry(7, "b", 0, 0, 0, 3, 0)).result, result::Success);
    ASSERT_EQ(request(msg::UserInfoSet, name(7, 2, "carol")).result, result::Success);
    auto file = root_.readFile("Config/VoltsentinelEvents.tmp");
    // A name other than the first leaves the record's offset at 140 pending.
    EXPECT_EQ(static_cast<int32_t>(common::getU32(file.data() + 7 * kRecord + 140)), EventTableRecord::kTextPending);
    ASSERT_EQ(request(msg::UserInfoSet, name(7, 0, "alice")).result, result::Success);
    file = root_.readFile("Config/VoltsentinelEvents.tmp");
    // Index 0 sets the offset to where the names begin: carol was stored first, at bytes 0 to 63,
    // so alice's entry lands at 64.
    EXPECT_EQ(common::getU32(file.data() + 7 * kRecord + 140), 64u);  // after carol's 64 bytes
    // Each name takes 64 bytes of the texts copy, so two names make 128.
    EXPECT_EQ(root_.readFile("Config/VoltsentinelEventsCustom.tmp").size(), 128u);
}

TEST_F(EventTableTest, BroadcastNamesOfOneEventStayTogether) {
    ASSERT_TRUE(load());
    // Events 5, 6 and 8 declare three, two and three names.
    editAll([&](uint16_t e) {
        if (e == 5) return entry(5, "five", 0, 0, 0, 3, 0);
        if (e == 6) return entry(6, "six", 0, 0, 0, 2, 0);
        if (e == 8) return entry(8, "eight", 0, 0, 0, 3, 0);
        return unchangedEntry(e);
    });
    // Event 5's first names, event 6's, then event 5's last one; event 8's
    // list skips a name.
    const struct {
        uint16_t event;
        int16_t index;
        const char* name;
    } stored[] = {{5, 0, "alice"}, {5, 1, "bob"}, {6, 0, "dave"}, {6, 1, "erin"}, {5, 2, "carol"},
                  {8, 0, "frank"}, {8, 2, "heidi"}};
    for (const auto& n : stored) {
        ASSERT_EQ(request(msg::UserInfoSet, name(n.event, n.index, n.name)).result, result::Success) << n.name;
    }
    ASSERT_EQ(request(msg::SaveAlerts).result, result::Success);
    for (const auto& n : stored) {
        // Each name must read back at its own index, even though the events' names arrived
        // interleaved.
        EXPECT_EQ(textAt(request(msg::UserInfoGet, name(n.event, n.index, "")).payload, 4, 64), n.name)
            << "event " << n.event << " name " << n.index;
    }
    // Event 8 declares three names but index 1 was never sent, so it reads empty.
    EXPECT_EQ(textAt(request(msg::UserInfoGet, name(8, 1, "")).payload, 4, 64), "");  // never sent
    // Past the declared number a name has no place.
    ASSERT_EQ(request(msg::GetNumAlerts).result, result::Success);
    ASSERT_EQ(request(msg::AlertInfoSet, entry(6, "six", 0, 0, 0, 2, 0)).result, result::Success);
    ASSERT_EQ(request(msg::UserInfoSet, name(6, 0, "dave")).result, result::Success);
    // Index 2 is past event 6's declared count of two, and 30000 is far past it; both are refused.
    EXPECT_EQ(request(msg::UserInfoSet, name(6, 2, "mallory")).result, result::Refused);
    EXPECT_EQ(request(msg::UserInfoSet, name(6, 30000, "mallory")).result, result::Refused);
}

TEST_F(EventTableTest, AGapInTheEditCopyIsNotTakenForARecord) {
    ASSERT_TRUE(load());
    // Events 0 and 5 edited; 1 to 4 are zeros in the edit copy.
    ASSERT_EQ(request(msg::AlertInfoSet, entry(0, "zero", 0, 0, 0, 0, 0)).result, result::Success);
    ASSERT_EQ(request(msg::AlertInfoSet, entry(5, "five", 0, 0, 0, 0, 0)).result, result::Success);
    const std::string liveFive = textAt(request(msg::AlertInfoGet, {5, 0}).payload, 2, 128);
    EventEntry live;
    // The second argument chooses the edit copy over the live table.
    ASSERT_EQ(table_.GetEventEntry(3, false, live), result::Success);
    EventEntry edited;
    ASSERT_EQ(table_.GetEventEntry(3, true, edited), result::Success);
    // The zeroed record 3 in the copy is not read as an entry; the live one is returned in its
    // place.
    EXPECT_EQ(std::string(edited.text.data()), std::string(live.text.data()));
    EXPECT_EQ(edited.commandDefined, live.commandDefined);
    EXPECT_EQ(edited.emailDefined, live.emailDefined);
    EXPECT_EQ(edited.broadcastRecipients, live.broadcastRecipients);
    ASSERT_EQ(table_.GetEventEntry(5, true, edited), result::Success);
    EXPECT_EQ(std::string(edited.text.data()), "five");
    // Nor does a commit take it: the table would point every action at the
    // first text.
    for (uint16_t e = 6; e < table_.count(); ++e) request(msg::AlertInfoSet, unchangedEntry(e));
    // The commit is refused rather than taking the zeros for records, and the live entry 5 keeps
    // its text.
    EXPECT_EQ(request(msg::SaveAlerts).result, result::Refused);
    EXPECT_EQ(textAt(request(msg::AlertInfoGet, {5, 0}).payload, 2, 128), liveFive);
}

TEST_F(EventTableTest, TextsThatCannotGoLiveLeaveTheOldTableInForce) {
    ASSERT_TRUE(load());
    editAll([&](uint16_t e) { return e == 5 ? entry(5, "Edited five", 1, 0, 0, 0, 0) : unchangedEntry(e); });
    // A first commit gives event 5 a live command text, which the second edit below has to
    // replace.
    ASSERT_EQ(request(msg::CommandInfoSet, text(5, "/usr/local/bin/first")).result, result::Success);
    ASSERT_EQ(request(msg::SaveAlerts).result, result::Success);
    const auto liveFile = root_.readFile("Config/VoltsentinelEvents.cfg");
    const std::string oldText = textAt(request(msg::AlertInfoGet, {5, 0}).payload, 2, 128);

    // A second edit whose texts cannot replace the live ones (a folder is
    // in their place).
    editAll([&](uint16_t e) {
        return e == 5 ? entry(5, "Second five", 1, 0, 0, 0, 0) : e == 4 ? entry(4, "four", 1, 0, 0, 0, 0)
                                                                        : unchangedEntry(e);
    });
    ASSERT_EQ(request(msg::CommandInfoSet, text(4, "/usr/local/bin/four")).result, result::Success);
    ASSERT_EQ(request(msg::CommandInfoSet, text(5, "/usr/local/bin/second")).result, result::Success);
    std::filesystem::remove(root_.path("Config/VoltsentinelEventsCustom.cfg"));
    // A directory with a file in it stands where the live texts file goes, so the texts cannot go
    // live.
    std::filesystem::create_directories(root_.path("Config/VoltsentinelEventsCustom.cfg/in-the-way"));
    // The commit fails as a whole: the table in memory and its file keep the first edit.
    EXPECT_EQ(request(msg::SaveAlerts).result, result::NotStored);
    EXPECT_EQ(textAt(request(msg::AlertInfoGet, {5, 0}).payload, 2, 128), oldText);
    EXPECT_EQ(root_.readFile("Config/VoltsentinelEvents.cfg"), liveFile);
    // The edit copy survives the failure, so the commit can be asked for again without resending
    // the edit.
    EXPECT_TRUE(root_.exists("Config/VoltsentinelEvents.tmp"));  // kept for another try

    // Once the way is clear the same edit goes live, texts and table together.
    std::filesystem::remove_all(root_.path("Config/VoltsentinelEventsCustom.cfg"));
    // No entries or texts are sent again: the kept copies are enough for this commit.
    ASSERT_EQ(request(msg::SaveAlerts).result, result::Success);
    EXPECT_EQ(textAt(request(msg::AlertInfoGet, {5, 0}).payload, 2, 128), "Second five");
    std::string command;
    EXPECT_EQ(table_.ReadCommandText(5, command), 0);
    EXPECT_EQ(command, "/usr/local/bin/second");
    EXPECT_EQ(table_.ReadCommandText(4, command), 0);
    EXPECT_EQ(command, "/usr/local/bin/four");
}

TEST_F(EventTableTest, ListRequestsStopAtTheFirstBadItem) {
    ASSERT_TRUE(load());
    // Items are 138 bytes after a 2-byte count; the third names event 250.
    std::vector<uint8_t> list(2 + 3 * 138, 0);
    common::putU16(list.data(), 3);
    for (uint16_t i = 0; i < 3; ++i) common::putU16(list.data() + 2 + 138 * i, i == 2 ? 250 : i);
    const Reply got = request(msg::AlertInfoPackedGet, list);
    EXPECT_EQ(got.result, result::Refused);
    // The second item's text, past its event field, is filled even though the request as a whole
    // is refused.
    EXPECT_NE(textAt(got.payload, 2 + 138 + 2, 128), "");  // the items before it are filled
    std::vector<uint8_t> tooMany(2, 0);
    common::putU16(tooMany.data(), 51);
    // A count of 51 for packed entry sets and 16 for packed command sets are both refused.
    EXPECT_EQ(request(msg::AlertInfoPackedSet, tooMany).result, result::Refused);
    common::putU16(tooMany.data(), 16);
    EXPECT_EQ(request(msg::CommandInfoPackedSet, tooMany).result, result::Refused);
}

TEST_F(EventTableTest, RestoreBringsBackTheShippedTableAndFlags) {
    ASSERT_TRUE(load());
    editAll([&](uint16_t e) { return entry(e, "custom", 0, 0, 0, 0, 0); });
    ASSERT_EQ(request(msg::SaveAlerts).result, result::Success);
    // The flags file has one byte per event; event 24 is marked in the defaults.
    std::vector<uint8_t> flags(256, 0);
    flags[24] = 1;
    root_.writeFile("netfin.def", flags);
    // The restore copies the defaults file over the live table and netfin.def over netfin.cfg.
    ASSERT_EQ(request(msg::SaveDefaultAlerts).result, result::Success);
    EXPECT_EQ(textAt(request(msg::AlertInfoGet, {20, 0}).payload, 2, 128), "Communication with the UPS lost");
    EXPECT_EQ(root_.readFile("Config/VoltsentinelEvents.cfg"), root_.readFile("Config/VoltsentinelEvents.def"));
    EXPECT_EQ(root_.readFile("netfin.cfg"), flags);
    EXPECT_EQ(request(msg::ManagementAlertInfoGet, {24, 0}).payload[2], 1);
}

TEST_F(EventTableTest, ManagementConsoleFlagsAreKeptPerEvent) {
    ASSERT_TRUE(load());
    // The request holds the event in two bytes and the flag in the third.
    EXPECT_EQ(request(msg::ManagementAlertInfoSet, {30, 0, 1}).result, result::Success);
    const auto flags = root_.readFile("netfin.cfg");
    // Setting one flag writes the whole 256-byte file, one byte per event.
    ASSERT_EQ(flags.size(), 256u);
    EXPECT_EQ(flags[30], 1);
    EXPECT_TRUE(table_.genAlertFlag(30));
    EXPECT_EQ(request(msg::ManagementAlertInfoGet, {30, 0}).payload[2], 1);
    // Event 200 is refused.
    EXPECT_EQ(request(msg::ManagementAlertInfoSet, {200, 0, 1}).result, result::Refused);
}

TEST_F(EventTableTest, ClassesMarkThePowerEventsAsAlarms) {
    ASSERT_TRUE(load());
    // The reply holds the class count, then one 16-bit class per event from offset 2.
    const Reply got = request(msg::AlertSeverityAll);
    ASSERT_EQ(got.result, result::Success);
    ASSERT_EQ(common::getU16(got.payload.data()), kDefaultEventCount);
    const auto classOf = [&](size_t e) { return common::getU16(got.payload.data() + 2 + 2 * e); };
    const struct {
        size_t event;
        uint16_t cls;
    } cases[] = {{0, 1}, {1, 2}, {2, 0}, {3, 2}, {9, 1}, {19, 0}, {20, 1}, {21, 0}, {24, 2}, {25, 0}, {44, 2}, {126, 2}, {177, 0}};
    // The expected class of each listed event; streaming the event names any mismatch.
    for (const auto& c : cases) EXPECT_EQ(classOf(c.event), c.cls) << c.event;

    auto many = DefaultEventRecords();
    // With 201 records the load still succeeds, but the class request is refused.
    many.resize(201);
    root_.writeFile("Config/VoltsentinelEvents.def", EventFileBytes(many));
    root_.writeFile("Config/VoltsentinelEvents.cfg", EventFileBytes(many));
    ASSERT_TRUE(load());
    EXPECT_EQ(request(msg::AlertSeverityAll).result, result::Refused);
}

TEST_F(EventTableTest, ThePowerFailDelayFollowsTheSettings) {
    ASSERT_TRUE(load());  // winkTime 5
    // Event 2's notification delay comes from the settings' wink time of 5, not from the table.
    EXPECT_EQ(table_.GetNotificationDelay(2), 5);
    // Syncing returns 0 and writes the new delay into the live file's record.
    EXPECT_EQ(table_.SyncPowerFailDelay(12), 0);
    const auto live = root_.readFile("Config/VoltsentinelEvents.cfg");
    EXPECT_EQ(common::getU16(live.data() + 3700 + 146), 12);  // record 25 is event 24
    // A commit that changes event 24's delay writes it to the settings.
    editAll([&](uint16_t e) {
        auto bytes = unchangedEntry(e);
        // Offset 136 is the delay field of the console entry, so only event 24's delay changes.
        if (e == 24) common::putU16(bytes.data() + 136, 9);
        return bytes;
    });
    ASSERT_EQ(request(msg::SaveAlerts).result, result::Success);
    // The commit carries event 24's new delay into the settings' wink time.
    EXPECT_EQ(settings_.config().winkTime, 9);
}

}  // namespace

// A commit killed (SIGKILL, in a child process) between any two of its
// steps leaves the table and its texts as one pair: the old pair before the
// commit's mark, the new one after it, once the next start has loaded them.
// Each edit stores the two texts in the other order, so a table read with
// the other edit's texts finds the wrong command at each offset.
TEST_F(EventTableTest, ACommitKilledAtAnyStepLeavesOneWholePair) {
    ASSERT_TRUE(load());
    // Events 4 and 5 declare commands tagged with the generation; even generations send four then
    // five and odd ones five then four, so the offsets of the two texts swap between generations.
    const auto edit = [&](int generation) {
        editAll([&](uint16_t e) {
            return e == 4 || e == 5 ? entry(e, "Edited", 1, 0, 0, 0, 0) : unchangedEntry(e);
        });
        const std::string tag = "-g" + std::to_string(generation);
        const std::pair<uint16_t, std::string> four{4, "/bin/four" + tag}, five{5, "/bin/five" + tag};
        for (const auto& [event, command] : generation % 2 == 0 ? std::vector{four, five} : std::vector{five, four}) {
            ASSERT_EQ(request(msg::CommandInfoSet, text(event, command)).result, result::Success);
        }
    };
    // The generation of the pair a fresh start reads; -1 when the texts do
    // not belong to the table.
    const auto loadedGeneration = [&] {
        EventTable fresh(paths_, clock_, settings_);
        if (!fresh.LoadEventTable()) return -2;
        std::string four, five;
        fresh.ReadCommandText(4, four);
        fresh.ReadCommandText(5, five);
        for (int g = 0; g < 10; ++g) {
            const std::string tag = "-g" + std::to_string(g);
            if (four == "/bin/four" + tag && five == "/bin/five" + tag) return g;
        }
        return -1;
    };
    // Generation 0 is committed normally, as the baseline the first kill must fall back to.
    edit(0);
    ASSERT_EQ(request(msg::SaveAlerts).result, result::Success);
    ASSERT_EQ(loadedGeneration(), 0);

    using Step = EventTable::CommitStep;
    // The steps are listed in commit order, and the loop kills a commit once at each of them.
    const Step steps[] = {Step::TableStaged, Step::Marked, Step::TextsLive, Step::TableLive, Step::Unmarked};
    int live = 0;
    for (int i = 0; i < 5; ++i) {
        const int generation = i + 1;
        edit(generation);
        // The child does the commit and dies, leaving the files as the kill left them; the
        // parent's table and the test's assertions carry on.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The hook runs at each step; SIGKILL at the chosen one ends the child without any
            // cleanup, as a crash would.
            table_.SetCommitStepHook([&](Step at) {
                if (at == steps[i]) ::kill(::getpid(), SIGKILL);
            });
            request(msg::SaveAlerts);
            ::_exit(3);  // the step was never reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Death by SIGKILL proves the commit reached the chosen step.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << i;
        // Only a kill at TableStaged, before the mark, keeps the old pair; from Marked on, the
        // next load completes the new one. live carries the generation a load must now find.
        if (steps[i] != Step::TableStaged) live = generation;
        EXPECT_EQ(loadedGeneration(), live) << "killed at step " << i;
        // Nothing of the broken commit is left to confuse a later one.
        for (const char* leftover : {"Config/VoltsentinelEvents.next", "Config/VoltsentinelEvents.commit"}) {
            // The fresh load must also have removed the commit's working files.
            EXPECT_FALSE(root_.exists(leftover)) << leftover << " after step " << i;
        }
        // The parent's table still holds what it held before the child's commit, so it is reloaded
        // to match the files before the next edit.
        ASSERT_TRUE(load());
    }
}
