#pragma once
// The console's command line: a controller host as a plain word; switches
// after "/" or "-": "VS" (clamp the window to all screens), "Q" (take a
// host from a second start without asking), "nologo" (no splash) and "A="
// for the access code.
//
// The access code itself is never taken from the command line, where every
// user of the machine can read it: "A=-" reads it from standard input, and
// the variable QV_ACCESS_CODE is read too. A code given on the command line
// is ignored and reported.

#include <string>
#include <vector>

namespace console {

struct CommandLine {
    enum class AccessCode { None, FromStdin, OnCommandLine };

    std::string host;
    bool quiet = false;
    bool virtualScreen = false;
    bool noLogo = false;
    AccessCode accessCode = AccessCode::None;
};

// args without the program's name. Each parameter is judged in turn, the
// "begins with" tests case-sensitive: a switch beginning with "A=" gives the
// access code; a switch beginning with "VS", or any parameter beginning
// with "vs", the virtual-screen flag; a switch beginning with "Q", or any
// parameter beginning with "q", the quiet flag; any other plain word the
// host (the last one wins). The quiet flag and the access code count only
// when a host was given.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// A host with any letter is looked up (in lower case) and replaced by the
// dotted form of its first IPv4 address; a host without letters and an
// empty one stay as they are. False with the reason when the lookup fails.
bool ResolveHost(std::string& host, std::string* error);

// Overwrites the text's characters before it is released: buffers that held
// an access code are wiped.
void WipeText(std::string& text);

// Overwrites the characters of a command-line argument that carries a
// secret, so that /proc no longer shows it.
void WipeArgument(char* argument);

}  // namespace console
