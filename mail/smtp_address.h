#pragma once
// One mail address of a message: display name and address, either may be
// empty. Part of the exported interface (TL_ParseRecipientList).

#include <string>

struct CSmtpAddress {
    std::string name;
    std::string address;
};
