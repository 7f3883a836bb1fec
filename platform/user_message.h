#pragma once
// Messages to logged-in users' terminals, the way wall and write put them:
// the broadcast alerts reach users this way. Tests use the recorder.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/user_session.h"

namespace platform {

// Every logged-in user.
inline constexpr const char* kAllUsers = "*";

// A user name as the login records hold one (letters, digits, '.', '_',
// '-', a final '$'; not starting with '-'; up to 32 characters), or "*".
bool IsMessageRecipient(const std::string& recipient);

// The text as a terminal may safely show it: control characters and escape
// sequences removed (a message must not drive the user's terminal), line
// ends as carriage return and line feed.
std::string TerminalText(const std::string& text);

class UserMessenger {
public:
    virtual ~UserMessenger() = default;
    // Delivers the text to the recipient's terminals (a user name, or "*"
    // for everyone logged in). False, with the reason in *error, for a
    // recipient that is neither, or when no terminal took the message.
    virtual bool Deliver(const std::string& recipient, const std::string& text, std::string* error = nullptr) = 0;
};

// Writes to the terminals of the user sessions in the login records. A
// terminal that does not take the message at once (output stopped, full)
// is passed over: a stuck terminal never holds up the others.
class TerminalMessenger : public UserMessenger {
public:
    // from names the sender in the banner; devFolder holds the terminals the
    // records name.
    TerminalMessenger(std::string from, std::string utmpPath = DefaultUtmpPath(), std::string devFolder = "/dev");
    bool Deliver(const std::string& recipient, const std::string& text, std::string* error = nullptr) override;

    // The bytes one terminal receives for a text.
    std::string Banner(const std::string& text) const;

private:
    std::string from_;
    std::string utmpPath_;
    std::string devFolder_;
};

// Keeps what it was asked to deliver, in order.
class RecordingMessenger : public UserMessenger {
public:
    bool Deliver(const std::string& recipient, const std::string& text, std::string* error = nullptr) override;

    std::vector<std::pair<std::string, std::string>> deliveries;
    // Called before each delivery is recorded (tests act between deliveries).
    std::function<void()> beforeEach;
};

}  // namespace platform
