#pragma once
// The product file OEMModel.ini in the install root's Bin folder: the
// installer writes it, detection only reads it. Sections are named by the
// OEM code in decimal ("0" for the maker's own models); in each, "OEM" names
// the manufacturer and keys that are machine codes name models.
//
// Format: lines of at most 2047 characters (the rest of a longer line is
// ignored); "#" as the first non-blank character makes a comment; a section
// starts with "[name]" (blanks allowed around the name); a key line is
// "key = value". Section names and keys match exactly (not by prefix), the
// first matching section is the only one searched, and the value is the text
// after the first "=", without the blanks that follow it and without
// trailing carriage returns and line feeds.

#include <cstddef>
#include <istream>
#include <optional>
#include <string>

namespace comm {

constexpr const char* kProductFileName = "OEMModel.ini";
constexpr size_t kProductFileLineMax = 2047;

// <installRoot>/Bin/OEMModel.ini.
std::string ProductFilePath(const std::string& installRoot);

// The value of key in section, cut to size - 1 characters; nullopt when the
// file, the section or the key is missing, the value is empty or size is 0.
std::optional<std::string> ReadProductFileValue(const std::string& path, const std::string& section,
                                                const std::string& key, size_t size);
// The same over the text of a product file.
std::optional<std::string> ReadProductFileValueFrom(std::istream& in, const std::string& section,
                                                    const std::string& key, size_t size);
// The value, or fallback (cut to size - 1 characters) when nothing was found.
std::string ReadProductFileValueOr(const std::string& path, const std::string& section, const std::string& key,
                                   const std::string& fallback, size_t size);

}  // namespace comm
