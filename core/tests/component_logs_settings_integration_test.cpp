// The log and setting components against a scripted service on loopback:
// block loops over logs of chosen sizes, replies a real service rarely
// gives (short or empty blocks, times that do not advance, refusals,
// silence), and the bytes each request carries; on a virtual clock.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

#include "core/objects/comm_setting.h"
#include "core/objects/counters.h"
#include "core/objects/data_collection.h"
#include "core/objects/diagnostics.h"
#include "core/objects/event_log.h"
#include "core/objects/meter_log.h"
#include "core/objects/ups_log.h"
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
namespace msg = protocol::msg;

using core_test::Put16;
using core_test::Put32;
using core_test::PutText;
using core_test::U16;
using core_test::U32;

// What the scripted service answers: a payload and result per request, or
// silence (no reply).
struct Reply {
    // When answer is false the responder sends no datagram at all, so the channel sees silence and
    // runs out its attempts; result and payload are then ignored.
    bool answer = true;
    uint8_t result = 0;
    std::vector<uint8_t> payload;
};
using Handler = std::function<Reply(const ReceivedDatagram&)>;

// Runs each component against the scripted service on a virtual clock. Every request the server
// receives goes to the handler registered for its message id, and the server records every
// datagram so tests can count attempts and inspect bytes afterwards.
class ComponentsTest : public ::testing::Test {
protected:
    // The members are built in declaration order: clock_, then server_ on that clock, then
    // channel_. The responder is installed only in the body, after mutex_ and handlers_ exist,
    // because the lambda uses both.
    ComponentsTest() : clock_(1700000000, 20), server_(clock_, kFakeServiceIp) {
        server_.SetResponder([this](const ReceivedDatagram& request) -> std::vector<ScriptedReply> {
            // The handler is copied out under the lock and run after the lock is released, so a
            // slow or re-entrant handler never holds mutex_ while it builds its reply.
            Handler handler;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto found = handlers_.find(request.id());
                if (found != handlers_.end()) handler = found->second;
            }
            // An id with no handler gets the default Reply: answered, result 0, empty payload.
            // Calls whose ids a test never scripts still succeed, with nothing in them.
            const Reply reply = handler ? handler(request) : Reply{};
            if (!reply.answer) return {};
            // Exactly one reply datagram, echoing the request's id so the channel can match it to
            // its request.
            return {{MakeReplyDatagram(request.id(), reply.result, reply.payload)}};
        });
        // Both ports point at the scripted server, so every request this channel sends lands on
        // the responder above.
        channel_.GetEngine().SetPorts(server_.port(), server_.port());
        // A small retry count and timeout keep each silenced request to a bounded number of
        // attempts on the virtual clock.
        channel_.SetNumOfRetries(1);
        channel_.SetTimeout(1);
    }
    // An assertion in SetUp stops the test before any component talks to a server that did not
    // start.
    void SetUp() override { ASSERT_TRUE(server_.ok()); }
    // The server is stopped first so no late reply arrives during the checks. The transaction flag
    // is process-wide, so one left open is rolled back here; otherwise it would also break the
    // tests that run after this one.
    void TearDown() override {
        server_.Stop();
        // No test leaves the process-wide transaction open.
        EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
        if (QVFeatureComponent::IsTransactionInProgress()) QVFeatureComponent().rollback();
    }

    // Replaces any earlier handler for the id. Tests rely on this to change the service's
    // behaviour part way through, for example from answering to silence.
    void On(uint8_t id, Handler handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        handlers_[id] = std::move(handler);
    }
    // payload and result are captured by value, so the caller's vector may change or go away after
    // the call.
    void Answer(uint8_t id, std::vector<uint8_t> payload, uint8_t result = 0) {
        On(id, [payload, result](const ReceivedDatagram&) { return Reply{true, result, payload}; });
    }
    void Silence(uint8_t id) {
        On(id, [](const ReceivedDatagram&) { return Reply{false, 0, {}}; });
    }
    // Filters the server's full record, so retries are counted as separate requests and earlier
    // tests' cases in the same fixture are included.
    std::vector<ReceivedDatagram> Requests(uint8_t id) const {
        std::vector<ReceivedDatagram> found;
        for (const ReceivedDatagram& d : server_.Received()) {
            if (d.id() == id) found.push_back(d);
        }
        return found;
    }

    platform::VirtualClock clock_;
    FakeNidiServer server_;
    SafeCommunication channel_{kFakeServiceAddress, clock_};
    std::mutex mutex_;
    std::map<uint8_t, Handler> handlers_;
};

// ---- UPS and battery logs ----------------------------------------------------

// A text log of lines lines: line i reads "Line i".
class TextLogTest : public ComponentsTest {
protected:
    // Scripts a text log. The size id answers a 32-bit count at offset 0. A lines request carries
    // the first index at offset 0 and the count asked for in byte 4. The reply echoes the first
    // index, puts the record count in byte 4, and places 76-byte records from offset 5. Each
    // record is a 19-character date followed by a 57-character message.
    void Serve(uint8_t sizeId, uint8_t linesId, uint32_t lines, size_t cutBlocksTo = 100) {
        // The payload is built in an immediately invoked lambda so it can be passed straight into
        // Answer.
        Answer(sizeId, [&] {
            std::vector<uint8_t> p;
            Put32(p, 0, lines);
            return p;
        }());
        // lines and cutBlocksTo are captured by value because the handler outlives this call.
        On(linesId, [lines, cutBlocksTo](const ReceivedDatagram& request) {
            const uint32_t first = U32(request, 0);
            const size_t asked = request.payload(4);
            std::vector<uint8_t> p;
            size_t n = 0;
            // Stops at the smallest of three limits: the end of the log, the count asked for, and
            // the cut. With 250 lines, first 200 and 100 asked, it yields 50 records, indices 200
            // to 249.
            for (uint32_t i = first; i < lines && n < asked && n < cutBlocksTo; ++i, ++n) {
                char date[32];
                std::snprintf(date, sizeof date, "%02i/%02i/%04i %02i:%02i:%02i", 12, 15, 2026, 3, 4, 5);
                // The message is padded with spaces to 57 characters so that date plus message is
                // exactly 76 bytes, the record stride used in PutText.
                std::string message = " Line " + std::to_string(i);
                message.resize(57, ' ');
                PutText(p, 5 + n * 76, date + message);
            }
            Put32(p, 0, first);
            // With no records, Put32 alone leaves only 4 bytes, so the payload is grown to make
            // room for the count byte.
            if (p.size() < 5) p.resize(5);
            // n is capped by cutBlocksTo, 100 by default, so the count fits in the one byte.
            p[4] = static_cast<uint8_t>(n);
            return Reply{true, 0, p};
        });
    }
};

TEST_F(TextLogTest, TheBatteryLogLoadsInBlocksOfAHundredAndEndsWithAnEmptyCall) {
    Serve(msg::BatteryLogSize, msg::BatteryLogRecPckd, 250);
    QVBatteryLog log(&channel_);
    struct Step {
        unsigned long got;
        unsigned char more;
    };
    // 250 lines at 100 per block give 100, 100 and 50 records. A fourth call finds nothing left
    // and clears the flag.
    const Step steps[] = {{100, 1}, {100, 1}, {50, 1}, {0, 0}};
    for (const Step& step : steps) {
        // 7 is neither 0 nor 1, so the check below shows that the call wrote the flag rather than
        // leaving it as it was.
        unsigned char more = 7;
        EXPECT_EQ(log.loadMoreRecords(&more), step.got);
        EXPECT_EQ(more, step.more);
    }
    ASSERT_EQ(log.GetLogMsgs().size(), 250u);
    EXPECT_EQ(log.GetLogMsgs()[0]->dateText, "12/15/2026 03:04:05");
    EXPECT_EQ(log.GetLogMsgs()[249]->messageText.size(), 57u);
    EXPECT_EQ(log.GetLogMsgs()[249]->messageText.substr(0, 10), " Line 249 ");
    // Four counts, three blocks starting at the records held.
    EXPECT_EQ(Requests(msg::BatteryLogSize).size(), 4u);
    const auto blocks = Requests(msg::BatteryLogRecPckd);
    ASSERT_EQ(blocks.size(), 3u);
    // The second block starts at index 100, the number of records already held.
    EXPECT_EQ(U32(blocks[1], 0), 100u);
    // The third block asks for only the 50 that remain (250 minus 200), not a full 100.
    EXPECT_EQ(blocks[2].payload(4), 50);
    // The battery log uses its own message ids and never sends the UPS log's size request.
    EXPECT_TRUE(Requests(msg::LogSize).empty());
}

// With a count of 0 no block is requested at all. No handler is scripted for the base log's ids,
// so those requests get empty answers, and the base log also loads nothing.
TEST_F(TextLogTest, AnEmptyLogAndTheBaseLoadNothing) {
    Serve(msg::BatteryLogSize, msg::BatteryLogRecPckd, 0);
    QVBatteryLog log(&channel_);
    unsigned char more = 1;
    EXPECT_EQ(log.loadMoreRecords(&more), 0u);
    EXPECT_EQ(more, 0);
    EXPECT_TRUE(Requests(msg::BatteryLogRecPckd).empty());

    QVUPSLog base(&channel_);
    more = 1;
    EXPECT_EQ(base.loadMoreRecords(&more), 0u);
    EXPECT_EQ(more, 0);
}

// 150 lines with blocks cut to 30: the first call keeps the 30 that came and still reports more.
TEST_F(TextLogTest, AShortBlockAddsWhatCameAndABlockOfNoneEndsTheLoop) {
    Serve(msg::BatteryLogSize, msg::BatteryLogRecPckd, 150, 30);
    QVBatteryLog log(&channel_);
    unsigned char more = 0;
    EXPECT_EQ(log.loadMoreRecords(&more), 30u);
    EXPECT_EQ(more, 1);
    // The log shrank behind the count: the service brings nothing more.
    Serve(msg::BatteryLogSize, msg::BatteryLogRecPckd, 150, 0);
    // The count still says 150, yet a block holding no records ends the loop with the flag
    // cleared.
    EXPECT_EQ(log.loadMoreRecords(&more), 0u);
    EXPECT_EQ(more, 0);
    // The 30 records from the first block are kept.
    EXPECT_EQ(log.GetLogMsgs().size(), 30u);
}

TEST_F(TextLogTest, ClearingAsksTheServiceAndKeepsTheRecords) {
    // The base UPS log uses LogSize and LogRecPckd, so those are the ids scripted here.
    Serve(msg::LogSize, msg::LogRecPckd, 3);
    Answer(msg::ClearLog, {});
    QVUPSLog log(&channel_);
    log.loadSize();
    EXPECT_EQ(log.GetLogRecs(), 3u);
    EXPECT_EQ(log.loadRecords(0, 3), 3);
    ASSERT_NE(log.GetRecord(2), nullptr);
    EXPECT_EQ(std::string(log.GetRecord(2) + 19, 7), " Line 2");
    // Index 3 is past the three records held, so it gives null rather than reading out of range.
    EXPECT_EQ(log.GetRecord(3), nullptr);
    // clearLog only sends the request; the local messages stay until ClearLogMsgs is called.
    log.clearLog();
    EXPECT_EQ(Requests(msg::ClearLog).size(), 1u);
    EXPECT_EQ(log.GetLogMsgs().size(), 3u);
    log.ClearLogMsgs();
    EXPECT_TRUE(log.GetLogMsgs().empty());
}

// One good count of 5 is loaded first, so the check at the end can show that the failed count did
// not overwrite it.
TEST_F(TextLogTest, AFailedCountKeepsTheLastOneAndThrows) {
    Serve(msg::BatteryLogSize, msg::BatteryLogRecPckd, 5);
    QVBatteryLog log(&channel_);
    log.loadSize();
    Silence(msg::BatteryLogSize);
    try {
        log.loadSize();
        FAIL() << "no exception";
    } catch (const ExceptionCommunicationsError& failure) {
        // Silence ends in status 12 on this channel, and the exception carries the id of the
        // request that went unanswered.
        EXPECT_EQ(failure.GetStatus(), 12);
        EXPECT_EQ(failure.GetMessageID(), msg::BatteryLogSize);
    }
    EXPECT_EQ(log.GetLogRecs(), 5u);
}

// ---- Event log ---------------------------------------------------------------

// An event history of entries entries (entry i: event events[i % size]) and
// alerts alerts described "Alert k", with chosen texts for some.
class EventLogTest : public ComponentsTest {
protected:
    // Scripts an event log. LogSizeCompress answers a 32-bit entry count and GetNumAlerts a 16-bit
    // alert count. A description batch request carries a count at offset 0 and then alert ids in
    // 138-byte slots from offset 2; the reply echoes the count and, in each slot, the id and then
    // its text. Entry blocks are requested as a first index at 0 and a count at 4. They are
    // answered as 24-byte entries from offset 6: date text, event at +18, parameter at +20 and
    // result at +22.
    void Serve(uint32_t entries, uint16_t alerts, std::vector<uint16_t> events = {1},
               std::map<uint16_t, std::string> texts = {}, uint16_t parameter = 5) {
        Answer(msg::LogSizeCompress, [&] {
            std::vector<uint8_t> p;
            Put32(p, 0, entries);
            return p;
        }());
        Answer(msg::GetNumAlerts, [&] {
            std::vector<uint8_t> p;
            Put16(p, 0, alerts);
            return p;
        }());
        // texts is captured by value; an alert without a chosen text is described as "Alert k".
        On(msg::AlertInfoPackedGet, [texts](const ReceivedDatagram& request) {
            const uint16_t count = U16(request, 0);
            std::vector<uint8_t> p;
            Put16(p, 0, count);
            for (uint16_t j = 0; j < count; ++j) {
                const uint16_t alert = U16(request, 2 + j * 138u);
                const auto found = texts.find(alert);
                Put16(p, 2 + j * 138u, alert);
                PutText(p, 4 + j * 138u, found != texts.end() ? found->second : "Alert " + std::to_string(alert));
            }
            return Reply{true, 0, p};
        });
        On(msg::LogRecCompressPckd, [entries, events, parameter](const ReceivedDatagram& request) {
            const uint32_t first = U32(request, 0);
            const uint16_t asked = U16(request, 4);
            std::vector<uint8_t> p;
            uint16_t n = 0;
            // Entry i takes its event from events[i % events.size()], so a short list repeats
            // along the log.
            for (uint32_t i = first; i < entries && n < asked; ++i, ++n) {
                const size_t base = 6 + n * 24u;
                PutText(p, base, "12/15/26 03:04:05");
                Put16(p, base + 18, events[i % events.size()]);
                Put16(p, base + 20, parameter);
                Put16(p, base + 22, 0xFF00);  // result byte -1
            }
            Put32(p, 0, first);
            Put16(p, 4, n);
            return Reply{true, 0, p};
        });
    }
};

// With 320 entries per block: 0 entries take one empty call; 320 take one full call; 321 take 320
// and then 1; 700 take 320, 320 and 700 minus 640, which is 60.
TEST_F(EventLogTest, EntriesLoadThreeHundredAndTwentyToABlock) {
    struct Case {
        uint32_t entries;
        std::vector<std::pair<unsigned long, unsigned char>> calls;
    };
    const Case cases[] = {
        {0, {{0, 0}}},
        {320, {{320, 0}}},
        {321, {{320, 1}, {1, 0}}},
        {700, {{320, 1}, {320, 1}, {60, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        // Each case installs new handlers, replacing the previous case's, and uses a new log
        // object.
        Serve(c.entries, 3);
        QVEventLog log(&channel_);
        for (const auto& [got, more] : c.calls) {
            // 9 is a value the call must overwrite with 0 or 1.
            unsigned char flag = 9;
            EXPECT_EQ(log.loadMoreRecords(&flag), got);
            EXPECT_EQ(flag, more);
        }
        EXPECT_EQ(log.GetLogList().size(), c.entries);
        EXPECT_EQ(log.GetLogMsgs().size(), c.entries);
        // The compressed count comes from the size reply and matches the number of entries loaded.
        EXPECT_EQ(log.GetCompressRecCount(), static_cast<int>(c.entries));
    }
}

TEST_F(EventLogTest, DescriptionsComeInBatchesOfFiftyWithTheUserClearTextBehind) {
    // 120 alerts are fetched in batches of 50, 50 and 20. Two entries name alert 119 and the
    // user-clear event.
    Serve(2, 120, {119, QVEventLog::kUserClearEvent});
    QVEventLog log(&channel_);
    log.SetUserClearMessage("Cleared by a user");
    unsigned char more = 0;
    log.loadMoreRecords(&more);
    const auto batches = Requests(msg::AlertInfoPackedGet);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(U16(batches[0], 0), 50);
    EXPECT_EQ(U16(batches[2], 0), 20);
    // Alerts are requested in order from 0, so the second batch begins with alert 50.
    EXPECT_EQ(U16(batches[1], 2), 50);  // the first alert of the second batch
    // 120 fetched descriptions plus the user-clear text, which is appended at index 120.
    ASSERT_EQ(log.GetDescriptions().size(), 121u);
    EXPECT_EQ(log.GetDescriptions()[120], "Cleared by a user");
    EXPECT_EQ(log.GetLogMsgs()[0]->messageText, "Alert 119");
    EXPECT_EQ(log.GetLogMsgs()[1]->messageText, "Cleared by a user");
    EXPECT_EQ(log.GetLogMsgs()[0]->dateText, "12/15/26 03:04:05");
    EXPECT_EQ(log.GetLogMsgs()[0]->parameter, 5);
    // The result halfword 0xFF00 reads back as a result flag of -1.
    EXPECT_EQ(log.GetLogMsgs()[0]->resultFlag, -1);
    EXPECT_EQ(log.GetCompressRecord(1)->eventNumber, QVEventLog::kUserClearEvent);
    // Index 2 is past the two entries held, so the result is null.
    EXPECT_EQ(log.GetCompressRecord(2), nullptr);

    // Fetched once per log; a later user-clear text does not reach the list.
    log.SetUserClearMessage("Other");
    // Only the messages are cleared. The descriptions stay, so reloading sends no new batch, and
    // the new user-clear text does not replace the one already in the list.
    log.ClearLogMsgs();
    log.loadMoreRecords(&more);
    EXPECT_EQ(Requests(msg::AlertInfoPackedGet).size(), 3u);
    EXPECT_EQ(log.GetLogMsgs()[1]->messageText, "Cleared by a user");
}

// Event 0 has its first $MINUTES filled with the parameter 5 and the second left as it is. Event
// 1's text holds $MINUTES but is not filled, because filling is tied to the event. Event 19 fills
// $ANOMALIES. Event 30 is past the 21 alerts, so it gets kNoDescription.
TEST_F(EventLogTest, PlaceholdersAreFilledOnlyForTheirEventAndOnlyOnce) {
    const std::map<uint16_t, std::string> texts = {
        {0, "Shutdown in $MINUTES minutes ($MINUTES)"},
        {1, "Other $MINUTES"},
        {19, "$ANOMALIES power anomalies"},
    };
    Serve(4, 21, {0, 1, 19, 30}, texts, 5);
    QVEventLog log(&channel_);
    unsigned char more = 0;
    log.loadMoreRecords(&more);
    ASSERT_EQ(log.GetLogMsgs().size(), 4u);
    EXPECT_EQ(log.GetLogMsgs()[0]->messageText, "Shutdown in 5 minutes ($MINUTES)");
    EXPECT_EQ(log.GetLogMsgs()[1]->messageText, "Other $MINUTES");
    EXPECT_EQ(log.GetLogMsgs()[2]->messageText, "5 power anomalies");
    EXPECT_EQ(log.GetLogMsgs()[3]->messageText, QVEventLog::kNoDescription);
}

TEST_F(EventLogTest, WithoutAlertsOnlyTheUserClearTextIsKnown) {
    // With no alerts, the list holds only the user-clear text at index 0. Event 0 and the
    // user-clear event therefore both read "Cleared", and event 4 falls outside the list.
    Serve(3, 0, {0, QVEventLog::kUserClearEvent, 4});
    QVEventLog log(&channel_);
    log.SetUserClearMessage("Cleared");
    unsigned char more = 0;
    log.loadMoreRecords(&more);
    EXPECT_TRUE(Requests(msg::AlertInfoPackedGet).empty());
    ASSERT_EQ(log.GetLogMsgs().size(), 3u);
    EXPECT_EQ(log.GetLogMsgs()[0]->messageText, "Cleared");
    EXPECT_EQ(log.GetLogMsgs()[1]->messageText, "Cleared");
    EXPECT_EQ(log.GetLogMsgs()[2]->messageText, QVEventLog::kNoDescription);
}

// 60 alerts take two batches, 50 and 10. The counter makes only the second call go unanswered;
// every later batch is answered.
TEST_F(EventLogTest, AFailedDescriptionFetchKeepsNoneAndTheNextLoadFetchesAgain) {
    Serve(1, 60, {55});
    int batches = 0;
    On(msg::AlertInfoPackedGet, [&batches](const ReceivedDatagram& request) {
        // The second batch goes unanswered once.
        if (++batches == 2) return Reply{false, 0, {}};
        const uint16_t count = U16(request, 0);
        std::vector<uint8_t> p;
        Put16(p, 0, count);
        for (uint16_t j = 0; j < count; ++j) PutText(p, 4 + j * 138u, "Alert " + std::to_string(U16(request, 2 + j * 138u)));
        return Reply{true, 0, p};
    });
    QVEventLog log(&channel_);
    unsigned char more = 0;
    // The failed batch aborts the whole load: the first batch's descriptions are not kept and no
    // messages are built.
    EXPECT_THROW(log.loadMoreRecords(&more), ExceptionCommunicationsError);
    EXPECT_TRUE(log.GetDescriptions().empty());
    EXPECT_TRUE(log.GetLogMsgs().empty());
    // The next load fetches every batch again and builds the full list: 60 descriptions plus the
    // user-clear text.
    log.loadMoreRecords(&more);
    ASSERT_EQ(log.GetLogMsgs().size(), 1u);
    EXPECT_EQ(log.GetLogMsgs()[0]->messageText, "Alert 55");
    EXPECT_EQ(log.GetDescriptions().size(), 61u);
}

// Unlike the text logs, a failed compressed count is reset to 0 rather than keeping the last good
// value.
TEST_F(EventLogTest, AFailedCountLeavesItAtZero) {
    Serve(5, 1);
    QVEventLog log(&channel_);
    log.loadCompressSize();
    EXPECT_EQ(log.GetCompressRecCount(), 5);
    Silence(msg::LogSizeCompress);
    EXPECT_THROW(log.loadCompressSize(), ExceptionCommunicationsError);
    EXPECT_EQ(log.GetCompressRecCount(), 0);
}

// ---- Meter log ---------------------------------------------------------------

// Entries of the data log: time and the twelve raw values.
using MeterEntry = std::array<int32_t, 12>;

// Index 0 is the time; the rest are raw values in hundredths. As the meter test reads them, 23012
// gives input 1 as 230, 23100 input 2 as 231, 5400 the battery as 54, 5000 the frequency as 50 and
// 1500 load 1 as 15.
MeterEntry Meters(int32_t time, int32_t input1) {
    return {time, input1, 23100, 23200, 23000, 0, 0, 5400, 5000, 1500, 0, 0};
}
// Every value field holds the code, so the entry is a marker rather than a reading.
MeterEntry Marker(int32_t time, int32_t code) {
    MeterEntry e;
    e.fill(code);
    e[0] = time;
    return e;
}

class MeterLogTest : public ComponentsTest {
protected:
    // Serves entries after the asked start time, 170 at most.
    void Serve(std::vector<MeterEntry> entries) {
        On(msg::DumpLogRecExtended, [entries](const ReceivedDatagram& request) {
            // The start time is read as signed so it compares directly with the entries' times.
            const int32_t start = static_cast<int32_t>(U32(request, 0));
            const uint32_t asked = U32(request, 4);
            std::vector<uint8_t> p;
            uint32_t n = 0;
            for (const MeterEntry& e : entries) {
                // Entries before the start are skipped and an entry at the start itself is
                // included. Once the asked count is reached, the rest are skipped too.
                if (e[0] < start || n >= asked) continue;
                // Each entry takes 48 bytes, 12 values of 4 bytes, after an 8-byte header.
                for (size_t k = 0; k < e.size(); ++k) Put32(p, 8 + n * 48u + k * 4, static_cast<uint32_t>(e[k]));
                ++n;
            }
            // A fixed value at offset 0 and the entry count at offset 4 make up the header.
            Put32(p, 0, 1700000000);
            Put32(p, 4, n);
            return Reply{true, 0, p};
        });
    }
};

// Times run from 1001 upward. 400 entries take blocks of 170, 170 and 60, and the result is the
// last block's count. With 340, the second block is full and still before to, so a third request
// returns 0. With 170 and to of 1170, the last time reaches to and the fetch stops after one
// request.
TEST_F(MeterLogTest, ARangeComesInBlocksOfAHundredAndSeventy) {
    struct Case {
        int entries;
        long to;
        int result;
        size_t requests;
    };
    const Case cases[] = {
        {400, 100000, 60, 3},  // 170, 170, 60
        {340, 100000, 0, 3},   // a third request finds none
        {170, 1170, 170, 1},   // the last time equals to
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        std::vector<MeterEntry> entries;
        for (int i = 1; i <= c.entries; ++i) entries.push_back(Meters(1000 + i, 23012));
        Serve(entries);
        // The server keeps requests from earlier cases, so only the difference is checked.
        const size_t before = Requests(msg::DumpLogRecExtended).size();
        QVMeterLog log(&channel_);
        EXPECT_EQ(log.getCurrentGraphicalData(1000, c.to), c.result);
        // getData holds every entry fetched across the blocks, not just the last block.
        EXPECT_EQ(log.getData().size(), static_cast<size_t>(c.entries));
        EXPECT_EQ(Requests(msg::DumpLogRecExtended).size() - before, c.requests);
    }
}

// Reading the expected flags: the -3 marker at 1002 starts a failure that covers the entries at
// 1003 and 1004 and ends at the 23000 reading. The -3 at 1006 is flagged but the -4 at 1007 is
// not. -5 sets logTurnedOff and -1 sets neither.
TEST_F(MeterLogTest, ValuesAreHundredthsAndMarkersFlagThePowerFailure) {
    Serve({Meters(1001, 23012), Marker(1002, -3), Meters(1003, 0), Meters(1004, -7), Meters(1005, 23000),
           Marker(1006, -3), Marker(1007, -4), Marker(1008, -5), Marker(1009, -1)});
    QVMeterLog log(&channel_);
    log.getCurrentGraphicalData(1000, 2000);
    const auto requests = Requests(msg::DumpLogRecExtended);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(U32(requests[0], 0), 1001u);  // the entry at from itself is not asked for
    // Each request asks for a full block of 170.
    EXPECT_EQ(U32(requests[0], 4), 170u);
    std::vector<const QVMeterLogRecord*> r;
    for (const auto& record : log.getData()) r.push_back(record.get());
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(r[0]->getInputVoltage(1), 230);
    EXPECT_EQ(r[0]->getInputVoltage(2), 231);
    EXPECT_EQ(r[0]->getOutputVoltage(1), 230);
    EXPECT_EQ(r[0]->getBatteryVoltage(), 54);
    EXPECT_EQ(r[0]->getOutputFrequency(), 50);
    EXPECT_EQ(r[0]->getOutputLoad(1), 15);
    // Index 0 and load 4 are out of range and read as -1.
    EXPECT_EQ(r[0]->getInputVoltage(0), -1);
    EXPECT_EQ(r[0]->getOutputLoad(4), -1);
    EXPECT_EQ(r[3]->getInputVoltage(1), 0);  // -7: no data
    EXPECT_EQ(r[1]->getInputVoltage(1), 0);  // a marker
    const uint8_t flagged[] = {0, 1, 1, 1, 0, 1, 0, 0, 0};
    for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i]->inPowerFailure, flagged[i]) << i;
    EXPECT_EQ(r[7]->logTurnedOff, 1);
    EXPECT_EQ(r[6]->logTurnedOff, 0);
    EXPECT_EQ(r[8]->getTime(), 1009);
}

TEST_F(MeterLogTest, AnEmptyRangeSendsNothingAndTimesThatDoNotAdvanceEndTheFetch) {
    QVMeterLog log(&channel_);
    // A from time later than the to time returns 0 without sending anything.
    EXPECT_EQ(log.getCurrentGraphicalData(2000, 1000), 0);
    EXPECT_TRUE(Requests(msg::DumpLogRecExtended).empty());

    // A service that answers every request with the same full block of old
    // times.
    std::vector<MeterEntry> stale(170, Meters(500, 23000));
    // The header's first field is left at zero and every entry's time is 500, before the start, so
    // the times never move forward and a further request would get the same block.
    On(msg::DumpLogRecExtended, [stale](const ReceivedDatagram&) {
        std::vector<uint8_t> p;
        for (size_t n = 0; n < stale.size(); ++n) {
            for (size_t k = 0; k < 12; ++k) Put32(p, 8 + n * 48 + k * 4, static_cast<uint32_t>(stale[n][k]));
        }
        Put32(p, 4, 170);
        return Reply{true, 0, p};
    });
    // The stale block is kept whole, and its count of 170 is returned after a single request.
    EXPECT_EQ(log.getCurrentGraphicalData(1000, 5000), 170);
    EXPECT_EQ(Requests(msg::DumpLogRecExtended).size(), 1u);
    EXPECT_EQ(log.getData().size(), 170u);
}

TEST_F(MeterLogTest, ACancelStopsBeforeTheNextBlockAndAFailureKeepsEarlierBlocks) {
    std::vector<MeterEntry> entries;
    for (int i = 1; i <= 400; ++i) entries.push_back(Meters(1000 + i, 23000));
    QVMeterLog log(&channel_);
    // The cancel arrives while the first block is answered.
    On(msg::DumpLogRecExtended, [&log, entries](const ReceivedDatagram& request) {
        log.CancelGettingGraphicalLogData(true);
        std::vector<uint8_t> p;
        const int32_t start = static_cast<int32_t>(U32(request, 0));
        uint32_t n = 0;
        for (const MeterEntry& e : entries) {
            if (e[0] < start || n >= 170) continue;
            for (size_t k = 0; k < 12; ++k) Put32(p, 8 + n * 48u + k * 4, static_cast<uint32_t>(e[k]));
            ++n;
        }
        Put32(p, 4, n);
        return Reply{true, 0, p};
    });
    // The loop checks the cancel before asking for the next block, so only one request is sent and
    // its 170 entries are kept.
    EXPECT_EQ(log.getCurrentGraphicalData(1000, 100000), 170);
    EXPECT_EQ(Requests(msg::DumpLogRecExtended).size(), 1u);
    EXPECT_EQ(log.getData().size(), 170u);

    int calls = 0;
    // The first block is answered and the second goes silent. The exception shows that the earlier
    // cancel no longer holds for this new fetch.
    On(msg::DumpLogRecExtended, [&calls, entries](const ReceivedDatagram& request) {
        if (++calls == 2) return Reply{false, 0, {}};
        std::vector<uint8_t> p;
        const int32_t start = static_cast<int32_t>(U32(request, 0));
        uint32_t n = 0;
        for (const MeterEntry& e : entries) {
            if (e[0] < start || n >= 170) continue;
            for (size_t k = 0; k < 12; ++k) Put32(p, 8 + n * 48u + k * 4, static_cast<uint32_t>(e[k]));
            ++n;
        }
        Put32(p, 4, n);
        return Reply{true, 0, p};
    });
    try {
        log.getCurrentGraphicalData(1000, 100000);
        FAIL() << "no exception";
    } catch (const ExceptionCommunicationsError& failure) {
        EXPECT_EQ(failure.GetMessageID(), msg::DumpLogRecExtended);
    }
    // The block answered before the failure stays. The count is 170, not the cancelled run's 170
    // plus this one's.
    EXPECT_EQ(log.getData().size(), 170u);
    // Polling is no longer held.
    EXPECT_TRUE(channel_.isPolling());

    Answer(msg::DumpLogClear, {});
    // Sends DumpLogClear and empties the local data.
    log.ClearGraphicalLogData();
    EXPECT_TRUE(log.getData().empty());
    EXPECT_EQ(Requests(msg::DumpLogClear).size(), 1u);
}

// ---- Communication settings --------------------------------------------------

TEST_F(ComponentsTest, CommSettingsReadTheirPortAndSaveWithALongWait) {
    NIDIAdvancedCommPortDataType port;
    port.PortType = 4;
    port.upsClass = 2;
    port.legacyProtocol = 1;
    port.StandardDevicesPrintf.assign("COM%d");
    // As expected below, port type 4 reads as USB and legacyProtocol 1 as legacy-capable.
    Answer(msg::AdvancedCommPortGet, PayloadOf(port));
    QVCommSetting comm(&channel_);
    comm.beginTransaction();
    EXPECT_EQ(comm.IsUSBPortType(), 1);
    EXPECT_EQ(comm.IsLegacyBCMCapable(), 1);
    comm.commit();
    // The first commit ended the transaction, so a second commit has none to close and throws.
    EXPECT_THROW(comm.commit(), ExceptionInvalidOperation);

    // A save that is never answered: one attempt of 30 seconds while polling
    // runs; the channel's attempts while the component holds polling.
    Silence(msg::AdvancedCommPortSet);
    // Two retries let the held case show the channel's own attempt count.
    channel_.SetNumOfRetries(2);
    struct Case {
        bool hold;
        size_t attempts;
    };
    // The hold is taken only in the second case, so the first case runs with polling going and the
    // component not holding it.
    for (const Case c : {Case{false, 1}, Case{true, 2}}) {
        SCOPED_TRACE(c.hold);
        if (c.hold) comm.SuspendPolling();
        const size_t before = Requests(msg::AdvancedCommPortSet).size();
        // Elapsed time is measured on the virtual clock, so the 30-second waits do not take real
        // time.
        const int64_t start = clock_.nowMs();
        EXPECT_THROW(comm.SaveNewCommPortSetting(port), ExceptionCommunicationsError);
        EXPECT_EQ(Requests(msg::AdvancedCommPortSet).size() - before, c.attempts);
        EXPECT_GE(clock_.nowMs() - start, 30000 * static_cast<int64_t>(c.attempts));
    }
    // One resume releases the hold taken in the loop.
    comm.ResumePolling();
    EXPECT_FALSE(comm.HoldsPolling());

    // Saved and refused.
    Answer(msg::AdvancedCommPortSet, {});
    port.PortType = 2;
    comm.SaveNewCommPortSetting(port);
    const auto sent = Requests(msg::AdvancedCommPortSet).back();
    // The first payload byte of the save is the new port type, 2.
    EXPECT_EQ(sent.payload(0), 2);
    EXPECT_EQ(comm.IsUSBPortType(), 1);  // the held data is the caller's to set
    // Result 3 in an answered reply becomes ExceptionRefused, not a communications error.
    Answer(msg::AdvancedCommPortSet, {}, 3);
    EXPECT_THROW(comm.SaveNewCommPortSetting(port), ExceptionRefused);
}

// The read inside beginTransaction is silenced, so begin fails before any edit.
TEST_F(ComponentsTest, ABeginWhoseReadFailsLeavesNoTransactionOpen) {
    Silence(msg::AdvancedCommPortGet);
    QVCommSetting comm(&channel_);
    EXPECT_THROW(comm.beginTransaction(), ExceptionCommunicationsError);
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
}

// Two suspends and then one resume restore polling: holds are not counted. A second resume does
// not stop polling again.
TEST_F(ComponentsTest, CommSettingsHoldPollingWithoutNesting) {
    QVCommSetting comm(&channel_);
    channel_.StartPolling();
    comm.SuspendPolling();
    comm.SuspendPolling();
    EXPECT_FALSE(channel_.isPolling());
    comm.ResumePolling();
    EXPECT_TRUE(channel_.isPolling());
    comm.ResumePolling();
    EXPECT_TRUE(channel_.isPolling());
    channel_.StopPolling();
}

TEST_F(ComponentsTest, DetectionProductAndParameters) {
    NIDIAutoDetectedUPSType found;
    found.UPSDetected = 1;
    found.UPSModelDescription.assign("Model 9");
    int polls = 0;
    // The first poll answers result 11 with no payload, and later polls answer 0 with the
    // detection data.
    On(msg::UPSAutoDetectResult, [&polls, found](const ReceivedDatagram&) {
        // Running for one poll, then done.
        return ++polls == 1 ? Reply{true, 11, {}} : Reply{true, 0, PayloadOf(found)};
    });
    Answer(msg::UPSAutoDetectStart, {});
    QVCommSetting comm(&channel_);
    NIDIAutoDetectedUPSType ask;
    ask.Address.assign("COM1");
    ask.ConnectionType = 2;
    comm.PerformAutoDetect(ask);
    // Byte 1 of the start request carries the connection type asked for, 2.
    EXPECT_EQ(Requests(msg::UPSAutoDetectStart).at(0).payload(1), 2);
    EXPECT_EQ(comm.GetAutoDetectResultErrorCode(), 0);
    EXPECT_EQ(comm.GetAutoDetectResult(), 17);
    // The error code reflects the poll just made: 11 after the running answer, and 0 once data
    // came.
    EXPECT_EQ(comm.GetAutoDetectResultErrorCode(), 11);
    EXPECT_EQ(comm.GetAutoDetectResult(), 17);
    EXPECT_EQ(comm.GetAutoDetectResultErrorCode(), 0);
    EXPECT_EQ(comm.IsUPSDetected(), 1);
    EXPECT_EQ(comm.GetUPSAutoDetectData().UPSModelDescription.str(), "Model 9");
    Silence(msg::UPSAutoDetectResult);
    // A silenced poll returns 12, and the detection data from the last good poll stays.
    EXPECT_EQ(comm.GetAutoDetectResult(), 12);
    EXPECT_EQ(comm.IsUPSDetected(), 1);

    Answer(msg::UPSProduct, {});
    ProductDataType product;
    product.productName.assign("Series 5");
    product.modelName.assign("5-1000");
    comm.SendUPSProductData(product);
    EXPECT_EQ(Requests(msg::UPSProduct).at(0).payload(25), '5');

    char field[64];
    // Filling with 'x' first shows which bytes the conversion writes.
    std::fill(std::begin(field), std::end(field), 'x');
    QVCommSetting::ConvertUnicodeToAnsi("abc", field);
    EXPECT_EQ(std::string(field, 4), std::string("abc\0", 4));
    // Byte 63, which the three-letter text never reaches, also ends up zero.
    EXPECT_EQ(field[63], 0);

    NIDICommParamsDataType params;
    params.PollingInterval = 7;
    params.Retries = 2;
    Answer(msg::UPSCommParamsGet, PayloadOf(params));
    Answer(msg::UPSCommParamsSet, {});
    QVUPSCommParams link(&channel_);
    // Not part of the process-wide transaction.
    QVFeatureComponent other;
    other.beginTransaction();
    link.beginTransaction();
    other.rollback();
    EXPECT_EQ(link.GetUPSCommParamsData().PollingInterval, 7);
    params.Retries = 4;
    link.SetUPSCommParamsData(params);
    link.SetUpdated(true);
    link.commit();
    // Byte 4 of the set payload carries the retry count, 4.
    EXPECT_EQ(Requests(msg::UPSCommParamsSet).at(0).payload(4), 4);
    // The updated flag set before commit is still set afterwards.
    EXPECT_TRUE(link.GetUpdated());
}

// ---- Tests and alarm horn ----------------------------------------------------

TEST_F(ComponentsTest, TestStartsMapTheServicesAnswers) {
    QVDiagnostics tests(&channel_);
    struct Case {
        uint8_t result;
        int expected;
    };
    // Service results map as follows: 0 to 1, 3 to 2 and 1 to 0, the same for both test kinds.
    for (const Case c : {Case{0, 1}, Case{3, 2}, Case{1, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.result));
        Answer(msg::StartBatteryTest, {}, c.result);
        Answer(msg::StartSelfTest, {}, c.result);
        EXPECT_EQ(tests.StartBatteryTest(nullptr), c.expected);
        EXPECT_EQ(tests.StartSystemTest(nullptr), c.expected);
    }
    // Each start sends exactly one request per case, three in all.
    EXPECT_EQ(Requests(msg::StartBatteryTest).size(), 3u);
    EXPECT_EQ(Requests(msg::StartSelfTest).size(), 3u);
}

TEST_F(ComponentsTest, TestResultsAreKeptPerKind) {
    QVDiagnostics tests(&channel_);
    // Before any result has been read, the stored date is 0.
    EXPECT_EQ(tests.GetBatteryTestDate(), 0);
    NIDITestResultDataType system;
    system.status = 4;
    system.value = 1700000100;
    NIDIBatteryTestResultDataType battery;
    battery.status = 6;
    battery.value = 1700000200;
    Answer(msg::SelfTestResult, PayloadOf(system));
    Answer(msg::BatteryTestResult, PayloadOf(battery));
    EXPECT_EQ(tests.GetSystemTestResult(nullptr), 1);
    EXPECT_EQ(tests.GetBatteryTestResult(nullptr), 1);
    EXPECT_EQ(tests.GetSystemTestCode(), 4);
    EXPECT_EQ(tests.GetSystemTestDate(), 1700000100);
    EXPECT_EQ(tests.GetBatteryTestCode(), 6);
    EXPECT_EQ(tests.GetBatteryTestDate(), 1700000200);
    Answer(msg::BatteryTestResult, {}, 1);
    // A nonzero result gives 0 from the call.
    EXPECT_EQ(tests.GetBatteryTestResult(nullptr), 0);
    Silence(msg::SelfTestResult);
    EXPECT_THROW(tests.GetSystemTestResult(nullptr), ExceptionCommunicationsError);
    // The failed read leaves the code from the last good read in place.
    EXPECT_EQ(tests.GetSystemTestCode(), 4);
}

TEST_F(ComponentsTest, TheHornIsAskedAndSetToThisOrAnotherService) {
    uint8_t state = 2;
    // A request whose first byte is 1 sets the state from byte 2; any other request only reads it.
    // The reply carries the state in its second byte.
    On(msg::UPSHornStatus, [&state](const ReceivedDatagram& request) {
        if (request.payload(0) == 1) state = request.payload(1);
        return Reply{true, 0, {0, state}};
    });
    QVUPSHornStatus horn(&channel_);
    EXPECT_EQ(horn.GetUPSHornStatus(nullptr), 2);
    // With no state chosen, the set sends 0, and the scripted state becomes 0.
    EXPECT_EQ(horn.SetUPSHornStatus(nullptr), 0);  // no state chosen: 0
    EXPECT_EQ(state, 0);
    horn.SetHornStatus(3);
    EXPECT_EQ(horn.SetUPSHornStatus(kFakeServiceAddress), 0);
    EXPECT_EQ(horn.GetUPSHornStatus(nullptr), 3);
    const auto sent = Requests(msg::UPSHornStatus);
    // In order: read, set to 0, set to 3, read.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].payload(0), 0);
    EXPECT_EQ(sent[2].payload(0), 1);
    EXPECT_EQ(sent[2].payload(1), 3);
    On(msg::UPSHornStatus, [](const ReceivedDatagram&) { return Reply{true, 8, {0, 1}}; });
    // A nonzero result is returned in place of the state, so 8 comes back even though the payload
    // says 1.
    EXPECT_EQ(horn.GetUPSHornStatus(nullptr), 8);
    // Result 1 (not served) read apart from the state it would be taken for.
    On(msg::UPSHornStatus, [](const ReceivedDatagram&) { return Reply{true, 1, {0, 0}}; });
    const QVUPSHornStatus::HornReading refused = horn.ReadUPSHornStatus(nullptr);
    // ReadUPSHornStatus keeps the result and the state apart, so result 1 is not mistaken for a
    // state.
    EXPECT_EQ(refused.result, 1);
    EXPECT_EQ(refused.state, 0);
    On(msg::UPSHornStatus, [](const ReceivedDatagram&) { return Reply{true, 0, {0, 1}}; });
    const QVUPSHornStatus::HornReading disabled = horn.ReadUPSHornStatus(nullptr);
    EXPECT_EQ(disabled.result, 0);
    EXPECT_EQ(disabled.state, 1);

    // Another address: the scripted service does not listen there.
    QVDiagnostics tests(&channel_);
    // The scripted server listens only on its own address, so a request sent to this one goes
    // unanswered and throws.
    EXPECT_THROW(tests.StartSystemTest("127.0.0.9"), ExceptionCommunicationsError);
}

// ---- Counters and battery dates ----------------------------------------------

TEST_F(ComponentsTest, CountersReadTheirOwnBlocksAndResetInATransactionOfTheirOwn) {
    NIDISMBAccumulatorsDataType counts;
    counts.DateTimeInstalled = 1600000000;
    counts.OnBatt = 4;
    counts.TimeOnBatterySinceReset = 77;
    counts.NumPFMinorSinceLastCleared = 9;
    NIDIPowerAnomaliesDataType anomalies;
    anomalies.CurrentAnomalies = 12;
    anomalies.TimeOfLastReset = 1650000000;
    Answer(msg::SMBAccumulatorsGet, PayloadOf(counts));
    Answer(msg::PowerAnomaliesGet, PayloadOf(anomalies));
    Answer(msg::SMBAccumulatorsReset, {});
    QVAccumulators accumulators(&channel_);
    QVPowerAnomalies power(&channel_);
    // Before refresh nothing has been read, and the count is 0.
    EXPECT_EQ(accumulators.GetOnBatt(), 0);
    accumulators.refresh();
    // Without the console's idle callback, which would cancel.
    channel_.SetIdleCallback([](int) { return false; });
    power.loadPowerAnomalies(false);
    // With true, this load throws even though the service answers. The values checked below are
    // still the ones read before it.
    EXPECT_THROW(accumulators.loadAccumulators(true), ExceptionCommunicationsError);
    channel_.SetIdleCallback({});
    EXPECT_EQ(accumulators.GetDateTimeInstalled(), 1600000000);
    EXPECT_EQ(accumulators.GetOnBatt(), 4);
    EXPECT_EQ(accumulators.GetTimeOnBatterySinceReset(), 77u);
    EXPECT_EQ(accumulators.GetNumPFMinorSinceLastCleared(), 9);
    EXPECT_EQ(power.GetCurrentAnomalies(), 12u);
    EXPECT_EQ(power.GetTimeOfLastReset(), 1650000000);

    QVFeatureComponent other;
    other.beginTransaction();
    // While another component holds the process-wide transaction, commit throws and sends no
    // reset.
    EXPECT_THROW(accumulators.commit(), ExceptionInvalidOperation);
    EXPECT_TRUE(Requests(msg::SMBAccumulatorsReset).empty());
    other.rollback();
    // Once the other transaction is closed, commit sends the reset and closes its own transaction.
    accumulators.commit();
    EXPECT_EQ(Requests(msg::SMBAccumulatorsReset).size(), 1u);
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
    // A failed reset closes its own transaction too.
    Silence(msg::PowerAnomaliesReset);
    EXPECT_THROW(power.commit(), ExceptionCommunicationsError);
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
}

TEST_F(ComponentsTest, BatteryDatesAreEditedInATransaction) {
    NIDIBatteryReplaceDateDataType stored;
    stored.replaceDate = 1800000000;
    stored.warningDate = 1790000000;
    // Both handlers capture stored by reference: a set writes the two 32-bit dates from offsets 0
    // and 4, and the next get returns them.
    On(msg::BatteryReplaceDateGet, [&stored](const ReceivedDatagram&) { return Reply{true, 0, PayloadOf(stored)}; });
    On(msg::BatteryReplaceDateSet, [&stored](const ReceivedDatagram& request) {
        stored.replaceDate = U32(request, 0);
        stored.warningDate = U32(request, 4);
        return Reply{true, 0, {}};
    });
    QVBatteryReplaceDate dates(&channel_);
    // Before any read the date is 0.
    EXPECT_EQ(dates.GetBatteryReplaceDate(), 0);
    // Outside a transaction nothing is sent.
    EXPECT_THROW(dates.commit(), ExceptionInvalidOperation);
    EXPECT_TRUE(Requests(msg::BatteryReplaceDateSet).empty());

    dates.beginTransaction();
    EXPECT_EQ(dates.GetBatteryReplaceWarningDate(), 1790000000);
    dates.SetBatteryReplaceDate(1810000000);
    // Rollback sends nothing, so the service keeps its date. The component still reports the
    // edited value.
    dates.rollback();
    EXPECT_EQ(stored.replaceDate, 1800000000u);
    EXPECT_EQ(dates.GetBatteryReplaceDate(), 1810000000);

    dates.beginTransaction();
    dates.SetBatteryReplaceDate(1820000000);
    dates.SetBatteryReplaceWarningDate(1815000000);
    // Commit writes both dates in one set.
    dates.commit();
    EXPECT_EQ(stored.replaceDate, 1820000000u);
    EXPECT_EQ(stored.warningDate, 1815000000u);

    Silence(msg::BatteryReplaceDateGet);
    // A failed read in beginTransaction leaves no transaction open.
    EXPECT_THROW(dates.beginTransaction(), ExceptionCommunicationsError);
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
}

// ---- Data collection and log retention ---------------------------------------

TEST_F(ComponentsTest, DataCollectionSizesAndARefusedSetIsReported) {
    NIDIDumpLogCfgDataType cfg;
    cfg.intervalMinutes = 5;
    cfg.secondSetting = 30;
    cfg.replyConstant = 109655;
    Answer(msg::DumpLogCfgGet, PayloadOf(cfg));
    QVDumpLog dump(&channel_);
    dump.loadDumpLogCfg();
    EXPECT_EQ(dump.GetCfg().secondSetting, 30u);
    struct Case {
        int interval;
        int days;
        long size;
    };
    // Every size is a multiple of replyConstant: 1, 2 and 39168 times for the last three cases. An
    // interval of 0 gives 0. The last product is taken modulo 2 to the 32nd.
    const Case cases[] = {
        {0, 30, 0},
        {1, 0, 109655},
        {5, 9, 219310},
        {1, 39167, static_cast<long>(static_cast<uint32_t>(39168u * 109655u))},  // wraps at 32 bits
    };
    for (const Case& c : cases) EXPECT_EQ(dump.FileSize(c.interval, c.days), c.size) << c.interval << "/" << c.days;

    Answer(msg::DumpLogCfgSet, {});
    dump.commit();
    // This component commits without a transaction, so each commit sends a set.
    dump.commit();
    EXPECT_EQ(Requests(msg::DumpLogCfgSet).size(), 2u);

    Answer(msg::DumpLogCfgSet, {}, 3);
    cfg.intervalMinutes = 90;
    dump.SetCfg(cfg);
    try {
        dump.commit();
        FAIL() << "no exception";
    } catch (const ExceptionRefused& refused) {
        // The refusal carries the service's result and the message id of the set.
        EXPECT_EQ(refused.GetResult(), 3);
        EXPECT_EQ(refused.GetMessageID(), msg::DumpLogCfgSet);
    }
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
}

TEST_F(ComponentsTest, RetentionCarriesTheSecondPeriodFirst) {
    // The reply carries the second period first. As the checks show, secondRetainDays comes from
    // the first pair of bytes and firstRetainDays from the second.
    Answer(msg::TimeToRetainLogsGet, {0x1E, 0x00, 0x6D, 0x01});
    Answer(msg::TimeToRetainLogsSet, {});
    QVTimeToRetainLogs retain(&channel_);
    retain.beginTransaction();
    EXPECT_EQ(retain.firstRetainDays, 365);
    EXPECT_EQ(retain.secondRetainDays, 30);
    retain.firstRetainDays = 730;
    retain.secondRetainDays = 7;
    retain.commit();
    const auto sent = Requests(msg::TimeToRetainLogsSet).at(0);
    // The set sends the second period first too: 7 at offset 0 and then 730 at offset 2.
    EXPECT_EQ(U16(sent, 0), 7);
    EXPECT_EQ(U16(sent, 2), 730);
    // The commit closed the transaction, so a second commit throws and sends nothing.
    EXPECT_THROW(retain.commit(), ExceptionInvalidOperation);
    EXPECT_EQ(Requests(msg::TimeToRetainLogsSet).size(), 1u);
}

// A commit inside the caller's transaction closes it on every path: a set
// that is not answered or is refused must not lock out every later dialog.
TEST_F(ComponentsTest, ACommitWhoseSetFailsStillClosesTheTransaction) {
    // Both reads are answered so beginTransaction succeeds, and only the set fails.
    Answer(msg::BatteryReplaceDateGet, PayloadOf(NIDIBatteryReplaceDateDataType{}));
    Answer(msg::TimeToRetainLogsGet, {0x1E, 0x00, 0x6D, 0x01});
    QVBatteryReplaceDate dates(&channel_);
    QVTimeToRetainLogs retain(&channel_);
    struct Case {
        const char* what;
        QVFeatureComponent* component;
        uint8_t setId;
        bool answered;
    };
    // Each component is tried with both kinds of failure: a set that is never answered and a set
    // that is refused.
    for (const Case& c : {Case{"battery dates, no answer", &dates, msg::BatteryReplaceDateSet, false},
                          Case{"battery dates, refused", &dates, msg::BatteryReplaceDateSet, true},
                          Case{"log retention, no answer", &retain, msg::TimeToRetainLogsSet, false},
                          Case{"log retention, refused", &retain, msg::TimeToRetainLogsSet, true}}) {
        SCOPED_TRACE(c.what);
        if (c.answered) {
            Answer(c.setId, {}, 3);
        } else {
            Silence(c.setId);
        }
        c.component->beginTransaction();
        // ExceptionCore is expected, and it passes for both the silent case and the refused case.
        EXPECT_THROW(c.component->commit(), ExceptionCore);
        EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
    }
}

}  // namespace
}  // namespace core
