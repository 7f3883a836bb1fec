// membersim as a program: it refuses to send anywhere but loopback and the
// 10.99.x.x addresses of the network namespaces tests make. Every wait is
// bounded.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/process.h"

namespace simtest {
namespace {

const std::string kProgram = QV_BUILD_DIR "/Bin/membersim";

TEST(Membersim, RefusesAddressesBeyondLoopbackAndTheTestNamespaces) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--address", "192.168.1.5"},
        {"--address", "10.98.0.2"},
        {"--address", "10.100.0.2"},
        {"--address", "127.0.0.2", "--service", "10.1.99.1"},
        {"--address", "127.0.0.2", "--service", "8.8.8.8"},
        {"--address", "10.99.1.2", "--service", "192.168.0.1"},
    };
    for (std::vector<std::string> args : cases) {
        std::string shown;
        for (const std::string& arg : args) shown += " " + arg;
        args.insert(args.begin(), kProgram);
        const int status = platform::runProgram(args, 5000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << shown << ": status " << status;
    }
}

}  // namespace
}  // namespace simtest
