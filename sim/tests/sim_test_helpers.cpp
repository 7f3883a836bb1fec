/*
 * Builds XCP request frames, converts bytes to and from hex text, and reads multi-frame responses
 * with code of its own. SimDriver wraps a Simulator together with a SimTime that only advance()
 * moves, and passes that time into every receive, control and tick call.
 */
#include "sim_test_helpers.h"

#include <cstdio>
#include <sstream>

namespace simtest {

Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream stream(text);
    std::string word;
    while (stream >> word) {
        // std::stoul throws on a word that is not hex, and values above 0xFF are cut to their low
        // byte.
        out.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return out;
}

std::string hex(const Bytes& bytes) {
    std::string out;
    char buffer[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The 4-byte buffer holds " XX" plus its terminator; only the first byte goes without the
        // leading space.
        std::snprintf(buffer, sizeof buffer, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += buffer;
    }
    return out;
}

Bytes request(uint8_t command, const Bytes& parameters) {
    // The count byte is the parameter count plus one, so it covers the command byte too.
    Bytes frame{0xAB, static_cast<uint8_t>(parameters.size() + 1), command};
    frame.insert(frame.end(), parameters.begin(), parameters.end());
    unsigned sum = 0;
    for (uint8_t b : frame) {
        sum += b;
    }
    // The last byte makes all frame bytes sum to 0 mod 256: for AB 01 31 the sum is 0xDD and the
    // byte is 0x23.
    frame.push_back(static_cast<uint8_t>(-sum));
    return frame;
}

::testing::AssertionResult readResponse(const Bytes& bytes, uint8_t& blockId, Bytes& data,
                                        size_t* frames) {
    data.clear();
    size_t pos = 0;
    for (unsigned index = 1;; ++index) {
        // A frame is AB, block id, length, sequence, length data bytes and a checksum, so length +
        // 5 bytes. pos never passes the size, so the subtraction cannot wrap.
        if (bytes.size() - pos < 5) {
            return ::testing::AssertionFailure() << "frame " << index << " is short: " << hex(bytes);
        }
        if (bytes[pos] != 0xAB) {
            return ::testing::AssertionFailure() << "frame " << index << " does not start with AB";
        }
        if (index == 1) {
            blockId = bytes[pos + 1];
        } else if (bytes[pos + 1] != blockId) {
            return ::testing::AssertionFailure() << "frame " << index << " changes the block id";
        }
        const size_t length = bytes[pos + 2];
        if (length == 0 || bytes.size() - pos < length + 5) {
            return ::testing::AssertionFailure() << "frame " << index << " has a bad length";
        }
        const uint8_t sequence = bytes[pos + 3];
        // The low seven bits number the frames from 1, and bit 7 marks the last frame.
        if ((sequence & 0x7F) != index) {
            return ::testing::AssertionFailure() << "frame " << index << " has sequence " << int(sequence);
        }
        unsigned sum = 0;
        for (size_t i = 0; i < length + 5; ++i) {
            sum += bytes[pos + i];
        }
        if ((sum & 0xFF) != 0) {
            return ::testing::AssertionFailure() << "frame " << index << " has a bad checksum";
        }
        data.insert(data.end(), bytes.begin() + static_cast<long>(pos + 4),
                    bytes.begin() + static_cast<long>(pos + 4 + length));
        pos += length + 5;
        if (sequence & 0x80) {
            if (frames != nullptr) {
                *frames = index;
            }
            if (pos != bytes.size()) {
                return ::testing::AssertionFailure() << "bytes after the last frame";
            }
            return ::testing::AssertionSuccess();
        }
    }
}

// keepLogLines is forced on so that log() always has lines to return.
SimDriver::SimDriver(sim::SimulatorConfig config)
    : simulator([&config]() {
          config.keepLogLines = true;
          return config;
      }()) {}

Bytes SimDriver::send(const Bytes& bytes, uint32_t speed) {
    return simulator.receive(bytes, speed, now);
}

Bytes SimDriver::ask(uint8_t command, const Bytes& parameters, uint32_t speed) {
    return send(request(command, parameters), speed);
}

Bytes SimDriver::block(uint8_t command, const Bytes& parameters) {
    uint8_t id = 0;
    Bytes data;
    EXPECT_TRUE(readResponse(ask(command, parameters), id, data));
    // The block id is the command less 0x30; for example '3' gives block 3.
    EXPECT_EQ(id, command - 0x30);
    return data;
}

std::string SimDriver::control(const std::string& line) { return simulator.control(line, now); }

Bytes SimDriver::advance(double seconds) {
    now.seconds += seconds;
    // realMs follows seconds, cut to whole milliseconds.
    now.realMs += static_cast<int64_t>(seconds * 1000);
    return simulator.tick(now);
}

}  // namespace simtest
