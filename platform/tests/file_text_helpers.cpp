/*
 * Reads and writes whole files in binary mode so tests compare exact bytes; a file that cannot be
 * opened reads back as "<missing>".
 */
#include <fstream>
#include <sstream>

#include "file_text.h"

namespace platform_test {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace platform_test
