// Arbitrary catalogue files through the reader and the detection's filters:
// every index the catalogue hands out stays inside it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/dialogs/model_catalogue.h"

using namespace console;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ModelCatalogue catalogue = ParseCatalogue(text);
    // A parsed catalogue holding more models or manufacturers than the limits allow aborts, so the
    // fuzzer reports it as a crash.
    if (catalogue.models.size() > CatalogueLimits::kModels) abort();
    if (catalogue.manufacturers.size() > CatalogueLimits::kManufacturers) abort();
    // The detected UPS is derived from the input so each run varies it: for size 7 the first two
    // fields are 7%3+1 = 2 and 7%2+1 = 2, and the strings are up to 20 characters from the start
    // and the middle.
    const DetectedUps detected{static_cast<int>(size % 3) + 1, static_cast<int>(size % 2) + 1,
                               std::string(text.substr(0, 20)),
                               std::string(text.substr(size / 2, 20)), static_cast<uint32_t>(size)};
    ApplyDetectedFilter(catalogue, detected);
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 0 walks the manufacturers listed after filtering, and pass 1 walks those from
        // ShowAllManufacturers with 2.
        const auto makers = pass == 0 ? ListedManufacturers(catalogue) : ShowAllManufacturers(catalogue, 2);
        for (int m : makers) {
            for (int i : ModelsOf(catalogue, m, detected.connectionType)) {
                // Each model index must fall inside catalogue.models.
                if (i < 0 || static_cast<size_t>(i) >= catalogue.models.size()) abort();
            }
        }
    }
    return 0;
}
