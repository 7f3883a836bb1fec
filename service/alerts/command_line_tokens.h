#pragma once
// A configured command line as an argument vector. The line is split once,
// before any token is replaced, so that a value put in for a token can
// never add an argument or reach a shell: it stays inside the argument the
// token stood in.

#include <cstdint>
#include <string>
#include <vector>

namespace service {

// Splits at blanks and tabs; double quotes group blanks into an argument
// and are removed; \" stands for a quote character. Other backslashes are
// kept as they are. An unclosed quote runs to the end of the line.
std::vector<std::string> SplitCommandLine(const std::string& line);

// "$MINUTES" for event 0 and "$ANOMALIES" for event 19, in every argument.
void SubstituteValueTokenInArguments(uint32_t event, long value, std::vector<std::string>& arguments);

}  // namespace service
