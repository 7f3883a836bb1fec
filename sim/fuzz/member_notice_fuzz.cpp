// Arbitrary datagrams from the service at the simulated member. The input is
// copied into a buffer of its own size, so a read past the datagram's end is
// caught.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/member.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::MemberConfig config;
    config.address = "127.0.0.2";
    size_t lines = 0;
    sim::Member member(config, [&lines](const std::string&) { ++lines; });
    const std::vector<uint8_t> datagram(data, data + size);
    for (const auto& answer : member.handle(datagram.data(), datagram.size())) {
        if (answer.size() != sim::kNormalDatagramBytes) {
            __builtin_trap();
        }
    }
    if (lines != 1) {
        __builtin_trap();  // every datagram leaves exactly one log line
    }
    return 0;
}
