#pragma once
// The window-rules file Config/Voltsentinel.ttl: which windows the local
// shutdown must leave open. Read once at start-up; the service does not start
// without it.

#include <string>
#include <vector>

#include "platform/clock.h"

namespace service {

struct WindowRule {
    char kind;  // 'C'/'c' class name, 'T'/'t' title; lower case compares lowered names
    char sign;  // '+' equal (case ignored), '-' contains
    std::string text;
};

constexpr size_t kMaxWindowRules = 49;
constexpr size_t kWindowRuleTextPool = 1024;

// False when the file cannot be read, holds more than 49 rules, or more than
// 1024 bytes of rule text (each text counted with its terminator).
bool ReadWindowRules(const std::string& path, std::vector<WindowRule>& rules);

}  // namespace service
