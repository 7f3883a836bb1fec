#pragma once
// The version information of a program file. The console's own program
// carries it as a section ".qv_version" of its ELF file: NUL-separated key
// and value texts ("ProductVersion", "FileVersion", "ProductName", ...),
// from the CMake project version. Keys are matched without regard to case.

#include <map>
#include <string>

namespace console {

class CVersionInfo {
public:
    // False, leaving the reader empty, when the file cannot be read, is not
    // an ELF file or has no version section.
    bool Load(const std::string& path);
    void Reset();

    // Empty when the key is not there.
    std::string GetStringValue(const std::string& key) const;
    std::string GetProductVersion() const { return GetStringValue("ProductVersion"); }
    std::string GetFileVersion() const { return GetStringValue("FileVersion"); }
    std::string GetProductName() const { return GetStringValue("Productname"); }
    std::string GetCompanyName() const { return GetStringValue("CompanyName"); }
    std::string GetFileDescription() const { return GetStringValue("FileDescription"); }
    std::string GetLegalCopyright() const { return GetStringValue("LegalCopyright"); }
    std::string GetInternalName() const { return GetStringValue("InternalName"); }
    std::string GetOriginalFilename() const { return GetStringValue("OriginalFilename"); }
    std::string GetComments() const { return GetStringValue("Comments"); }
    uint16_t language() const { return language_; }
    uint16_t codePage() const { return codePage_; }

private:
    uint16_t language_ = 0;
    uint16_t codePage_ = 1252;
    std::map<std::string, std::string> values_;  // keys in lower case
};

// The section's name and the version this build was made with.
constexpr const char* kVersionSection = ".qv_version";
std::string ConsoleVersion();
// The splash's text: the first five characters of the running program's
// product version with a blank on each side.
std::string SplashVersionText(const std::string& productVersion);

}  // namespace console
