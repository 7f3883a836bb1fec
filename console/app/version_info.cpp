/*
 * Reads the version texts stored in a named section of a 64-bit ELF file. ReadSection finds the
 * section through the section header table and its name table. Load then splits the bytes at each
 * NUL into alternating keys and values. Keys are lowercased both when stored and when looked up,
 * so GetStringValue ignores case.
 */
#include "console/app/version_info.h"

#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <vector>

#include "console/app/version.h"

namespace console {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Reads count bytes at offset; false past the end.
bool ReadAt(std::ifstream& file, uint64_t offset, void* out, size_t count) {
    // Clears the eof or fail state left by an earlier short read; otherwise the seek and the read
    // would do nothing.
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    return static_cast<size_t>(file.gcount()) == count;
}

// The bytes of the named section; false when there is none.
bool ReadSection(const std::string& path, const char* name, std::vector<char>& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    Elf64_Ehdr header{};
    if (!ReadAt(file, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shstrndx >= header.e_shnum) {
        return false;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!ReadAt(file, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return false;
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    // Caps both the name table and the section at 1 MiB before anything is allocated for them.
    constexpr uint64_t kLimit = 1 << 20;
    if (names.sh_size > kLimit) return false;
    // The extra NUL ends the last name, so strcmp cannot run past the buffer.
    std::vector<char> nameBytes(names.sh_size + 1, '\0');
    if (!ReadAt(file, names.sh_offset, nameBytes.data(), names.sh_size)) return false;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_name >= names.sh_size || std::strcmp(&nameBytes[section.sh_name], name) != 0) continue;
        // The first section with the name decides. An SHT_NOBITS section has no bytes in the file,
        // so it fails.
        if (section.sh_type == SHT_NOBITS || section.sh_size > kLimit) return false;
        out.assign(section.sh_size, '\0');
        return ReadAt(file, section.sh_offset, out.data(), out.size());
    }
    return false;
}

}  // namespace

bool CVersionInfo::Load(const std::string& path) {
    Reset();
    std::vector<char> bytes;
    if (!ReadSection(path, kVersionSection, bytes)) return false;
    std::vector<std::string> texts;
    std::string current;
    for (char c : bytes) {
        if (c == '\0') {
            texts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // Keys and values alternate: "Key\0Value\0" gives the key "key" with "Value". An unpaired last
    // text and bytes after the last NUL are dropped, and a repeated key keeps its later value.
    for (size_t i = 0; i + 1 < texts.size(); i += 2) {
        if (!texts[i].empty()) values_[Lower(texts[i])] = texts[i + 1];
    }
    if (values_.empty()) return false;
    return true;
}

void CVersionInfo::Reset() {
    language_ = 0;
    codePage_ = 1252;
    values_.clear();
}

std::string CVersionInfo::GetStringValue(const std::string& key) const {
    const auto it = values_.find(Lower(key));
    return it == values_.end() ? std::string() : it->second;
}

std::string ConsoleVersion() { return QV_CONSOLE_VERSION; }

std::string SplashVersionText(const std::string& productVersion) {
    return " " + productVersion.substr(0, 5) + " ";
}

}  // namespace console
