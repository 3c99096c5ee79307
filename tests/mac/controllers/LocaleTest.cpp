// The application's locale changes nothing the controllers compare: model
// names fold ASCII letters only, under a Turkish locale too.

#include <gtest/gtest.h>

#include "LabelPrinterFixture.h"
#include "TarnControllerLabelPrinter.h"
#include "TestLocale.h"

namespace tarn {
namespace {

class LabelModelUnderLocale
    : public test::LabelLoopback<TarnControllerLabelPrinter, ::testing::TestWithParam<const char*>> {};

// "Printer" holds an 'i', which a Turkish toupper() leaves as it is.
TEST_P(LabelModelUnderLocale, AMixedCaseFamilyNameIsAccepted) {
  TARN_UNDER_LOCALE(GetParam());
  open("Generic Label Printer");
  EXPECT_TRUE(printer_.isOpen());
  EXPECT_EQ(printer_.modelName(), "Generic Label Printer");
}

INSTANTIATE_TEST_SUITE_P(Locales, LabelModelUnderLocale, ::testing::Values("C", "tr_TR.UTF-8", "tr_TR.ISO-8859-9"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '.' || c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace tarn
