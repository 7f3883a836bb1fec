#pragma once
// Whole files as text, for the tests' checks.

#include <string>

namespace platform_test {

// The whole file as text, or "<missing>".
std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);

}  // namespace platform_test
