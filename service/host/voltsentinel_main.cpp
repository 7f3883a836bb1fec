// The monitoring service program.

#include <string>
#include <vector>

#include "service/host/service_host.h"

int main(int argc, char** argv) {
    // Hands arguments after the program name over; returns the exit code.
    return service::RunVoltsentinel(std::vector<std::string>(argv + 1, argv + argc));
}
