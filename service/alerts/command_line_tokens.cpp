/*
 * Splits a configured command line into arguments in one pass, then replaces the value token
 * inside each argument on its own.
 */
#include "service/alerts/command_line_tokens.h"

#include "service/events/event_text.h"

namespace service {

std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
            current += '"';
            inArgument = true;
            ++i;
        } else if (c == '"') {
            // Example: the line say "a b" \"c splits into say, a b and "c. A lone pair of quotes
            // still gives an empty argument.
            quoted = !quoted;
            inArgument = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument) {
                arguments.push_back(current);
                current.clear();
                inArgument = false;
            }
        } else {
            current += c;
            inArgument = true;
        }
    }
    // Adds the last argument, which no blank follows.
    if (inArgument) {
        arguments.push_back(current);
    }
    return arguments;
}

void SubstituteValueTokenInArguments(uint32_t event, long value, std::vector<std::string>& arguments) {
    for (std::string& argument : arguments) {
        SubstituteValueToken(event, value, argument);
    }
}

}  // namespace service
