// The XCP front end driven in-process: replies are checked against frames
// typed from the block layouts, and against an independent walk of the
// identification block.

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "sim_test_helpers.h"

namespace simtest {
namespace {

struct FrameCase {
    const char* name;
    uint8_t command;
    Bytes parameters;
    // The whole reply frame in hex: 0xAB, block id, data length, sequence byte, data, then
    // checksum.
    const char* expected;
};

// The last byte makes all frame bytes sum to zero modulo 256. For AB 09 03 81 31 8B 01 0B, the
// bytes before the checksum sum to 0x1F5, and adding 0B gives 0x200.
TEST(XcpFrontEnd, AnswersWithTheBlockLayouts) {
    // Each speed in the speeds reply is 16 bits, low byte first: B0 04 is 1200 and 00 4B is 19200.
    const FrameCase cases[] = {
        // status: online 0x50; mains present and output powered; no countdowns (FFFF)
        {"status", '3', {}, "AB 03 13 81 50 82 00 00 00 FF FF 00 00 00 00 FF FF 00 00 00 00 FF FF F2"},
        {"segment 2 status", '3', {2},
         "AB 03 14 81 50 02 00 00 00 FF FF 00 00 00 00 FF FF 00 00 00 00 FF FF 02 6F"},
        // test results: one test, entries of one byte, no result yet
        {"test results", '?', {}, "AB 0F 03 81 01 01 00 C0"},
        // topology: online, one phase
        {"topology", 'C', {}, "AB 13 03 81 40 00 00 7E"},
        // speeds: port 1, five speeds 1200..19200
        {"speeds", 'B', {0}, "AB 12 0C 81 01 05 B0 04 60 09 C0 12 80 25 00 4B D1"},
        // outlets: two entries of six bytes {number, state on, off delay 0, restart delay 10}
        {"outlets", 'A', {}, "AB 11 0E 81 02 06 01 01 00 00 0A 00 02 01 00 00 0A 00 94"},
        // an acknowledge echoes the command and its parameters
        {"off now", 0x8B, {1}, "AB 09 03 81 31 8B 01 0B"},
        {"unknown block", 'X', {1, 0}, "AB 09 04 81 32 58 01 00 3C"},
        {"unknown command", 0xC0, {}, "AB 09 02 81 32 C0 D7"},
        {"segment out of range", '3', {7}, "AB 09 03 81 35 33 07 59"},
    };
    // A fresh simulator per case, so no case sees state left by another.
    for (const FrameCase& c : cases) {
        SimDriver ups;
        EXPECT_EQ(hex(ups.ask(c.command, c.parameters)), c.expected) << c.name;
    }
}

// Reads the identification block the way a driver walks it.
struct Identification {
    unsigned ratingVa = 0;
    unsigned phases = 0;
    std::string model;
    std::map<unsigned, uint8_t> meterFormats;  // meter number (from 1) -> format
    std::vector<unsigned> alarms;              // supported alarm numbers in order
    // The 16-bit value after the alarm map, which the test below compares with the length of block
    // '6'.
    unsigned afterAlarmMap = 0;
};

// Skips a version count and two bytes per version, then reads a rating in kVA. A zero rating means
// a 16-bit value in 50 VA units follows, so 30 gives 1500 VA. Then come the phase count, one
// skipped byte, a length-prefixed name, a meter count with one format byte per meter (0 for
// absent), an alarm map with its byte count, and the 16-bit value after it.
Identification walk(const Bytes& d) {
    Identification id;
    size_t pos = 0;
    // Past the end of the data, take records a failure and yields 0, so a short block is never
    // read beyond its end.
    auto take = [&]() -> unsigned {
        if (pos >= d.size()) {
            ADD_FAILURE() << "identification block ends early";
            return 0;
        }
        return d[pos++];
    };
    const unsigned versions = take();
    pos += 2 * versions;
    id.ratingVa = take() * 1000;
    if (id.ratingVa == 0) {
        id.ratingVa = (take() | take() << 8) * 50;
    }
    id.phases = take();
    take();
    const unsigned nameLength = take();
    for (unsigned i = 0; i < nameLength; ++i) {
        id.model.push_back(static_cast<char>(take()));
    }
    const unsigned meters = take();
    for (unsigned m = 1; m <= meters; ++m) {
        const uint8_t format = static_cast<uint8_t>(take());
        if (format != 0) {
            id.meterFormats[m] = format;
        }
    }
    const unsigned alarmBytes = take();
    for (unsigned k = 0; k < alarmBytes; ++k) {
        const unsigned bits = take();
        for (unsigned j = 0; j < 8; ++j) {
            // Bit j of map byte k marks alarm 8k+j as supported; bit 1 of byte 7 is alarm 57.
            if (bits & (1u << j)) {
                id.alarms.push_back(8 * k + j);
            }
        }
    }
    id.afterAlarmMap = take() | take() << 8;
    return id;
}

// Four bytes at 4*index are put together with the lowest address as the lowest byte, then
// reinterpreted as a float's bit pattern. 230.0f arrives as 00 00 66 43.
float meterFloat(const Bytes& meters, size_t index) {
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) {
        bits = bits << 8 | meters.at(4 * index + static_cast<size_t>(i));
    }
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The position of a meter's field in block '4': present meters before it.
size_t meterField(const Identification& id, unsigned meter) {
    // The map iterates in meter-number order and holds only present meters, so the index counts
    // the present meters with lower numbers. An absent meter records a failure and gives 0.
    size_t index = 0;
    for (const auto& entry : id.meterFormats) {
        if (entry.first == meter) {
            return index;
        }
        ++index;
    }
    ADD_FAILURE() << "meter " << meter << " absent";
    return 0;
}

// Alarms are stored in ascending order, so a position equals that alarm's byte index in block '5'.
// An unsupported alarm records a failure and gives 0.
size_t alarmField(const Identification& id, unsigned alarm) {
    for (size_t i = 0; i < id.alarms.size(); ++i) {
        if (id.alarms[i] == alarm) {
            return i;
        }
    }
    ADD_FAILURE() << "alarm " << alarm << " absent";
    return 0;
}

TEST(XcpFrontEnd, IdentificationDescribesTheOtherBlocks) {
    for (int phases = 1; phases <= 3; ++phases) {
        sim::SimulatorConfig config;
        config.ups.phases = phases;
        // The long name pushes block '1' past one frame.
        config.model.name = "Sim Three Phase Model With A Long Name";
        SimDriver ups(config);
        uint8_t blockId = 0;
        Bytes data;
        size_t frames = 0;
        ASSERT_TRUE(readResponse(ups.ask('1'), blockId, data, &frames));
        EXPECT_EQ(blockId, 1);
        EXPECT_GE(frames, 2u) << "a long block is split into frames";
        const Identification id = walk(data);
        EXPECT_EQ(id.ratingVa, 1500u);
        EXPECT_EQ(id.phases, static_cast<unsigned>(phases));
        EXPECT_EQ(id.model, config.model.name);
        EXPECT_NE(id.afterAlarmMap, 0u) << "the configuration block length follows the alarm map";
        // Every present meter has a field in '4', every supported alarm a byte in '5'.
        EXPECT_EQ(ups.block('4').size(), 4 * id.meterFormats.size());
        EXPECT_EQ(ups.block('5').size(), id.alarms.size());
        // There is one meter per phase from 79 on: with 2 phases, meter 80 is present and 81 is
        // absent.
        EXPECT_EQ(id.meterFormats.count(79 + static_cast<unsigned>(phases) - 1), 1u);
        EXPECT_EQ(id.meterFormats.count(79 + static_cast<unsigned>(phases)), 0u);
        // The configuration block is as long as announced.
        EXPECT_EQ(ups.block('6').size(), id.afterAlarmMap);
    }
}

TEST(XcpFrontEnd, MetersStatusAndAlarmsFollowMainsAndBattery) {
    SimDriver ups;
    uint8_t blockId = 0;
    Bytes data;
    ASSERT_TRUE(readResponse(ups.ask('1'), blockId, data));
    const Identification id = walk(data);
    // Positions of meters 57 and 79 in block '4' come from the identification walk; the test reads
    // them as input and output volts.
    const size_t inputVolts = meterField(id, 57);
    const size_t outputVolts = meterField(id, 79);
    ASSERT_EQ(id.meterFormats.at(57), 0x62);  // a float meter

    Bytes meters = ups.block('4');
    EXPECT_FLOAT_EQ(meterFloat(meters, inputVolts), 230.0f);
    EXPECT_FLOAT_EQ(meterFloat(meters, outputVolts), 230.0f);
    // With mains present these alarms read 0.
    for (unsigned alarm : {56u, 57u, 59u, 168u}) {
        EXPECT_EQ(ups.block('5').at(alarmField(id, alarm)), 0) << alarm;
    }

    ASSERT_EQ(ups.control("mains off"), "OK");
    meters = ups.block('4');
    EXPECT_FLOAT_EQ(meterFloat(meters, inputVolts), 0.0f);
    EXPECT_FLOAT_EQ(meterFloat(meters, outputVolts), 230.0f) << "the battery carries the load";
    Bytes status = ups.block('3');
    EXPECT_EQ(status.at(0), 0xF0);            // on battery
    EXPECT_EQ(status.at(1) & 0x20, 0);        // battery not low yet
    for (unsigned alarm : {57u, 59u, 168u}) {
        EXPECT_NE(ups.block('5').at(alarmField(id, alarm)), 0) << alarm;
    }

    // The operator forces the low-battery condition, and both alarm 56 and bit 0x20 of status byte
    // 1 follow it.
    ASSERT_EQ(ups.control("battery low on"), "OK");
    EXPECT_NE(ups.block('5').at(alarmField(id, 56)), 0);
    EXPECT_EQ(ups.block('3').at(1) & 0x20, 0x20);

    // An operator alarm appears in block '5' without any change in mains or battery.
    ASSERT_EQ(ups.control("alarm 25 on"), "OK");
    EXPECT_NE(ups.block('5').at(alarmField(id, 25)), 0);
    ASSERT_EQ(ups.control("mains on"), "OK");
    EXPECT_EQ(ups.block('3').at(0), 0x50);
    // Mains back clears the on-battery status and alarm 57.
    EXPECT_EQ(ups.block('5').at(alarmField(id, 57)), 0);
}

struct AckCase {
    const char* name;
    uint8_t command;
    Bytes parameters;
    uint8_t result;
};

TEST(XcpFrontEnd, AcknowledgesControlCommandsWithTheirResults) {
    // Results seen here are '1' accepted, '4' unknown sub-command, '5' value out of range, and '6'
    // wrong parameter count or port. 0xFFFF is out of range for 0x8A but means never as a 0x97
    // restart delay, and 14400 is sent as 40 38, low byte first.
    const AckCase cases[] = {
        {"on now, whole UPS", 0x89, {}, '1'},
        {"off now, segment 1", 0x8B, {1}, '1'},
        {"off now, segment 3 of 2", 0x8B, {3}, '5'},
        {"off now, two parameters", 0x8B, {1, 2}, '6'},
        {"off with restart, 0xFFFF seconds", 0x8A, {0xFF, 0xFF}, '5'},
        {"off after minutes, no minutes", 0x93, {}, '6'},
        {"horn enabled", 0x95, {6, 1, 0}, '1'},
        {"horn setting 9", 0x95, {6, 9, 0}, '5'},
        {"horn unknown sub-command", 0x95, {7, 1, 0}, '4'},
        {"restart delay 0x8000", 0x97, {2, 1, 0x00, 0x80}, '5'},
        {"restart delay 0xFFFF (never)", 0x97, {2, 1, 0xFF, 0xFF}, '1'},
        {"off after 0x8000 seconds", 0x97, {3, 1, 0x00, 0x80}, '5'},
        {"outlet parameter sub 9", 0x97, {9, 1, 0, 0}, '4'},
        {"speed 14400", 0x98, {1, 1, 0x40, 0x38}, '5'},
        {"speed on another port", 0x98, {2, 1, 0x80, 0x25}, '6'},
        {"alert", 0x9A, {4}, '1'},
        {"system test", 0xB2, {1}, '1'},
        {"battery test", 0xB1, {10, 30}, '1'},
    };
    for (const AckCase& c : cases) {
        SimDriver ups;
        uint8_t id = 0;
        Bytes data;
        // An acknowledge comes as block 9, whose data is the result byte, the command and the
        // echoed parameters.
        ASSERT_TRUE(readResponse(ups.ask(c.command, c.parameters), id, data)) << c.name;
        EXPECT_EQ(id, 9) << c.name;
        ASSERT_GE(data.size(), 2u) << c.name;
        EXPECT_EQ(data[0], c.result) << c.name;
        EXPECT_EQ(data[1], c.command) << c.name;
        EXPECT_EQ(Bytes(data.begin() + 2, data.end()), c.parameters) << c.name;
    }
}

TEST(XcpFrontEnd, IdentifyCommandAnswersWithTheIdentificationBlock) {
    SimDriver ups;
    uint8_t id = 0;
    Bytes data;
    ASSERT_TRUE(readResponse(ups.ask(0xA0), id, data));
    EXPECT_EQ(id, 1);
    EXPECT_EQ(data, ups.block('1'));
}

// The outlet block's state byte of a segment (1 on, 2 off, 3 off pending, 4 on pending).
uint8_t outletState(SimDriver& ups, unsigned segment) {
    // Byte 1 of block 'A' is the entry size and entries start at byte 2, so with six-byte entries
    // segment 2 starts at 2 + 6 = 8. The first byte of each entry must be its segment number.
    const Bytes outlets = ups.block('A');
    const size_t entry = 2 + (segment - 1) * outlets.at(1);
    EXPECT_EQ(outlets.at(entry), segment);
    return outlets.at(entry + 1);
}

TEST(XcpFrontEnd, SegmentCountdownsRunOnSimulatedTime) {
    SimDriver ups;
    // off after 2 minutes, on after 3 minutes
    ups.ask(0x93, {2, 0, 1});
    // The first two parameter bytes carry the minutes and the last byte the segment.
    ups.ask(0x91, {3, 0, 1});
    EXPECT_EQ(outletState(ups, 1), 3);
    EXPECT_EQ(outletState(ups, 2), 1);
    ups.advance(119);
    EXPECT_EQ(outletState(ups, 1), 3);
    ups.advance(2);
    // At 121 s the switch-off has fired at 120 and the switch-on, due at 180, is pending, hence 4.
    EXPECT_EQ(outletState(ups, 1), 4);
    ups.advance(60);
    EXPECT_EQ(outletState(ups, 1), 1);

    // A pending switch-off is cancelled by 0 minutes.
    ups.ask(0x93, {1, 0, 2});
    ups.ask(0x93, {0, 0, 2});
    ups.advance(120);
    // After the 0-minute request nothing remains pending, so 120 s later segment 2 is still on.
    EXPECT_EQ(outletState(ups, 2), 1);

    // Seconds through the outlet parameter command, and its countdown in the status block.
    ups.ask(0x97, {3, 2, 30, 0});
    // In segment 2's status, bit 0x02 of byte 4 flags the pending switch-off. Bytes 11 and 12 hold
    // its remaining seconds, low byte first.
    const Bytes status = ups.block('3', {2});
    EXPECT_EQ(status.at(4) & 0x02, 0x02);
    EXPECT_EQ(status.at(11) | status.at(12) << 8, 30);
    ups.advance(30);
    EXPECT_EQ(outletState(ups, 2), 2);
    EXPECT_EQ(ups.block('3', {2}).at(0), 0x21);
}

TEST(XcpFrontEnd, ShutdownWithRestartWaitsForMains) {
    SimDriver ups;
    // Segment number 255 addresses every outlet.
    ups.ask(0x97, {2, 255, 20, 0});       // restart delay 20 s everywhere
    EXPECT_EQ(outletState(ups, 1), 1);
    ASSERT_EQ(ups.control("mains off"), "OK");
    ups.ask(0x8A, {5, 0});                // whole UPS off in 5 s, then restart
    // Bit 0x10 of status byte 4 flags the pending shutdown.
    EXPECT_EQ(ups.block('3').at(4) & 0x10, 0x10);
    ups.advance(5);
    EXPECT_EQ(ups.block('3').at(0), 0x10);  // output off
    EXPECT_EQ(outletState(ups, 1), 2);
    ups.advance(600);
    EXPECT_EQ(ups.block('3').at(0), 0x10) << "no restart on battery";
    ASSERT_EQ(ups.control("mains on"), "OK");
    // The 20 s restart delay counts from mains returning, so after 19 s the output is still off.
    ups.advance(19);
    EXPECT_EQ(ups.block('3').at(0), 0x10);
    ups.advance(1);
    EXPECT_EQ(ups.block('3').at(0), 0x50);
    EXPECT_EQ(outletState(ups, 1), 1);
}

TEST(XcpFrontEnd, TestsAndHornChangeTheirBlocks) {
    SimDriver ups;
    // Byte 17 of block '<' holds the horn setting, which sub-command 6 of 0x95 sets to 2.
    EXPECT_EQ(ups.block('<').at(17), 1);
    ups.ask(0x95, {6, 2, 0});
    EXPECT_EQ(ups.block('<').at(17), 2);

    ups.ask(0xB1, {10, 30});
    EXPECT_EQ(ups.block(';').at(0), 1);                  // in progress
    // A second battery test while one runs is acknowledged with result '3' (0x33).
    EXPECT_EQ(hex(ups.ask(0xB1, {10, 30})), "AB 09 04 81 33 B1 0A 1E BB");  // busy
    ups.advance(15);
    EXPECT_EQ(ups.block(';').at(0), 2);                  // passed

    ups.ask(0xB2, {1});
    // Byte 2 of block '?' tracks the system test: 1 while running, 2 after 10 s.
    EXPECT_EQ(ups.block('?').at(2), 1);
    ups.advance(10);
    EXPECT_EQ(ups.block('?').at(2), 2);

    ASSERT_EQ(ups.control("mains off"), "OK");
    ups.ask(0xB1, {10, 30});
    EXPECT_EQ(ups.block(';').at(0), 3) << "no battery test without mains";
    EXPECT_EQ(ups.block(';').at(20), 2) << "discharging";
}

TEST(XcpFrontEnd, AuthorizationCoversTheNextCommandOnly) {
    sim::SimulatorConfig config;
    config.authCode = "K7Q";
    SimDriver ups(config);
    const Bytes right = request(0xCF, {'K', '7', 'Q'});
    const Bytes wrong = request(0xCF, {'K', '7', 'X'});

    EXPECT_TRUE(ups.send(right).empty()) << "the authorization frame is not answered";
    EXPECT_EQ(hex(ups.ask(0x8B, {1})), "AB 09 03 81 31 8B 01 0B");
    // The authorization is spent by the command after it, so the next control command gets no
    // reply and is ignored.
    EXPECT_TRUE(ups.ask(0x89, {1}).empty()) << "used up by the command before";
    EXPECT_EQ(outletState(ups, 1), 2) << "an unauthorized command does nothing";
    // A wrong code authorizes nothing.
    ups.send(wrong);
    EXPECT_TRUE(ups.ask(0x89, {1}).empty());
    // Block requests need none; both frames in one write work too.
    EXPECT_FALSE(ups.ask('3').empty());
    Bytes both = right;
    const Bytes on = request(0x89, {1});
    both.insert(both.end(), on.begin(), on.end());
    // With the authorization and the command in one write, the command is accepted.
    EXPECT_EQ(hex(ups.send(both)), "AB 09 03 81 31 89 01 0D");
    // The code never reaches the log.
    EXPECT_EQ(ups.log().front(), "RX AB 04 CF ** ** ** **");
}

TEST(XcpFrontEnd, OperatorFaultsShapeTheReplies) {
    SimDriver ups;
    uint8_t id = 0;
    Bytes data;

    ASSERT_EQ(ups.control("busy 2"), "OK");
    // busy 2 makes the next two commands answer '3' without acting; the third is carried out.
    EXPECT_EQ(ups.ask(0x8B, {1}).at(4), '3');
    EXPECT_EQ(ups.ask(0x8B, {1}).at(4), '3');
    EXPECT_EQ(outletState(ups, 1), 1) << "a busy UPS does not act";
    EXPECT_EQ(ups.ask(0x8B, {1}).at(4), '1');

    ASSERT_EQ(ups.control("refuse 89"), "OK");
    ASSERT_EQ(ups.control("refuse 0x34"), "OK");
    ASSERT_EQ(ups.control("adjust 8b"), "OK");
    // Refused commands are acknowledged with '2', and a refused block request gets that
    // acknowledge instead of its data.
    EXPECT_EQ(hex(ups.ask(0x89, {1})), "AB 09 03 81 32 89 01 0C");
    EXPECT_EQ(hex(ups.ask('4')), "AB 09 02 81 32 34 63");
    // adjust 8b makes the acknowledge result '7'.
    EXPECT_EQ(ups.ask(0x8B, {2}).at(4), '7');
    EXPECT_EQ(outletState(ups, 2), 2) << "an adjusted command is carried out";

    ASSERT_EQ(ups.control("fault noanswer 1"), "OK");
    // Each fault with count 1 touches only the next reply: one reply is dropped, corrupted or
    // preceded by garbage, and the following one is normal.
    EXPECT_TRUE(ups.ask('3').empty());
    EXPECT_TRUE(readResponse(ups.ask('3'), id, data));

    ASSERT_EQ(ups.control("fault checksum 1"), "OK");
    EXPECT_FALSE(readResponse(ups.ask('1'), id, data));
    EXPECT_TRUE(readResponse(ups.ask('1'), id, data));

    ASSERT_EQ(ups.control("fault garbage 1"), "OK");
    Bytes reply = ups.ask('3');
    // Skipping to the first 0xAB strips the garbage, so the frame behind it still reads.
    const auto start = std::find(reply.begin(), reply.end(), 0xAB);
    ASSERT_NE(start, reply.begin()) << "garbage comes first";
    EXPECT_TRUE(readResponse(Bytes(start, reply.end()), id, data));
    EXPECT_TRUE(readResponse(ups.ask('3'), id, data));
}

TEST(XcpFrontEnd, SpeedChangeMovesTheLineAfterItsAcknowledge) {
    SimDriver ups;
    // 0x98 for port 1 with 00 4B asks for 19200, and the acknowledge still goes out at the old
    // speed.
    EXPECT_EQ(hex(ups.ask(0x98, {1, 1, 0x00, 0x4B})), "AB 09 06 81 31 98 01 01 00 4B AF");
    // The third argument of ask is the speed the request is sent at.
    EXPECT_TRUE(ups.ask('3', {}, 9600).empty());
    uint8_t id = 0;
    Bytes data;
    EXPECT_TRUE(readResponse(ups.ask('3', {}, 19200), id, data));
}

}  // namespace
}  // namespace simtest
