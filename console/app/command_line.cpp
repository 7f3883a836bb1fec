/*
 * Turns the console's arguments into a CommandLine, resolves a named host to a dotted IPv4
 * address, and overwrites access-code text in strings and in the process's own argument strings.
 * ParseCommandLine only records where the code should come from; the other functions act on
 * buffers the caller owns.
 */
#include "console/app/command_line.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace console {

namespace {

bool BeginsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine parsed;
    std::string host;
    bool quiet = false;
    CommandLine::AccessCode code = CommandLine::AccessCode::None;
    for (const std::string& arg : args) {
        // A leading '/' or '-' marks a switch and is stripped, while a plain word keeps its first
        // character, so "-VS" and "vsx" both set the virtual-screen flag below.
        const bool isSwitch = !arg.empty() && (arg[0] == '/' || arg[0] == '-');
        const std::string text = isSwitch ? arg.substr(1) : arg;
        // Kept outside the else chain: "nologo" matches none of the tests below and is a switch,
        // so it never becomes the host.
        if (isSwitch && text == "nologo") parsed.noLogo = true;
        if (isSwitch && BeginsWith(text, "A=")) {
            code = text == "A=-" ? CommandLine::AccessCode::FromStdin : CommandLine::AccessCode::OnCommandLine;
        } else if ((isSwitch && BeginsWith(text, "VS")) || BeginsWith(text, "vs")) {
            parsed.virtualScreen = true;
        } else if ((isSwitch && BeginsWith(text, "Q")) || BeginsWith(text, "q")) {
            quiet = true;
        } else if (!isSwitch) {
            host = text;
        }
    }
    if (!host.empty()) {
        parsed.host = host;
        parsed.quiet = quiet;
        parsed.accessCode = code;
    } else if (code == CommandLine::AccessCode::OnCommandLine) {
        // Still reported: the code was exposed even though it is not used.
        parsed.accessCode = code;
    }
    return parsed;
}

bool ResolveHost(std::string& host, std::string* error) {
    std::string lower = host;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!std::any_of(lower.begin(), lower.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(lower.c_str(), nullptr, &hints, &found);
    if (result != 0 || found == nullptr) {
        if (error) *error = result != 0 ? ::gai_strerror(result) : "no address";
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    // AF_INET in the hints makes ai_addr a sockaddr_in; only the first result is used, and the
    // list is freed before host is replaced.
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    host = text;
    return true;
}

void WipeText(std::string& text) {
    // The volatile pointer keeps the stores from being dropped as dead writes before clear()
    // releases the characters.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = '\0';
    text.clear();
}

void WipeArgument(char* argument) {
    if (argument == nullptr) return;
    // Keeps "/A=" readable so that ps shows what was given, not its value.
    char* value = std::strchr(argument, '=');
    // Without '=' the whole argument is starred; "/A=" with a value keeps "/A=" and gets one '*'
    // per character of the value.
    volatile char* p = value != nullptr ? value + 1 : argument;
    for (; *p != '\0'; ++p) *p = '*';
}

}  // namespace console
