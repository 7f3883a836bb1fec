#pragma once
// The console's catalogue of UPS models (Config/upslist.ups, written by the
// installer): its reading from text, and the choice it offers after a
// detection. Lines are read as at most 79 characters; ";" starts a comment,
// "#" a manufacturer, and a model line is two digits (its UPS class),
// blanks, an optional legacy mark ("@" and three characters), up to ten
// "$digits$" code groups and a description. A line of any other form ends
// the reading; what was read before it stays.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/client/nidi_records.h"

namespace console {

struct CatalogueLimits {
    static constexpr size_t kLine = 79;
    static constexpr size_t kModels = 200;
    static constexpr size_t kManufacturers = 200;
    static constexpr size_t kName = 39;
    static constexpr size_t kDescription = 63;
    static constexpr size_t kGroups = 10;
    static constexpr size_t kGroupDigits = 8;
    // The groups that hold the model's machine codes.
    static constexpr size_t kCodeGroups = 3;
};

struct CatalogueModel {
    int manufacturer = -1;  // none: a model before the first manufacturer, never shown
    std::string description;
    std::array<std::string, CatalogueLimits::kGroups> groups{};
    bool legacy = false;
    int upsClass = 0;
    // Set by the detection's filter.
    bool filtered = false;
    bool hidden = false;
};

struct CatalogueManufacturer {
    std::string name;
    int first = 0;  // model indexes; last = first - 1 without models
    int last = -1;
    bool filtered = false;
};

struct ModelCatalogue {
    std::vector<CatalogueModel> models;
    std::vector<CatalogueManufacturer> manufacturers;
};

ModelCatalogue ParseCatalogue(std::string_view text);

// What the filter takes from the service's detection record.
struct DetectedUps {
    int connectionType = 0;  // 1 network, 2 serial, 3 USB
    int protocol = 0;        // 1 XCP, 2 UPScode II
    std::string model;
    std::string manufacturer;
    uint32_t machineCode = 0;
};

// The detection record's fields the filter takes.
DetectedUps DetectedFrom(const core::NIDIAutoDetectedUPSType& record);

// Whether a catalogue name fits a detected one: equal, or holding one of the
// detected text's leading words, in any letter case.
bool NameMatches(const std::string& entry, const std::string& detected);
// The detection's texts for a UPS it could not name.
bool IsUnknownModel(const std::string& model);
bool IsUnknownManufacturer(const std::string& manufacturer);
// Classes the connection can never use.
bool IsClassHiddenForConnection(int upsClass, int connectionType);
// Marks the entries that do not fit the detection.
void ApplyDetectedFilter(ModelCatalogue& catalogue, const DetectedUps& detected);
// The manufacturers the filter left, in catalogue order.
std::vector<int> ListedManufacturers(const ModelCatalogue& catalogue);
// A manufacturer's models: those the filter left, or when none, those of a
// class the connection allows.
std::vector<int> ModelsOf(const ModelCatalogue& catalogue, int manufacturer, int connectionType);
// Show all: every model of a class the connection allows; the
// manufacturers that have one, in catalogue order.
std::vector<int> ShowAllManufacturers(ModelCatalogue& catalogue, int connectionType);

}  // namespace console
