#include "console_smoke_helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "console/app/string_table.h"

namespace console_smoke {

void InstallConsoleStrings() {
    std::ifstream file(std::string(QV_SOURCE_DIR) + "/console/resources/strings.txt", std::ios::binary);
    ASSERT_TRUE(file) << "console/resources/strings.txt is missing";
    std::stringstream text;
    text << file.rdbuf();
    console::StringTable table;
    std::string error;
    ASSERT_TRUE(table.Parse(text.str(), &error)) << error;
    console::InstallStringTable(table);
}

}  // namespace console_smoke
