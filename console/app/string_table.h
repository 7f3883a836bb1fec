#pragma once
// The console's string table: one UTF-8 text per numeric id, compiled into
// the program as a resource ("id|text" lines, \n and \t escaped, # starts a
// comment). Every id the code uses is listed once (string_uses.cpp) with the
// conversions its caller passes; the table is checked against that list when
// it loads, so a missing text or a format that does not fit its caller is an
// error at start, never a crash later. Formats are expanded by our own
// formatter from typed arguments, never by printf.

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// One use of a string: its id and the conversions of its text, in order
// ("" for a text shown as it stands, "sd" for a text and then a number).
struct StringUse {
    unsigned id;
    const char* conversions;
};
// Every use in the console (string_uses.cpp).
const StringUse* ConsoleStringUses();
size_t ConsoleStringUseCount();

// An argument of Format: a text or a number.
struct FormatArg {
    FormatArg(const char* value) : isText(true), text(value != nullptr ? value : "") {}
    FormatArg(std::string value) : isText(true), text(std::move(value)) {}
    FormatArg(int value) : number(value) {}
    FormatArg(long value) : number(value) {}
    FormatArg(long long value) : number(value) {}
    FormatArg(unsigned value) : number(value) {}
    FormatArg(unsigned long value) : number(static_cast<long long>(value)) {}

    bool isText = false;
    std::string text;
    long long number = 0;
};

class StringTable {
public:
    // Parses the table; false with the reason (line number included) for a
    // malformed line or an id given twice.
    bool Parse(std::string_view utf8, std::string* error);
    // Every problem of the table against the uses: missing or empty texts,
    // conversions that differ from the caller's. Empty when it fits.
    std::vector<std::string> Check(const StringUse* uses, size_t count) const;

    // The text, or null when the id has none.
    const std::string* Find(unsigned id) const;
    // The text; ExceptionGui when the id is missing or its text is empty.
    std::string Load(unsigned id) const;
    // The number at the start of the text (leading blanks skipped); 0 when
    // the id is missing or the text does not start with a number.
    int IntFrom(unsigned id) const;
    // The text with its conversions filled from args; ExceptionGui when the
    // text is missing or the arguments do not fit its conversions.
    std::string Format(unsigned id, std::initializer_list<FormatArg> args) const;

    // The conversion letters of a format ("i" counts as "d"; "%%" is none);
    // false in ok for a conversion the formatter does not know.
    static std::string Conversions(std::string_view format, bool* ok);
    static std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args, bool* ok);

    size_t size() const { return texts_.size(); }

private:
    std::map<unsigned, std::string> texts_;
};

// The program's table, installed once at start-up after its check; until
// then every load fails with ExceptionGui.
void InstallStringTable(const StringTable& table);
const StringTable& Strings();
std::string LoadResString(unsigned id);
int IntFromResource(unsigned id);
std::string FormatResString(unsigned id, std::initializer_list<FormatArg> args);
// Reads a table file, checks it against every use and installs it (tools
// and tests that run without the compiled-in resource); false with the
// first problem.
bool InstallStringTableFile(const std::string& path, std::string* error);

}  // namespace console
