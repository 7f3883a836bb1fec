#include "console_smoke_helpers.h"

#include <gtest/gtest.h>

#include "console/app/string_table.h"

namespace console_smoke {

void InstallConsoleStrings() {
    std::string error;
    ASSERT_TRUE(console::InstallStringTableFile(std::string(QV_SOURCE_DIR) + "/console/resources/strings.txt", &error))
        << error;
}

}  // namespace console_smoke
