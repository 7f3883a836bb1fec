// VoltsentinelBroadcastList: started by the service, which waits for the
// list file to appear; takes no arguments.

#include <cstdio>

#include "companions/companion_program.h"
#include "companions/user_list_builder.h"

int main() {
    constexpr const char* kName = "VoltsentinelBroadcastList";
    const std::string root = companions::ProgramInstallRoot(kName);
    if (root.empty()) return 1;
    companions::SystemAccountSource accounts;
    std::string message;
    const int code = companions::BuildUserList(root, accounts, &message);
    if (!message.empty()) std::fprintf(code == 0 ? stdout : stderr, "%s: %s\n", kName, message.c_str());
    return code;
}
