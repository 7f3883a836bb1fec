#pragma once
// What the console's tests against the service share.

namespace console_smoke {

// Installs the console's string table from its source file; fails the test
// when it does not load.
void InstallConsoleStrings();

}  // namespace console_smoke
