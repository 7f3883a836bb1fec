/*
 * Parses a line-based catalogue of manufacturers and models, then narrows it to what an
 * auto-detected UPS could be. ParseCatalogue gives each manufacturer a contiguous range [first,
 * last] of indices into the models vector. ApplyDetectedFilter sets filtered and hidden flags from
 * the detected names, connection type, protocol and machine code. ListedManufacturers, ModelsOf
 * and ShowAllManufacturers read those flags or relax them for display. ApplyDetectedFilter resets
 * filtered but never hidden, so hidden marks stay until ShowAllManufacturers clears them.
 */
#include "console/dialogs/model_catalogue.h"

#include <cctype>
#include <optional>

namespace console {

namespace {

using Limits = CatalogueLimits;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Trailing blanks, tabs, CR and LF all go, so CRLF lines parse like LF lines.
std::string_view TrimEnd(std::string_view line) {
    while (!line.empty() && (IsBlank(line.back()) || line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

std::string Cut(std::string_view text, size_t most) { return std::string(text.substr(0, most)); }

// A model line, or none when it is malformed.
std::optional<CatalogueModel> ParseModel(std::string_view line) {
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsBlank(line[2])) return std::nullopt;
    CatalogueModel model;
    model.upsClass = 10 * (line[0] - '0') + (line[1] - '0');
    size_t at = 2;
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at < line.size() && line[at] == '@') {
        // The mark takes four characters counted from '@'; a line with fewer left is rejected, and
        // a line that has the mark sets legacy.
        if (line.size() - at < 4) return std::nullopt;
        model.legacy = true;
        at += 4;
        // A description right after the mark does not start with its blanks.
        if (at < line.size() && line[at] != '$') {
            while (at < line.size() && IsBlank(line[at])) ++at;
        }
    }
    // A group without its closing '$' rejects the whole line. Non-digits inside a group are
    // dropped, and digits past kGroupDigits are ignored. After kGroups groups, a further '$'
    // starts the description.
    for (size_t group = 0; group < Limits::kGroups && at < line.size() && line[at] == '$'; ++group) {
        const size_t end = line.find('$', at + 1);
        if (end == std::string_view::npos) return std::nullopt;
        for (size_t i = at + 1; i < end && model.groups[group].size() < Limits::kGroupDigits; ++i) {
            if (IsDigit(line[i])) model.groups[group].push_back(line[i]);
        }
        at = end + 1;
        while (at < line.size() && IsBlank(line[at])) ++at;
    }
    // A line with no description after the groups is malformed.
    if (at >= line.size()) return std::nullopt;
    model.description = Cut(line.substr(at), Limits::kDescription);
    return model;
}

std::string Lower(const std::string& text, size_t most) {
    std::string lower = text.substr(0, most);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    return Lower(a, std::string::npos) == Lower(b, std::string::npos);
}

// The first pass respects the detection filter, the hidden mark and the connection's class rule;
// the fallback applies only the class rule.
bool ShownFirst(const ModelCatalogue& catalogue, int index, int connectionType) {
    const CatalogueModel& model = catalogue.models[static_cast<size_t>(index)];
    return !model.filtered && !model.hidden && !IsClassHiddenForConnection(model.upsClass, connectionType);
}

bool ShownInFallback(const ModelCatalogue& catalogue, int index, int connectionType) {
    return !IsClassHiddenForConnection(catalogue.models[static_cast<size_t>(index)].upsClass, connectionType);
}

// Only the first kCodeGroups groups are compared, and an empty group reads as 0.
bool ListsCode(const CatalogueModel& model, uint32_t code) {
    for (size_t g = 0; g < Limits::kCodeGroups; ++g) {
        // Eight digits at most: the value fits.
        uint64_t value = 0;
        for (char c : model.groups[g]) value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value == code) return true;
    }
    return false;
}

}  // namespace

// Reading stops at kModels models, at the first malformed model line, or at a manufacturer header
// beyond kManufacturers. Empty lines and lines starting with ';' are skipped. Models listed before
// the first '#' header get manufacturer -1.
ModelCatalogue ParseCatalogue(std::string_view text) {
    ModelCatalogue catalogue;
    while (!text.empty() && catalogue.models.size() < Limits::kModels) {
        // A line as its reader takes it: up to its end or 79 characters.
        const size_t end = text.find('\n');
        // The length includes the newline, so removing it consumes the newline too: "abc\ndef"
        // takes 4 characters. A line longer than kLine is cut, and its remainder is read as the
        // next line.
        const size_t length = std::min(end == std::string_view::npos ? text.size() : end + 1, Limits::kLine);
        const std::string_view line = TrimEnd(text.substr(0, length));
        text.remove_prefix(length);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '#') {
            if (catalogue.manufacturers.size() >= Limits::kManufacturers) break;
            if (!catalogue.manufacturers.empty()) {
                // The previous range closes at the last model read. A manufacturer with no models
                // gets last = first - 1, for example first 4 and last 3, which is an empty range.
                catalogue.manufacturers.back().last = static_cast<int>(catalogue.models.size()) - 1;
            }
            CatalogueManufacturer maker;
            maker.name = Cut(line.substr(1), Limits::kName);
            maker.first = static_cast<int>(catalogue.models.size());
            catalogue.manufacturers.push_back(std::move(maker));
            continue;
        }
        std::optional<CatalogueModel> model = ParseModel(line);
        if (!model) break;
        model->manufacturer = static_cast<int>(catalogue.manufacturers.size()) - 1;
        catalogue.models.push_back(std::move(*model));
    }
    if (!catalogue.manufacturers.empty()) {
        catalogue.manufacturers.back().last = static_cast<int>(catalogue.models.size()) - 1;
    }
    return catalogue;
}

// Both names are lowercased and cut to 64 characters. The result is true for an exact match, or
// when any blank-separated word of the detected name is a substring of the entry. Words are tried
// in order until the rest is empty or starts with a non-alphanumeric character. Entry "Smart UPS
// 1500" with detected "Back UPS": "back" is not found, "ups" is, so true.
bool NameMatches(const std::string& entry, const std::string& detected) {
    constexpr size_t kText = 64;
    const std::string name = Lower(entry, kText);
    std::string rest = Lower(detected, kText);
    if (name == rest) return true;
    for (;;) {
        const size_t blank = rest.find(' ');
        const std::string word = rest.substr(0, blank);
        rest = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
        if (name.find(word) != std::string::npos) return true;
        if (rest.empty() || !std::isalnum(static_cast<unsigned char>(rest[0]))) return false;
    }
}

bool IsUnknownModel(const std::string& model) {
    return EqualsIgnoringCase(model, "UNKNOWN MODEL DESCRIPTION") || EqualsIgnoringCase(model, "UNKNOWN UPS MODEL");
}

bool IsUnknownManufacturer(const std::string& manufacturer) {
    return EqualsIgnoringCase(manufacturer, "UNKNOWN MANUFACTURER");
}

bool IsClassHiddenForConnection(int upsClass, int connectionType) {
    if (connectionType == 1) return (upsClass >= 10 && upsClass <= 17) || upsClass == 99;
    if (connectionType == 2) return upsClass == 8 || upsClass == 9;
    return false;
}

// Each name filter is dropped when it would exclude every entry, so a detected name that matches
// nothing leaves everything listed. The class and machine-code checks come afterwards and are
// never undone. A wrong class sets both hidden and filtered, while a code mismatch sets only
// hidden.
void ApplyDetectedFilter(ModelCatalogue& catalogue, const DetectedUps& detected) {
    for (CatalogueManufacturer& maker : catalogue.manufacturers) maker.filtered = false;
    for (CatalogueModel& model : catalogue.models) model.filtered = false;
    if (!IsUnknownManufacturer(detected.manufacturer)) {
        bool any = false;
        for (CatalogueManufacturer& maker : catalogue.manufacturers) {
            maker.filtered = !NameMatches(maker.name, detected.manufacturer);
            any = any || !maker.filtered;
        }
        // No name fits: the name filter goes.
        if (!any) {
            for (CatalogueManufacturer& maker : catalogue.manufacturers) maker.filtered = false;
        }
    }
    if (!IsUnknownModel(detected.model)) {
        bool any = false;
        for (CatalogueModel& model : catalogue.models) {
            model.filtered = !NameMatches(model.description, detected.model);
            any = any || !model.filtered;
        }
        if (!any) {
            for (CatalogueModel& model : catalogue.models) model.filtered = false;
        }
    }
    for (CatalogueModel& model : catalogue.models) {
        bool wrongClass = false;
        if (detected.connectionType == 1) wrongClass = model.upsClass >= 10;
        if (detected.connectionType == 2 && detected.protocol == 2) wrongClass = model.upsClass != 0;
        if (detected.connectionType == 2 && detected.protocol == 1) wrongClass = model.upsClass != 5;
        if (wrongClass) model.hidden = model.filtered = true;
        // A machine code of 0 means none was detected, so no model is hidden by code.
        if (detected.machineCode > 0 && !ListsCode(model, detected.machineCode)) model.hidden = true;
    }
}

std::vector<int> ListedManufacturers(const ModelCatalogue& catalogue) {
    std::vector<int> listed;
    for (size_t i = 0; i < catalogue.manufacturers.size(); ++i) {
        if (!catalogue.manufacturers[i].filtered) listed.push_back(static_cast<int>(i));
    }
    return listed;
}

// An index out of range gives an empty list. If the filtered pass finds nothing, the class-only
// pass runs, so a listed manufacturer shows no models only when the class rule hides all of them.
std::vector<int> ModelsOf(const ModelCatalogue& catalogue, int manufacturer, int connectionType) {
    std::vector<int> models;
    if (manufacturer < 0 || static_cast<size_t>(manufacturer) >= catalogue.manufacturers.size()) return models;
    const CatalogueManufacturer& maker = catalogue.manufacturers[static_cast<size_t>(manufacturer)];
    for (auto shown : {ShownFirst, ShownInFallback}) {
        for (int i = maker.first; i <= maker.last; ++i) {
            if (shown(catalogue, i, connectionType)) models.push_back(i);
        }
        if (!models.empty()) break;
    }
    return models;
}

// filtered is cleared on models but not on manufacturers, and every model allowed by the class
// rule is unhidden. A manufacturer is listed only when it has at least one such model.
std::vector<int> ShowAllManufacturers(ModelCatalogue& catalogue, int connectionType) {
    std::vector<int> listed;
    for (CatalogueModel& model : catalogue.models) model.filtered = false;
    for (size_t m = 0; m < catalogue.manufacturers.size(); ++m) {
        const CatalogueManufacturer& maker = catalogue.manufacturers[m];
        bool added = false;
        for (int i = maker.first; i <= maker.last; ++i) {
            CatalogueModel& model = catalogue.models[static_cast<size_t>(i)];
            if (IsClassHiddenForConnection(model.upsClass, connectionType)) continue;
            model.hidden = false;
            added = true;
        }
        if (added) listed.push_back(static_cast<int>(m));
    }
    return listed;
}

// A non-positive machine code becomes 0, which later turns off the code check.
DetectedUps DetectedFrom(const core::NIDIAutoDetectedUPSType& record) {
    DetectedUps detected;
    detected.connectionType = record.ConnectionType;
    detected.protocol = record.Protocol;
    detected.model = record.UPSModelDescription.str();
    detected.manufacturer = record.UPSManufacturerName.str();
    detected.machineCode = record.XCPMachineCode > 0 ? static_cast<uint32_t>(record.XCPMachineCode) : 0;
    return detected;
}

}  // namespace console
