// The model catalogue: its lines read into manufacturers and models (and
// where a malformed line or a limit ends the reading), and the choice it
// offers after a detection: name, class and machine-code filters, the
// fallback pass and show-all.

#include <gtest/gtest.h>

#include <string>

#include "console/dialogs/model_catalogue.h"

namespace {

using namespace console;

// Looks up each index as a position in catalogue.models and collects its description in the same
// order, so a list of indices can be compared with a list of texts; every index must be in range.
std::vector<std::string> Descriptions(const ModelCatalogue& catalogue, const std::vector<int>& models) {
    std::vector<std::string> texts;
    for (int i : models) texts.push_back(catalogue.models[static_cast<size_t>(i)].description);
    return texts;
}

TEST(ModelCatalogueTest, ModelLinesAndWhereAMalformedLineEndsTheReading) {
    // taken says whether the line became a model; when it did, the other fields are what that
    // model must hold.
    struct Case {
        std::string line;
        bool taken;
        std::string description;
        int upsClass;
        bool legacy;
        std::vector<std::string> groups;  // the first ones
    };
    const Case cases[] = {
        {"05 Plain 1500", true, "Plain 1500", 5, false, {}},
        {"00\t\t$1234$ $5678$\tRack 3000  \r", true, "Rack 3000", 0, false, {"1234", "5678"}},
        {"05 @XCP$42$ Old One", true, "Old One", 5, true, {"42"}},
        {"12 $1a2b3c4d5e6f7g8h9i$ Digits only", true, "Digits only", 12, false, {"12345678"}},
        {"05 $1$ $2$ $3$ $4$ $5$ $6$ $7$ $8$ $9$ $10$ $11$ Eleventh group", true, "$11$ Eleventh group", 5, false,
         {"1", "2", "3"}},
        {"05X Letter after the digits", false, "", 0, false, {}},
        {"5 Single digit", false, "", 0, false, {}},
        {"05 $12 ends in a group", false, "", 0, false, {}},
        {"05 $12$", false, "", 0, false, {}},  // no description
        {"05 @AB", false, "", 0, false, {}},   // a mark cut short
        {"05", false, "", 0, false, {}},
    };
    // Each line is put after a comment line and one manufacturer line and before "05 After"; a
    // line that is read gives two models, while a malformed line ends the reading, so even "05
    // After" is missing.
    for (const Case& c : cases) {
        // In the eleven-group case only ten groups are taken and the rest, from "$11$" on, stays
        // in the description. The digits-only case expects "12345678": the letters are dropped and
        // the group is cut to eight digits.
        const ModelCatalogue catalogue = ParseCatalogue("; models\n#Maker\n" + c.line + "\n05 After\n");
        // The manufacturer line comes before the line under test, so it is read even when that
        // line ends the reading.
        ASSERT_EQ(catalogue.manufacturers.size(), 1u) << c.line;
        if (!c.taken) {
            EXPECT_TRUE(catalogue.models.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(catalogue.models.size(), 2u) << c.line;
        const CatalogueModel& model = catalogue.models[0];
        EXPECT_EQ(model.description, c.description) << c.line;
        EXPECT_EQ(model.upsClass, c.upsClass) << c.line;
        EXPECT_EQ(model.legacy, c.legacy) << c.line;
        EXPECT_EQ(model.manufacturer, 0) << c.line;
        for (size_t g = 0; g < c.groups.size(); ++g) EXPECT_EQ(model.groups[g], c.groups[g]) << c.line;
        // last is the index of "After", the second model, so it also shows that the line under
        // test did not end the reading.
        EXPECT_EQ(catalogue.manufacturers[0].last, 1) << c.line;
    }
}

TEST(ModelCatalogueTest, LimitsOfLinesNamesAndCounts) {
    // A line longer than 79 characters: its rest is read as a line of its own.
    const std::string longName(100, 'n');
    ModelCatalogue catalogue = ParseCatalogue("#" + longName + "\n05 " + std::string(90, 'd') + "\n");
    ASSERT_EQ(catalogue.manufacturers.size(), 1u);
    EXPECT_EQ(catalogue.manufacturers[0].name, std::string(CatalogueLimits::kName, 'n'));
    // The name's rest ("nnn...") is malformed: nothing after it is read.
    EXPECT_TRUE(catalogue.models.empty());

    // "05 " plus 76 characters is 79, within the line limit, so only the description is cut to
    // kDescription and "05 Next" is still read.
    catalogue = ParseCatalogue("#M\n05 " + std::string(76, 'd') + "\n05 Next\n");
    ASSERT_EQ(catalogue.models.size(), 2u);
    EXPECT_EQ(catalogue.models[0].description, std::string(CatalogueLimits::kDescription, 'd'));

    // 200 models at most; a manufacturer without models has last = first - 1;
    // models before the first manufacturer belong to none.
    std::string text = "05 Orphan\n#Empty\n#Full\n";
    for (int i = 0; i < 210; ++i) text += "05 Model " + std::to_string(i) + "\n";
    catalogue = ParseCatalogue(text);
    // Orphan and the first 199 numbered models fill the 200 places; the remaining eleven are
    // dropped, but the manufacturers are still kept.
    EXPECT_EQ(catalogue.models.size(), CatalogueLimits::kModels);
    // Orphan comes before any '#' line, so its manufacturer is -1.
    EXPECT_EQ(catalogue.models[0].manufacturer, -1);
    ASSERT_EQ(catalogue.manufacturers.size(), 2u);
    // #Empty is followed at once by #Full, so its first is 1, the next model index, and its last
    // is 0, one less.
    EXPECT_EQ(catalogue.manufacturers[0].first, 1);
    EXPECT_EQ(catalogue.manufacturers[0].last, 0);
    // 199 is the last index allowed by the limit: Orphan at 0 plus 199 models of #Full.
    EXPECT_EQ(catalogue.manufacturers[1].last, 199);

    // More than 200 manufacturers end the reading.
    text.clear();
    for (int i = 0; i < 205; ++i) text += "#Maker " + std::to_string(i) + "\n";
    // The reading stops at the manufacturer limit, so "05 M", which comes after the 205 names, is
    // never reached.
    catalogue = ParseCatalogue(text + "05 M\n");
    EXPECT_EQ(catalogue.manufacturers.size(), CatalogueLimits::kManufacturers);
    EXPECT_TRUE(catalogue.models.empty());
}

// Model indices run 0 to 4 for Example Power Systems with classes 05, 00, 05, 08 and 12. Index 5
// is Other Maker's only model. Empty Maker has none, so its last is one less than its first.
constexpr const char* kCatalogue =
    "#Example Power Systems\n"
    "05 $350$ XCP Tower\n"
    "00 Classic Serial\n"
    "05 @XCP$1234$ Legacy Rack\n"
    "08 Card Only\n"
    "12 Contact Box\n"
    "#Other Maker\n"
    "05 $77$ Other Tower\n"
    "#Empty Maker\n";

TEST(ModelCatalogueTest, TheDetectionNarrowsTheChoice) {
    struct Case {
        const char* name;
        DetectedUps detected;
        std::vector<std::string> makers;  // listed manufacturers
        std::vector<std::string> models;  // models of the first listed
    };
    const Case cases[] = {
        {"a three-word maker matches on its first word, any case",
         {2, 1, "UNKNOWN UPS MODEL", "EXAMPLE Corp Inc", 0},
         {"Example Power Systems"},
         {"XCP Tower", "Legacy Rack"}},
        {"serial with UPScode II: class 0 only",
         {2, 2, "Unknown Model Description", "UNKNOWN MANUFACTURER", 0},
         {"Example Power Systems", "Other Maker", "Empty Maker"},
         {"Classic Serial"}},
        {"a machine code no model lists: the fallback pass",
         {2, 1, "UNKNOWN MODEL DESCRIPTION", "Example", 999},
         {"Example Power Systems"},
         {"XCP Tower", "Classic Serial", "Legacy Rack", "Contact Box"}},
        {"the machine code picks its model",
         {2, 1, "UNKNOWN MODEL DESCRIPTION", "Example", 1234},
         {"Example Power Systems"},
         {"Legacy Rack"}},
        {"a model name no entry has: the name filter goes",
         {3, 1, "Nothing Like It", "Nobody", 0},
         {"Example Power Systems", "Other Maker", "Empty Maker"},
         {"XCP Tower", "Classic Serial", "Legacy Rack", "Card Only", "Contact Box"}},
        {"network: contact-closure classes never",
         {1, 3, "Tower", "Example", 0},
         {"Example Power Systems"},
         {"XCP Tower"}},
    };
    // The catalogue is read again for each case, so the filters of one case never reach the next.
    for (const Case& c : cases) {
        ModelCatalogue catalogue = ParseCatalogue(kCatalogue);
        ApplyDetectedFilter(catalogue, c.detected);
        const std::vector<int> makers = ListedManufacturers(catalogue);
        std::vector<std::string> names;
        for (int m : makers) names.push_back(catalogue.manufacturers[static_cast<size_t>(m)].name);
        EXPECT_EQ(names, c.makers) << c.name;
        // Asserted before makers[0] is used, since an empty list would index out of range.
        ASSERT_FALSE(makers.empty()) << c.name;
        // ModelsOf takes the connection type too, so the class rules for the connection apply on
        // top of the detection's filters.
        EXPECT_EQ(Descriptions(catalogue, ModelsOf(catalogue, makers[0], c.detected.connectionType)), c.models)
            << c.name;
    }
}

TEST(ModelCatalogueTest, ShowAllListsEveryAllowedModelAndOnlyMakersThatHaveOne) {
    ModelCatalogue catalogue = ParseCatalogue(kCatalogue);
    // ListedManufacturers gives only Other Maker and Empty Maker after this detection, so the step
    // below shows what show-all adds back.
    ApplyDetectedFilter(catalogue, {2, 2, "Other Tower", "Other Maker", 0});
    ASSERT_EQ(ListedManufacturers(catalogue), (std::vector<int>{1, 2}));
    const std::vector<int> makers = ShowAllManufacturers(catalogue, 2);
    // Show-all keeps Example Power Systems and Other Maker but drops Empty Maker, which has no
    // model allowed for connection type 2.
    EXPECT_EQ(makers, (std::vector<int>{0, 1}));
    // Card Only, class 08, is still left out for connection type 2.
    EXPECT_EQ(Descriptions(catalogue, ModelsOf(catalogue, 0, 2)),
              (std::vector<std::string>{"XCP Tower", "Classic Serial", "Legacy Rack", "Contact Box"}));
    // Show-all does not clear the flag read from Legacy Rack's "@XCP" mark.
    EXPECT_TRUE(catalogue.models[2].legacy);
}

TEST(ModelCatalogueTest, NamesMatchOnLeadingWords) {
    EXPECT_TRUE(NameMatches("Example Power", "example power"));
    EXPECT_TRUE(NameMatches("Big Example Power", "Example Corp Inc"));
    EXPECT_TRUE(NameMatches("Maker Corp", "Unknown Corp"));  // a later word
    EXPECT_FALSE(NameMatches("Maker", "Unknown -Corp"));     // words after a non-alphanumeric start are not tried
    EXPECT_TRUE(NameMatches("Anything", " leading blank"));  // an empty first word fits every entry
    EXPECT_TRUE(IsUnknownModel("unknown ups model"));
    EXPECT_TRUE(IsUnknownModel("UNKNOWN MODEL DESCRIPTION"));
    // A bare "UNKNOWN" does not count as an unknown model; only the full texts above do.
    EXPECT_FALSE(IsUnknownModel("UNKNOWN"));
}

}  // namespace
