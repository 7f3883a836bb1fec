// The customized alert set and the custom alert text against a scripted
// service on loopback that keeps its alerts like the real one: chunking and
// order of the messages, what a save leaves on the service, undoing a reset
// to defaults, copying a configuration to a second service, the mail
// settings, the user list and the action tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "core/objects/custom_alert_text.h"
#include "core/objects/customized_alert_set.h"
#include "fake_nidi_server.h"
#include "platform/clock.h"

namespace core {
namespace {

using core_test::FakeNidiServer;
using core_test::kFakeServiceAddress;
using core_test::kFakeServiceIp;
using core_test::MakeReplyDatagram;
using core_test::PayloadOf;
using core_test::ReceivedDatagram;
using core_test::ScriptedReply;

// Drives QVCustomizedAlertSet and QVCustomAlertText over a SafeCommunication channel on a virtual
// clock, against a FakeNidiServer. AlertService answers that server's requests by id from an alert
// table, default table, mail bytes and user count it keeps under a mutex. The fixture loads
// SeventyEightAlerts as the table and the same alerts tagged "default" as defaults, so a reset
// shows in the names. Tests compare the ids the server recorded with the expected chunking, and
// compare the service's table, or Loaded's view of the set, with lists of StoredAlert. Silence and
// Refuse make chosen ids go unanswered or get result 1, to reach failure paths.
constexpr uint32_t kSecondServiceIp = 0x7F000003u;
constexpr const char* kSecondServiceAddress = "127.0.0.3";

// One alert as the fake service keeps it. The size of users is the user count the service reports
// for the alert.
struct StoredAlert {
    std::string name;
    bool command = false;
    bool email = false;
    int delay = 0;
    std::string commandLine;
    std::string addresses;
    std::vector<std::string> users;
};

bool operator==(const StoredAlert& a, const StoredAlert& b) {
    return a.name == b.name && a.command == b.command && a.email == b.email && a.delay == b.delay &&
           a.commandLine == b.commandLine && a.addresses == b.addresses && a.users == b.users;
}

// Reads a fixed-width text field up to the first zero or the width. A field filled completely,
// such as 128 'N's, still reads as 128 characters without a terminator.
std::string Field(const uint8_t* bytes, size_t width) {
    size_t length = 0;
    while (length < width && bytes[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Zero-fills first, so shorter text stays terminated. Longer text is cut at N, and text of exactly
// N leaves no zero.
template <size_t N>
void Put(std::array<char, N>& field, const std::string& text) {
    field.fill(0);
    std::copy_n(text.begin(), std::min(N, text.size()), field.begin());
}

// A service that keeps alerts, mail settings and users as the real one does
// and answers each message of the alert editor; silentIds go unanswered and
// refusedIds are answered with result 1.
class AlertService {
public:
    // The responder is installed on construction. The destructor stops the server, so no reply
    // runs against a destroyed AlertService.
    explicit AlertService(FakeNidiServer& server) : server_(server) {
        server_.SetResponder([this](const ReceivedDatagram& request) { return Respond(request); });
    }
    ~AlertService() { server_.Stop(); }

    void SetAlerts(std::vector<StoredAlert> alerts) {
        std::lock_guard<std::mutex> lock(mutex_);
        alerts_ = std::move(alerts);
    }
    void SetDefaults(std::vector<StoredAlert> alerts) {
        std::lock_guard<std::mutex> lock(mutex_);
        defaults_ = std::move(alerts);
    }
    // Returns a copy taken under the lock, so tests compare a stable table while the responder
    // thread may still write.
    std::vector<StoredAlert> Alerts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return alerts_;
    }
    void SetUsers(size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        userCount_ = count;
    }
    void Silence(uint8_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        silent_.push_back(id);
    }
    void Refuse(uint8_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        refused_.push_back(id);
    }
    // Every request the server recorded, in the order it recorded them. The tests slice this list
    // to see the messages of one step.
    std::vector<int> Ids() const {
        std::vector<int> ids;
        for (const ReceivedDatagram& request : server_.Received()) ids.push_back(request.id());
        return ids;
    }
    std::vector<ReceivedDatagram> Requests(uint8_t id) const {
        std::vector<ReceivedDatagram> found;
        for (const ReceivedDatagram& request : server_.Received()) {
            if (request.id() == id) found.push_back(request);
        }
        return found;
    }
    // Raw payload bytes for the SMTP and return-address messages. They are public so a test can
    // seed the source and read what a target received.
    std::vector<uint8_t> smtp;
    std::vector<uint8_t> returnAddress;

private:
    // Every payload in this class starts after the first three bytes of the datagram, here for
    // unpacking and in the mail cases for storing.
    template <class T>
    static T In(const ReceivedDatagram& request) {
        return protocol::NIDIUnpackRecord<T>(request.bytes.data() + 3, request.bytes.size() - 3);
    }

    // Silence is checked before refusal. A silenced id gets no datagram, so the client times out.
    // A refused id gets result 1 with no payload, and anything else gets result 0 with Answer's
    // payload.
    std::vector<ScriptedReply> Respond(const ReceivedDatagram& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint8_t id = request.id();
        if (std::find(silent_.begin(), silent_.end(), id) != silent_.end()) return {};
        if (std::find(refused_.begin(), refused_.end(), id) != refused_.end()) {
            return {{MakeReplyDatagram(id, 1)}};
        }
        return {{MakeReplyDatagram(id, 0, Answer(request))}};
    }

    // Runs with mutex_ held by Respond. Ids without a case get result 0 and an empty payload.
    std::vector<uint8_t> Answer(const ReceivedDatagram& request) {
        switch (request.id()) {
        case 67: {
            protocol::NIDIGetNumAlertsDataType count;
            count.alertCount = static_cast<uint16_t>(alerts_.size());
            return PayloadOf(count);
        }
        // Fills each requested entry from the table: the name in the first 128 setting bytes, the
        // command and e-mail flags at 128 and 129, the user count in value1 and the delay in
        // value2. at() throws for an alert number past the table.
        case 105: {
            auto data = In<protocol::NIDIAlertInfoPackedDataType>(request);
            for (size_t i = 0; i < data.entryCount; ++i) {
                auto& entry = data.entries[i];
                const StoredAlert& alert = alerts_.at(entry.alertNumber);
                std::copy_n(alert.name.begin(), std::min<size_t>(128, alert.name.size()), entry.settings.begin());
                entry.settings[128] = alert.command ? 1 : 0;
                entry.settings[129] = alert.email ? 1 : 0;
                entry.value1 = static_cast<uint16_t>(alert.users.size());
                entry.value2 = static_cast<uint16_t>(alert.delay);
            }
            return PayloadOf(data);
        }
        // Stores each entry, growing the table when a number is past its end. The users become
        // that many empty names, which the user-name writes fill in afterwards.
        case 106: {
            const auto data = In<protocol::NIDIAlertInfoPackedDataType>(request);
            for (size_t i = 0; i < data.entryCount; ++i) {
                const auto& entry = data.entries[i];
                if (entry.alertNumber >= alerts_.size()) alerts_.resize(entry.alertNumber + 1u);
                StoredAlert& alert = alerts_[entry.alertNumber];
                alert.name = Field(entry.settings.data(), 128);
                alert.command = entry.settings[128] == 1;
                alert.email = entry.settings[129] == 1;
                alert.delay = entry.value2;
                alert.users.assign(entry.value1, std::string());
            }
            return {};
        }
        // One handler serves both reads: 107 puts in the command line and 109 the e-mail
        // addresses, in the same text field.
        case 107:
        case 109: {
            auto data = In<protocol::NIDICommandInfoPackedDataType>(request);
            for (size_t i = 0; i < data.entryCount; ++i) {
                const StoredAlert& alert = alerts_.at(data.entries[i].alertNumber);
                Put(data.entries[i].text.bytes, request.id() == 107 ? alert.commandLine : alert.addresses);
            }
            return PayloadOf(data);
        }
        // The matching writes take up to 500 characters, the width a 500-character command fills
        // without a terminator.
        case 108:
        case 110: {
            const auto data = In<protocol::NIDICommandInfoPackedDataType>(request);
            for (size_t i = 0; i < data.entryCount; ++i) {
                StoredAlert& alert = alerts_.at(data.entries[i].alertNumber);
                const std::string text = Field(reinterpret_cast<const uint8_t*>(data.entries[i].text.bytes.data()), 500);
                (request.id() == 108 ? alert.commandLine : alert.addresses) = text;
            }
            return {};
        }
        // userIndex picks the alert and userSetting the position in its user list. at() throws for
        // a position past that alert's list.
        case 111: {
            auto data = In<protocol::NIDIUserInfoPackedDataType>(request);
            for (size_t i = 0; i < data.userCount; ++i) {
                const StoredAlert& alert = alerts_.at(data.entries[i].userIndex);
                Put(data.entries[i].userName.bytes, alert.users.at(data.entries[i].userSetting));
            }
            return PayloadOf(data);
        }
        case 112: {
            const auto data = In<protocol::NIDIUserInfoPackedDataType>(request);
            for (size_t i = 0; i < data.userCount; ++i) {
                StoredAlert& alert = alerts_.at(data.entries[i].userIndex);
                alert.users.at(data.entries[i].userSetting) =
                    Field(reinterpret_cast<const uint8_t*>(data.entries[i].userName.bytes.data()), 64);
            }
            return {};
        }
        // The first slot holds the count, and the severities follow, cycling 0, 1, 2 by position
        // for at most 200 alerts. Alert 4 therefore gets 4 % 3 = 1, as the load test expects.
        case 154: {
            protocol::NIDIAlertSeverityAllDataType data;
            data.severity[0] = static_cast<uint16_t>(alerts_.size());
            for (size_t i = 0; i < alerts_.size() && i < 200; ++i) data.severity[1 + i] = static_cast<uint16_t>(i % 3);
            return PayloadOf(data);
        }
        // Replaces the table with the defaults. This is how restoreDefaults shows on the service
        // in the tests.
        case 60:
            alerts_ = defaults_;
            return {};
        // Answers one alert's name, the single-alert read that the custom alert text uses.
        case 45: {
            auto data = In<protocol::NIDIAlertInfoDataType>(request);
            const std::string& name = alerts_.at(data.alertNumber).name;
            std::copy_n(name.begin(), std::min<size_t>(128, name.size()), data.settings.begin());
            return PayloadOf(data);
        }
        // The SMTP settings go as 193 raw bytes and the return address as 129. Each is stored and
        // returned unchanged, which lets the copy test compare them byte for byte.
        case 139:
            return smtp;
        case 140:
            smtp.assign(request.bytes.begin() + 3, request.bytes.begin() + 3 + 193);
            return {};
        case 155:
            return returnAddress;
        case 156:
            returnAddress.assign(request.bytes.begin() + 3, request.bytes.begin() + 3 + 129);
            return {};
        case 61: {
            protocol::NIDIAllUserSizeInfoDataType size;
            size.userCount = static_cast<uint16_t>(userCount_);
            return PayloadOf(size);
        }
        // Names come from the index, for example index 3 gives "user3", so the last name shows
        // whether every chunk arrived.
        case 142: {
            auto data = In<protocol::NIDIAllUserInfoPackedDataType>(request);
            for (size_t i = 0; i < data.userCount; ++i) {
                Put(data.entries[i].userName.bytes, "user" + std::to_string(data.entries[i].userIndex));
            }
            return PayloadOf(data);
        }
        default:
            return {};
        }
    }

    FakeNidiServer& server_;
    mutable std::mutex mutex_;
    std::vector<StoredAlert> alerts_;
    std::vector<StoredAlert> defaults_;
    size_t userCount_ = 0;
    std::vector<uint8_t> silent_;
    std::vector<uint8_t> refused_;
};

// 78 alerts: every fifth with a command, every seventh with an e-mail,
// every eleventh with two broadcast users.
std::vector<StoredAlert> SeventyEightAlerts(const std::string& tag = "alert") {
    // Alert 0 matches all three rules. Delay equals the index, and the tag changes only the names,
    // so the defaults differ from the originals by name alone.
    std::vector<StoredAlert> alerts(78);
    for (size_t i = 0; i < alerts.size(); ++i) {
        StoredAlert& alert = alerts[i];
        alert.name = tag + " " + std::to_string(i);
        alert.delay = static_cast<int>(i);
        if (i % 5 == 0) {
            alert.command = true;
            alert.commandLine = "/opt/notify " + std::to_string(i);
        }
        if (i % 7 == 0) {
            alert.email = true;
            alert.addresses = "ops" + std::to_string(i) + "@example.test";
        }
        if (i % 11 == 0) alert.users = {"alice", "bob"};
    }
    return alerts;
}

class AlertSetTest : public ::testing::Test {
protected:
    // Members are built in declaration order: the clock, the server on it, the service answering
    // for the server, the channel, and the set over a pointer to the channel. That order is why
    // each one already exists when the next uses it.
    AlertSetTest()
        : clock_(1700000000, 200),
          server_(clock_, kFakeServiceIp),
          service_(server_),
          channel_(kFakeServiceAddress, clock_),
          set_(&channel_) {}

    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        // Both ports of the channel point at the fake server before any request goes out.
        channel_.GetEngine().SetPorts(server_.port(), server_.port());
        service_.SetAlerts(SeventyEightAlerts());
        service_.SetDefaults(SeventyEightAlerts("default"));
    }
    void TearDown() override {
        // No test leaves the process-wide transaction open for the next.
        EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
    }

    // What the set holds, in the service's terms.
    std::vector<StoredAlert> Loaded() const {
        // Texts are taken only for actions that are on, so alert 0's kept command line stops
        // showing once its command is switched off.
        std::vector<StoredAlert> alerts;
        for (const auto& alert : set_.getAlerts()) {
            StoredAlert stored;
            stored.name = alert->getCustomName();
            stored.command = alert->isCommandActionDefined();
            stored.email = alert->isEmailActionDefined();
            stored.delay = alert->getNotificationDelay();
            if (stored.command) stored.commandLine = alert->getCommandInfo().getCommand();
            if (stored.email) stored.addresses = alert->getEmailInfo().getEmailString();
            if (alert->isBroadcastActionDefined() && alert->getBroadcastInfo() != nullptr) {
                for (const auto& user : alert->getBroadcastInfo()->users()) stored.users.push_back(user.getUserName());
            }
            alerts.push_back(stored);
        }
        return alerts;
    }
    // An unanswered request fails after one attempt of a second.
    void Silence(uint8_t id) {
        // These settings stay on the channel for every later request of the test, not only for the
        // silenced id.
        channel_.SetNumOfRetries(1);
        channel_.SetTimeout(1);
        service_.Silence(id);
    }
    // Ids recorded from position start on. A start past the end gives an empty list.
    std::vector<int> IdsFrom(size_t start) const {
        const std::vector<int> ids = service_.Ids();
        return std::vector<int>(ids.begin() + static_cast<std::ptrdiff_t>(std::min(start, ids.size())), ids.end());
    }

    platform::VirtualClock clock_;
    FakeNidiServer server_;
    AlertService service_;
    SafeCommunication channel_;
    QVCustomizedAlertSet set_;
};

TEST_F(AlertSetTest, SeventyEightAlertsLoadInChunksAndSaveInTheServicesOrder) {
    set_.beginTransaction();
    // Count, two alert-info chunks (50 + 28), 16 commands in two chunks,
    // 12 e-mails in one, the users of 8 alerts in one, then the severities.
    EXPECT_EQ(service_.Ids(), (std::vector<int>{67, 105, 105, 107, 107, 109, 111, 154}));
    ASSERT_EQ(set_.getAlerts().size(), 78u);
    EXPECT_EQ(Loaded(), SeventyEightAlerts());
    EXPECT_EQ(set_.getAlertSeverityVector().size(), 78u);
    // 4 % 3 = 1 from the fake's cycling severities.
    EXPECT_EQ(set_.getAlertSeverityVector()[4].getAlertSeverity(), 1);

    auto alerts = set_.getAlerts();
    alerts[3]->setCustomName(std::string(128, 'N'));  // fills the field: no terminating zero
    alerts[3]->setCommandActionDefined(true);
    // 500 characters fill the command field exactly, as 128 fill the name and 64 a user name, so
    // every field is saved without a terminator.
    alerts[3]->setCommandInfo(QVCommandInfo(3, std::string(500, 'c')));
    alerts[4]->setEmailActionDefined(true);
    alerts[4]->setEmailInfo(QVEmailInfo(4, std::string(500, 'e')));
    QVBroadcastInfo* users = alerts[6]->addNewBroadcastInfo();
    users->broadcastFromUserInfo({std::string(64, 'u'), "carol", "dave"});
    alerts[6]->setNumberOfUsers(users->getNumberOfUsers());
    alerts[6]->setBroadcastActionDefined(true);
    alerts[0]->setCommandActionDefined(false);
    // Gives alert 7 the users of alert 6. After the reload below the two hold separate objects.
    set_.copyBroadcastInfo(6, 7);

    const size_t before = service_.Ids().size();
    set_.commit();
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
    // Save order: two alert-info chunks for 78 alerts, two command chunks for 16 lines (alert 3
    // added, alert 0 dropped), one chunk for 13 e-mails, one of user names for 10 alerts, then 59,
    // the closing message.
    EXPECT_EQ(IdsFrom(before), (std::vector<int>{106, 106, 108, 108, 110, 112, 59}));

    std::vector<StoredAlert> expected = SeventyEightAlerts();
    expected[3].name = std::string(128, 'N');
    expected[3].command = true;
    expected[3].commandLine = std::string(500, 'c');
    expected[4].email = true;
    expected[4].addresses = std::string(500, 'e');
    expected[6].users = {std::string(64, 'u'), "carol", "dave"};
    expected[7].users = expected[6].users;
    expected[0].command = false;
    expected[0].commandLine.clear();
    std::vector<StoredAlert> onService = service_.Alerts();
    onService[0].commandLine.clear();  // kept by the service, but the action is off
    EXPECT_EQ(onService, expected);

    set_.beginTransaction();
    EXPECT_EQ(Loaded(), expected);
    // The second alert shares nothing with the first after a reload.
    EXPECT_NE(set_.getAlerts()[6]->getBroadcastInfo(), set_.getAlerts()[7]->getBroadcastInfo());
    set_.rollback();
}

// Each case puts an empty alert 0 before alerts with the given user counts. Up to 120 users fit
// one message in each direction, so 130 users, or 100 + 21 = 121, need two.
TEST_F(AlertSetTest, BroadcastUsersMoveInMessagesOfAtMostOneHundredTwenty) {
    struct Case {
        std::vector<size_t> usersPerAlert;
        size_t readMessages;
        size_t writeMessages;
    };
    const Case cases[] = {
        {{120}, 1, 1},         // exactly 120: no second message
        {{60, 60}, 1, 1},      // 120 over two alerts
        {{130}, 2, 2},         // one alert across two chunks
        {{100, 21}, 2, 2},
    };
    for (const Case& c : cases) {
        // The extra first alert has no users, so the counted users start at alert 1.
        std::vector<StoredAlert> alerts(c.usersPerAlert.size() + 1);
        for (size_t a = 0; a < c.usersPerAlert.size(); ++a) {
            for (size_t u = 0; u < c.usersPerAlert[a]; ++u) alerts[a + 1].users.push_back("u" + std::to_string(u));
        }
        service_.SetAlerts(alerts);
        const size_t reads = service_.Requests(111).size();
        const size_t writes = service_.Requests(112).size();
        set_.beginTransaction();
        EXPECT_EQ(service_.Requests(111).size() - reads, c.readMessages);
        EXPECT_EQ(Loaded(), alerts);
        // A continued chunk fills the same broadcast action.
        EXPECT_EQ(set_.getAlerts()[1]->getBroadcastInfo()->getNumberOfUsers(),
                  static_cast<int>(c.usersPerAlert[0]));
        set_.commit();
        EXPECT_EQ(service_.Requests(112).size() - writes, c.writeMessages);
        EXPECT_EQ(service_.Alerts(), alerts);
    }
}

TEST_F(AlertSetTest, RollbackAfterRestoreDefaultsWritesTheOriginalsBack) {
    set_.beginTransaction();
    // The alert pointers taken before the reset are checked at the end to show that the reset did
    // not replace their contents.
    const auto editorsAlerts = set_.getAlerts();
    set_.restoreDefaults();
    EXPECT_EQ(service_.Alerts(), SeventyEightAlerts("default"));
    EXPECT_EQ(Loaded(), SeventyEightAlerts("default"));
    EXPECT_TRUE(set_.areDefaultsRestored());

    const size_t before = service_.Ids().size();
    set_.rollback();
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
    EXPECT_FALSE(set_.areDefaultsRestored());
    const std::vector<int> ids = IdsFrom(before);
    ASSERT_FALSE(ids.empty());
    // The write-back starts with an alert-info save and ends with the closing message, the same
    // order as a commit.
    EXPECT_EQ(ids.front(), 106);
    EXPECT_EQ(ids.back(), 59);
    EXPECT_EQ(service_.Alerts(), SeventyEightAlerts());
    // The editor's alerts of before the reset are still whole.
    EXPECT_EQ(editorsAlerts[5]->getCommandInfo().getCommand(), "/opt/notify 5");
}

// A write-back that fails still ends the transaction: the next dialog can
// open one, and the set no longer counts its defaults as restored.
TEST_F(AlertSetTest, ARollbackWhoseWriteBackFailsStillClosesTheTransaction) {
    set_.beginTransaction();
    set_.restoreDefaults();
    // Silencing the first write-back message makes rollback fail at its very start.
    Silence(106);
    EXPECT_THROW(set_.rollback(), ExceptionCommunicationsError);
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
    EXPECT_FALSE(set_.areDefaultsRestored());
    set_.beginTransaction();
    set_.Close();
}

// invalidBroadcasts(false) only reports. With true it also clears the user count of an alert whose
// action is off, as alert 3 going from 4 to 0 shows.
TEST_F(AlertSetTest, EditorChecksOfBroadcastsAndChangeFlags) {
    set_.beginTransaction();
    auto alerts = set_.getAlerts();
    EXPECT_FALSE(set_.invalidBroadcasts(false));
    alerts[2]->setBroadcastActionDefined(true);  // on, but nobody to send to
    alerts[3]->setNumberOfUsers(4);              // users counted, action off
    EXPECT_TRUE(set_.invalidBroadcasts(false));
    EXPECT_EQ(alerts[3]->getNumberOfUsers(), 4);
    EXPECT_TRUE(set_.invalidBroadcasts(true));
    EXPECT_EQ(alerts[3]->getNumberOfUsers(), 0);
    EXPECT_FALSE(set_.invalidateEmptyUserList());
    // Switches off the broadcast of alert 2, which was on without users.
    set_.resetInvalidBroadcasts();
    EXPECT_FALSE(alerts[2]->isBroadcastActionDefined());
    EXPECT_FALSE(set_.invalidBroadcasts(false));

    set_.setEmailHasChanged(3);
    set_.setBroadcastHasChanged(3);
    set_.setAlertHasChanged(500);  // no such alert: ignored
    set_.copyBroadcastInfo(-1, 3);
    // The two flags set land at positions 1 and 3 of alert 3's flags. The out-of-range calls add
    // none.
    EXPECT_EQ(set_.getChangeFlags(3), (std::array<uint8_t, 4>{0, 1, 0, 1}));
    set_.resetFlags();
    EXPECT_EQ(set_.getChangeFlags(3), (std::array<uint8_t, 4>{}));
    set_.Close();
}

// Each ending call without an open transaction throws before any message goes out. A second begin
// throws while the first stays open, and Close then ends that first one.
TEST_F(AlertSetTest, TransactionMisuseSendsNothing) {
    const size_t before = service_.Ids().size();
    EXPECT_THROW(set_.commit(), ExceptionInvalidOperation);
    EXPECT_THROW(set_.Close(), ExceptionInvalidOperation);
    EXPECT_THROW(set_.cancel(), ExceptionInvalidOperation);
    EXPECT_THROW(set_.rollback(), ExceptionInvalidOperation);
    EXPECT_EQ(service_.Ids().size(), before);
    set_.beginTransaction();
    EXPECT_THROW(set_.beginTransaction(), ExceptionInvalidOperation);
    set_.Close();
}

TEST_F(AlertSetTest, CommitClosesBeforeSavingAndAFailedSaveSendsNoClosingMessage) {
    set_.beginTransaction();
    // Command lines go unanswered, so the save fails after the alert-info chunks. The transaction
    // is already closed at that point, and the closing message is never sent.
    Silence(108);
    EXPECT_THROW(set_.commit(), ExceptionCommunicationsError);
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
    EXPECT_TRUE(service_.Requests(59).empty());
}

TEST_F(AlertSetTest, ARefusedSaveIsReportedAndNotClosed) {
    set_.beginTransaction();
    // A refusal of the first alert-info chunk stops the save there: no command lines and no
    // closing message follow.
    service_.Refuse(106);
    EXPECT_THROW(set_.commit(), ExceptionRefused);
    EXPECT_TRUE(service_.Requests(108).empty());
    EXPECT_TRUE(service_.Requests(59).empty());
}

TEST_F(AlertSetTest, AFailedLoadLeavesNoTransactionOpen) {
    // The count is answered but the alert info is not, so the load fails, and TearDown checks that
    // no transaction was left open.
    Silence(105);
    EXPECT_THROW(set_.beginTransaction(), ExceptionCommunicationsError);
}

TEST_F(AlertSetTest, CopyConfigurationReachesASecondService) {
    // A second fake server and its own AlertService, with an empty table, so everything the target
    // ends with came from the copy.
    FakeNidiServer targetServer(clock_, kSecondServiceIp, 1, 0x7F000004u, server_.port());
    ASSERT_TRUE(targetServer.ok());
    AlertService target(targetServer);

    // The SMTP bytes hold the server name at the start and a set last byte. The return address is
    // a flag byte followed by the address. Only the exact bytes matter, since the copy must carry
    // them unchanged.
    std::vector<uint8_t> smtp(193, 0);
    const std::string server = "smtp.example.test";
    std::copy(server.begin(), server.end(), smtp.begin());
    smtp[192] = 1;
    service_.smtp = smtp;
    std::vector<uint8_t> returnAddress(129, 0);
    returnAddress[0] = 1;
    const std::string from = "ups@example.test";
    std::copy(from.begin(), from.end(), returnAddress.begin() + 1);
    service_.returnAddress = returnAddress;

    set_.beginTransaction(false);
    set_.loadAlerts(kFakeServiceAddress);
    set_.saveLoadedAlerts(kSecondServiceAddress);
    set_.commit(false);

    // The source receives only reads and the target only writes. In both, the mail settings follow
    // the alerts.
    EXPECT_EQ(service_.Ids(), (std::vector<int>{67, 105, 105, 107, 107, 109, 111, 139, 155}));
    EXPECT_EQ(target.Ids(), (std::vector<int>{106, 106, 108, 108, 110, 112, 59, 140, 156}));
    EXPECT_EQ(target.Alerts(), SeventyEightAlerts());
    EXPECT_EQ(target.smtp, smtp);
    EXPECT_EQ(target.returnAddress, returnAddress);
}

TEST_F(AlertSetTest, MailSettingsRoundTripAndPasswordsStayOutOfErrors) {
    const std::string password(32, 'p');
    SMTPData* smtp = set_.getSMTPSettings();
    smtp->smtpServer = std::string(128, 's');
    smtp->smtpUser = "mailer";
    smtp->smtpPassword = password;
    smtp->useESMTP = true;
    set_.setSMTPSettings();
    // Clearing fields in the returned struct and calling the getter again shows they are refilled
    // from the service.
    smtp->smtpServer.clear();
    smtp->smtpPassword.clear();
    set_.getSMTPSettings();
    EXPECT_EQ(smtp->smtpServer, std::string(128, 's'));
    EXPECT_EQ(smtp->smtpPassword, password);
    EXPECT_TRUE(smtp->useESMTP);

    RetEmailAddrData* from = set_.getRetEmailAddrData();
    from->useReturnAddress = true;
    from->returnEmailAddress = "ups@example.test";
    set_.setRetEmailAddrData();
    from->returnEmailAddress.clear();
    EXPECT_EQ(set_.getRetEmailAddrData()->returnEmailAddress, "ups@example.test");

    // Both sets go unanswered. Each error text must not contain a run of the password's 'p'
    // characters, and the POP3 password shares that run.
    Silence(140);
    Silence(127);
    QVPOP3 pop3;
    pop3.pop3Password = "pop-" + password.substr(4);
    for (const std::function<void()>& send :
         {std::function<void()>([&] { set_.setSMTPSettings(); }), std::function<void()>([&] { set_.setPOP3(pop3); })}) {
        try {
            send();
            ADD_FAILURE() << "an unanswered set succeeded";
        } catch (const Exception& error) {
            EXPECT_EQ(std::string(error.what()).find("pppp"), std::string::npos);
        }
    }
}

// Chunk sizes are read from the first two payload bytes of each request, low byte first. 250 users
// come as 120, 120 and 10, and zero users send no request at all.
TEST_F(AlertSetTest, UserListComesInChunksOfOneHundredTwenty) {
    struct Case {
        size_t users;
        std::vector<uint16_t> chunkSizes;
    };
    for (const Case& c : {Case{0, {}}, Case{250, {120, 120, 10}}, Case{120, {120}}}) {
        service_.SetUsers(c.users);
        const size_t before = service_.Requests(142).size();
        const std::vector<std::string> names = set_.getUserInfoVector();
        ASSERT_EQ(names.size(), c.users);
        if (!names.empty()) {
            EXPECT_EQ(names.back(), "user" + std::to_string(c.users - 1));
        }
        std::vector<uint16_t> sizes;
        const auto requests = service_.Requests(142);
        for (size_t i = before; i < requests.size(); ++i) {
            sizes.push_back(static_cast<uint16_t>(requests[i].payload(0) | requests[i].payload(1) << 8));
        }
        EXPECT_EQ(sizes, c.chunkSizes);
    }
}

// One test message goes per user of the alert, carrying the alert number in payload byte 0 and the
// user's position in byte 2. Alerts without users, or past the end, send nothing and return false.
TEST_F(AlertSetTest, BroadcastTestSendsOneMessagePerUser) {
    set_.beginTransaction();
    // Alert 11 has two users; alert 1 none; position 500 is no alert.
    EXPECT_TRUE(set_.doBroadcastTest(11));
    EXPECT_FALSE(set_.doBroadcastTest(1));
    EXPECT_FALSE(set_.doBroadcastTest(500));
    const auto tests = service_.Requests(58);
    ASSERT_EQ(tests.size(), 2u);
    for (size_t i = 0; i < tests.size(); ++i) {
        EXPECT_EQ(tests[i].payload(0), 11);
        EXPECT_EQ(tests[i].payload(2), i);
    }
    set_.Close();
}

// Before any refresh the text is empty, and a full 128-character name comes back whole. After a
// failed refresh the text is empty again, not the previous name.
TEST_F(AlertSetTest, CustomAlertTextReadsOneAlertAtATime) {
    std::vector<StoredAlert> alerts(3);
    alerts[1].name = std::string(128, 'x');
    alerts[2].name = "UPS on battery";
    service_.SetAlerts(alerts);
    QVCustomAlertText text(&channel_);
    char buffer[QVCustomAlertText::kTextChars + 1];
    // The buffer is pre-filled with 'z', so an empty result proves a zero was written.
    std::fill(std::begin(buffer), std::end(buffer), 'z');
    text.GetCustomAlertText(buffer);
    EXPECT_STREQ(buffer, "");
    text.refresh(1);
    text.GetCustomAlertText(buffer);
    EXPECT_EQ(std::string(buffer), std::string(128, 'x'));
    text.refresh(2);
    text.GetCustomAlertText(buffer);
    EXPECT_STREQ(buffer, "UPS on battery");
    text.GetCustomAlertText(nullptr);

    Silence(45);
    EXPECT_THROW(text.refresh(2), ExceptionCommunicationsError);
    text.GetCustomAlertText(buffer);
    EXPECT_STREQ(buffer, "");
}

// Copies of an alert share its broadcast info, so a user added through the copy shows on the
// original. broadcastFromUserInfo numbers users by position from 0. The third constructor argument
// decides the broadcast action: 0 off, 3 on.
TEST(AlertValues, BroadcastActionsAreSharedAndIndexedByPosition) {
    QVCustomizedAlert alert;
    alert.setAlertNumber(12);
    QVBroadcastInfo* info = alert.addNewBroadcastInfo();
    EXPECT_EQ(info->getAlertNumber(), 12);
    EXPECT_EQ(info->getNumberOfUsers(), 0);
    info->broadcastFromUserInfo({});
    EXPECT_TRUE(info->getBroadcastUserVector()->empty());
    info->broadcastFromUserInfo({"a", "b", "c"});
    for (int i = 0; i < 3; ++i) EXPECT_EQ((*info->getBroadcastUserVector())[static_cast<size_t>(i)].getUserIndex(), i);

    QVCustomizedAlert other = alert;
    other.getBroadcastInfo()->addBroadcastUser(QVBroadcastUser("d", 3));
    EXPECT_EQ(alert.getBroadcastInfo()->getNumberOfUsers(), 4);

    EXPECT_FALSE(QVCustomizedAlert(false, false, 0, 0, "x").isBroadcastActionDefined());
    EXPECT_TRUE(QVCustomizedAlert(false, false, 3, 0, "x").isBroadcastActionDefined());
}

}  // namespace
}  // namespace core
