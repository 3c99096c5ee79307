#pragma once
// Our model names: the name of each catalogue row and the model-name sets
// that the controllers and builders test. Generated from
// mac/catalogue/data/model_names.txt, which gives the naming scheme.

#include <string_view>

#pragma GCC visibility push(default)

namespace tarn::model_names {

// Receipt printers (contained in the model name, case as each user states).
extern const char kReceiptFamilyMarker[];
extern const char kMobileFamilyMarker[];
extern const char kImpactFamilyMarker[];
extern const char kKioskFamilyMarker[];
extern const char kHubPrinterMarker[];
// Receipt, mobile, kiosk and hub-printer markers, in the open's test order.
extern const char* const kAcceptedPrinterFamilyMarkers[4];
extern const char* const kGs1DataBarFragments[2];
extern const char* const kPrefixedRequestModels[4];
extern const char* const kCoverAndPaperModels[2];
extern const char* const kBatteryModelMarkers[2];
extern const char* const kPrintBufferModels[2];
extern const char kMsrSeriesMarker[];
extern const char kSmartCardModel[];
// The model with both command languages: its receipt name and its label name.
extern const char kLarkModel[];
extern const char kLarkLabelModel[];
extern const char kPlainCutFamilyPrefix[];

// Hubs.
extern const char* const kHubModelMarkers[2];
extern const char kEmulatorHubModel[];

// Customer displays.
extern const char* const kImageDisplayModelNumbers[2];
extern const char kPrinterAttachedDisplayModel[];

// Label printers.
extern const char* const kLabelFamilyMarkers[22];
extern const char* const kLabelSecondStatusMarkers[5];
extern const char* const kLabelPrinterInformationMarkers[6];

// The name of a catalogue row by its label ("R13", "L080", "D5"); null for a
// label that names no row.
const char* rowName(std::string_view label);

}  // namespace tarn::model_names

#pragma GCC visibility pop
