// Names and addresses as an application gives them: the locale changes
// nothing the controllers compare (model names fold ASCII letters only), a
// port text that wraps or carries junk opens nothing, and a host name is
// resolved within the open's time-out.

#include <gtest/gtest.h>

#include <chrono>

#include "Clock.h"
#include "FakeResolver.h"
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

class LabelAddress : public test::LabelLoopback<TarnControllerLabelPrinter> {};

TEST_F(LabelAddress, APortThatWrapsOrCarriesJunkIsRefused) {
  start("KAVELOR_LE202");
  const std::string port = std::to_string(emulator_->port());
  for (const std::string& address : {"127.0.0.1:" + std::to_string((uint64_t{1} << 32) + emulator_->port()),
                                     "127.0.0.1:" + port + "abc", std::string("127.0.0.1\0.9:", 13) + port}) {
    ASSERT_EQ(printer_.selectInterface(TARN_INTERFACE_WIRED_LAN, address), TARN_SUCCESS);
    EXPECT_EQ(printer_.openService(-1, 2), TARN_FAIL) << address;
  }
  EXPECT_EQ(emulator_->connections(), 0u);
}

// The name is asked on a worker that may not have reached the resolver
// when the open gives up: the test waits for the question.
TEST_F(LabelAddress, AnUnansweredNameEndsWithTheOpensTimeout) {
  test::FakeResolver resolver(std::chrono::seconds(60));
  auto clock = std::make_shared<platform::ManualClock>();
  platform::ScopedClock scoped(clock);
  ASSERT_EQ(printer_.selectInterface(TARN_INTERFACE_WIRED_LAN, "silent-printer:9100"), TARN_SUCCESS);
  EXPECT_EQ(printer_.openService(-1, 2), TARN_FAIL);
  EXPECT_EQ(resolver.answered(), 0) << "the open waited for the resolver";
  EXPECT_TRUE(resolver.waitAsked(1));
  EXPECT_EQ(resolver.asked(), 1);
}

}  // namespace
}  // namespace tarn
