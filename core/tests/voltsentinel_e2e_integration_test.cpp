// The client against the real service driving the simulated UPS, on
// loopback: the producer's round and pace, the consumer's reports, a killed
// service and a silent UPS.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/client/safe_communication.h"
#include "fake_nidi_server.h"
#include "platform/clock.h"
#include "voltsentinel_harness.h"

namespace core {
namespace {

using core_test::FakeNidiServer;
using core_test::ReceivedDatagram;
using core_test::ScriptedReply;
namespace msg = protocol::msg;

constexpr size_t kAlarmsOffset = 20;  // of the UPS status block; alarm 0 is "no communication"

struct Report {
    int32_t msgId = 0;
    int32_t status = 0;
    std::vector<uint8_t> block;  // the record's block as the client got it
    int64_t atMs = 0;            // real time, for the failure messages

    bool communicationLost() const { return msgId == msg::UPSStatus && block.at(kAlarmsOffset) != 0; }
    bool zeroed() const {
        return std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; });
    }
};

// Message id/status@milliseconds after the first one described.
std::string Describe(const std::vector<Report>& reports, size_t from = 0) {
    std::ostringstream out;
    for (size_t i = from; i < reports.size(); ++i) {
        out << " " << reports[i].msgId << "/" << reports[i].status << "@" << reports[i].atMs - reports[from].atMs;
        if (reports[i].msgId == msg::UPSStatus) out << (reports[i].communicationLost() ? "(lost)" : "(ok)");
    }
    return out.str();
}

// Collects what the consumer reports, and wakes waiters at once.
class Reports {
public:
    void Attach(SafeCommunication& channel) {
        channel.SetClientCallback(this, [](void* user, CPollingData* data) {
            auto* self = static_cast<Reports*>(user);
            Report report;
            report.msgId = data->GetMsgID();
            report.status = data->GetStatus();
            report.atMs = platform::realClock().nowMs();
            report.block.resize(CPollingData::BlockSize(report.msgId));
            data->GetBlock(report.msgId, report.block.data(), report.block.size());
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->reports_.push_back(std::move(report));
            }
            self->added_.notify_all();
        });
    }
    std::vector<Report> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_.size();
    }
    // Waits (real time, bounded) until the reports from index `from` on
    // hold `count` that satisfy the test.
    template <class Test>
    bool WaitFor(Test test, size_t from, int64_t timeoutMs, size_t count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return added_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            const auto begin = reports_.begin() + static_cast<long>(std::min(from, reports_.size()));
            return static_cast<size_t>(std::count_if(begin, reports_.end(), test)) >= count;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<Report> reports_;
};

using VoltsentinelTest = core_test::ServiceWithUpsTest;

// A relay on 127.0.0.2 in front of the service, to see when each request
// comes, what the service answers and when the answer goes back.
class Relay {
public:
    struct Exchange {
        int id;
        int64_t requestMs;
        int64_t answerMs;
        std::vector<uint8_t> answer;  // empty when the service did not answer
    };

    Relay() : server_(platform::realClock(), core_test::kFakeServiceIp) {
        toService_ = platform::UdpSocket::open(platform::SocketAddress::loopback(0), platform::realClock());
        server_.SetResponder([this](const ReceivedDatagram& request) { return Forward(request); });
    }
    ~Relay() { server_.Stop(); }
    bool ok() const { return server_.ok() && toService_ != nullptr; }
    uint16_t port() const { return server_.port(); }
    bool WaitForCount(size_t count, int64_t timeoutMs) const { return server_.WaitForCount(count, timeoutMs); }
    std::vector<Exchange> Exchanges() {
        std::lock_guard<std::mutex> lock(mutex_);
        return exchanges_;
    }

private:
    std::vector<ScriptedReply> Forward(const ReceivedDatagram& request) {
        toService_->sendTo(platform::SocketAddress::loopback(protocol::kNidiRequestPort), request.bytes.data(),
                           request.bytes.size());
        std::vector<uint8_t> buffer(protocol::kNidiReceiveMax);
        platform::Datagram datagram;
        const bool answered =
            toService_->receiveFrom(buffer.data(), buffer.size(), 2000, datagram) == platform::SocketResult::Ok;
        buffer.resize(answered ? datagram.size : 0);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            exchanges_.push_back({request.id(), request.atMs, platform::realClock().nowMs(), buffer});
        }
        if (!answered) return {};
        return {{buffer}};
    }

    FakeNidiServer server_;
    std::unique_ptr<platform::UdpSocket> toService_;
    std::mutex mutex_;
    std::vector<Exchange> exchanges_;
};

// What the consumer must report for the service's answers, in order: every
// failure, and an answer only when it differs from the last one of its
// record (or follows a failure).
std::vector<Report> ExpectedReports(const std::vector<Relay::Exchange>& exchanges) {
    std::vector<Report> expected;
    std::map<int32_t, Report> last;
    for (const Relay::Exchange& exchange : exchanges) {
        Report report;
        report.msgId = exchange.id;
        report.block.assign(CPollingData::BlockSize(exchange.id), 0);
        if (exchange.answer.size() < protocol::kNidiHeaderSize) {
            report.status = request_status::TimedOut;
        } else {
            report.status = exchange.answer[1];
            if (exchange.id == msg::UPSStatus && report.status == protocol::nidi_result::NotServed) report.status = 0;
            const size_t n = std::min(report.block.size(), exchange.answer.size() - protocol::kNidiHeaderSize);
            std::copy_n(exchange.answer.begin() + protocol::kNidiHeaderSize, n, report.block.begin());
        }
        // The consumer starts from zeroed blocks and status 0.
        Report& seen = last[exchange.id];
        if (seen.block.empty()) seen.block.assign(report.block.size(), 0);
        const bool changed = report.status != 0 || seen.status != 0 || seen.block != report.block;
        seen = report;
        if (changed) expected.push_back(report);
    }
    return expected;
}

TEST_F(VoltsentinelTest, TheProducerPollsTheServiceInItsRoundAndPace) {
    Relay relay;
    ASSERT_TRUE(relay.ok());
    SafeCommunication channel(core_test::kFakeServiceAddress);
    channel.GetEngine().SetPorts(relay.port(), relay.port());
    Reports reports;
    reports.Attach(channel);
    const int64_t start = platform::realClock().nowMs();
    channel.StartPolling();
    // Two full rounds and the output of the third; the twelfth request
    // shows the eleventh answer was handed over.
    constexpr size_t kRequests = 11;
    const bool polled = relay.WaitForCount(kRequests + 1, 15000);
    auto exchanges = relay.Exchanges();
    exchanges.resize(std::min(exchanges.size(), kRequests));
    const std::vector<Report> expected = ExpectedReports(exchanges);
    // The consumer may still be handing the last ones over.
    const bool reported = reports.WaitFor([](const Report&) { return true; }, 0, 5000, expected.size());
    channel.StopPolling();
    ASSERT_TRUE(polled);
    ASSERT_EQ(exchanges.size(), kRequests);

    std::vector<int> ids;
    for (const auto& exchange : exchanges) ids.push_back(exchange.id);
    EXPECT_EQ(ids, (std::vector<int>{4, 5, 6, 2, 148, 4, 5, 6, 2, 148, 4}));
    // Each request comes 300 ms after the answer to the one before (700 ms
    // before the output); how long the service takes to answer is its own.
    // The margin above allows for a loaded machine, not for a second pause.
    int64_t previous = start;
    for (size_t i = 0; i < exchanges.size(); ++i) {
        ASSERT_GE(exchanges[i].answer.size(), protocol::kNidiHeaderSize) << "request " << i << " unanswered";
        EXPECT_EQ(exchanges[i].answer[1], 0) << "result of request " << i;
        const int64_t pause = exchanges[i].id == msg::OutputData ? 700 : 300;
        EXPECT_GE(exchanges[i].requestMs - previous, pause) << i;
        EXPECT_LT(exchanges[i].requestMs - previous, pause + 250) << i;
        previous = exchanges[i].answerMs;
    }

    // The consumer reports exactly the answers that changed, with the
    // service's bytes; a steady UPS leaves meters unchanged between rounds.
    ASSERT_TRUE(reported) << "reports:" << Describe(reports.All());
    const auto all = reports.All();
    EXPECT_LT(expected.size(), exchanges.size()) << "nothing stayed the same between rounds";
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(all[i].msgId, expected[i].msgId)
            << i << " expected:" << Describe(expected) << " got:" << Describe(all);
        EXPECT_EQ(all[i].status, expected[i].status) << i;
        EXPECT_TRUE(all[i].block == expected[i].block) << "block of report " << i << " (id " << all[i].msgId << ")";
    }
}

TEST_F(VoltsentinelTest, AKilledServiceIsReportedAsALostController) {
    SafeCommunication channel("127.0.0.1");
    channel.SetTimeout(1);
    channel.SetNumOfRetries(1);
    Reports reports;
    reports.Attach(channel);
    channel.StartPolling();
    // The UPS status is the fourth item; the load percent follows 300 ms
    // after it, so the kill comes before that request.
    const bool talking = reports.WaitFor(
        [](const Report& r) { return r.msgId == msg::UPSStatus && r.status == 0 && !r.communicationLost(); }, 0, 10000);
    if (talking) service_->Kill();
    const size_t before = reports.Count();
    // The load percent and then the output fail; each failure is reported,
    // though both come with the same zeroed block. (The UPS status that
    // follows waits 40 s for its one attempt; stopping cancels it.)
    const bool failed = talking && reports.WaitFor([](const Report& r) { return r.status == request_status::TimedOut; },
                                                   before, 10000, 2);
    channel.StopPolling();
    ASSERT_TRUE(talking) << "reports:" << Describe(reports.All());
    ASSERT_TRUE(failed) << "after the kill:" << Describe(reports.All(), before);

    const auto all = reports.All();
    std::vector<int32_t> failedIds;
    for (size_t i = before; i < all.size(); ++i) {
        EXPECT_EQ(all[i].status, request_status::TimedOut) << i;
        EXPECT_TRUE(all[i].zeroed()) << "a failed poll keeps stale data, id " << all[i].msgId;
        failedIds.push_back(all[i].msgId);
    }
    EXPECT_EQ(failedIds, (std::vector<int32_t>{msg::UPSLoadPercent, msg::OutputData}));
}

TEST_F(VoltsentinelTest, ASilentUpsIsReportedAsLostCommunication) {
    SafeCommunication channel("127.0.0.1");
    // While the service waits for the silent UPS its answers are late:
    // short time-outs keep the round, and so the status poll, going.
    channel.SetTimeout(1);
    channel.SetNumOfRetries(1);
    Reports reports;
    reports.Attach(channel);
    channel.StartPolling();
    const auto talking = [](const Report& r) {
        return r.msgId == msg::UPSStatus && r.status == 0 && !r.communicationLost();
    };
    // The service answers the status, but says the UPS did not answer it
    // (or, once it called the UPS lost, shows alarm 0).
    const auto lostCommunication = [](const Report& r) {
        return r.msgId == msg::UPSStatus && (r.status == protocol::nidi_result::UpsNoAnswer || r.communicationLost());
    };
    const bool before = reports.WaitFor(talking, 0, 10000);
    const size_t silentFrom = reports.Count();
    const bool silenced = before && ups_.Command("silent on");
    // One failed poll of the UPS and the service's pause after it.
    const bool lost = silenced && reports.WaitFor(lostCommunication, silentFrom, 20000);
    const size_t lostAt = reports.Count();
    const bool spoken = lost && ups_.Command("silent off");
    const bool back = spoken && reports.WaitFor(talking, lostAt, 20000);
    channel.StopPolling();
    ASSERT_TRUE(before) << "reports:" << Describe(reports.All());
    ASSERT_TRUE(silenced);
    ASSERT_TRUE(lost) << "after silencing:" << Describe(reports.All(), silentFrom);
    ASSERT_TRUE(spoken);
    EXPECT_TRUE(back) << "after the UPS spoke again:" << Describe(reports.All(), lostAt);
}

}  // namespace
}  // namespace core
