/*
 * Builds codec test datagrams from hand-typed hex. hexBytes turns blank-separated two-digit words
 * into bytes, datagramOf writes each patch over a zeroed buffer, and differences lists where two
 * buffers disagree for a failure message.
 */
#include "nidi_test_helpers.h"

#include <sstream>
#include <stdexcept>

namespace protocol_test {

std::vector<uint8_t> hexBytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    std::istringstream in(hex);
    std::string word;
    while (in >> word) {
        // A word of any other length, such as "F" or "FE00", is rejected rather than padded or
        // split.
        if (word.size() != 2) throw std::invalid_argument("bad hex byte: " + word);
        bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

std::vector<uint8_t> datagramOf(size_t size, std::initializer_list<Patch> patches) {
    std::vector<uint8_t> datagram(size, 0);
    for (const Patch& patch : patches) {
        std::vector<uint8_t> bytes = hexBytes(patch.hex);
        // A patch must end inside the datagram: 3 bytes at offset 8 of a 10-byte datagram throws.
        // Where patches overlap, later ones overwrite earlier ones.
        if (patch.at + bytes.size() > size) throw std::out_of_range("patch beyond the datagram");
        std::copy(bytes.begin(), bytes.end(), datagram.begin() + static_cast<std::ptrdiff_t>(patch.at));
    }
    return datagram;
}

std::string differences(const uint8_t* a, const uint8_t* b, size_t size) {
    std::ostringstream out;
    int shown = 0;
    // Stops after the tenth mismatch, so a wholly different buffer still yields a short message.
    for (size_t i = 0; i < size && shown < 10; ++i) {
        if (a[i] != b[i]) {
            out << " [" << i << "] " << int(a[i]) << "!=" << int(b[i]);
            ++shown;
        }
    }
    return out.str();
}

}  // namespace protocol_test
