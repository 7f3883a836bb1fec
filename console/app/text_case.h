// Case folding for names and addresses the console compares (host names,
// e-mail addresses): ASCII only, as the service and the network keep them.
#pragma once

#include <cctype>
#include <string>

namespace console {

inline std::string LowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace console
