// Base64 decoding of pictures handed over as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/labelgraphics/Base64.h"

namespace {

std::vector<uint8_t> decode(const std::string& text, int32_t* count = nullptr) {
  std::unique_ptr<uint8_t[]> out;
  const int32_t n = base64Decode(text.data(), static_cast<int32_t>(text.size()), out);
  if (count) *count = n;
  if (n > 0) {
    EXPECT_NE(out, nullptr);
  }
  return n > 0 ? std::vector<uint8_t>(out.get(), out.get() + n) : std::vector<uint8_t>{};
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Base64, Table) {
  struct Case {
    const char* text;
    std::vector<uint8_t> out;
  };
  const Case cases[] = {
      {"QUJD", bytes("ABC")},
      {"QQ==", bytes("A")},
      {"QUI=", bytes("AB")},
      {"QUJDREVG", bytes("ABCDEF")},
      {"+/+/", {0xFB, 0xFF, 0xBF}},
      // Not a multiple of four: what is missing counts as padding.
      {"QUJDQ", bytes("ABC")},
      {"QUJDQQ", bytes("ABCA")},
      {"QUI", bytes("AB")},
      // Pads count in every group, so the count falls short of the bytes
      // written; "=" in the first two places is no pad.
      {"QQ==QUJD", {'A', 0, 0, 'A'}},
      {"=QUJ", {0x01, 0x05, 0x09}},
      // Outside the alphabet: zero bits, nothing skipped.
      {"Q\nJD", {0x40, 0x02, 0x43}},
  };
  for (const Case& c : cases) {
    int32_t n = 0;
    EXPECT_EQ(decode(c.text, &n), c.out) << c.text;
    EXPECT_EQ(n, static_cast<int32_t>(c.out.size())) << c.text;
  }
}

TEST(Base64, EmptyAndAllPadding) {
  std::unique_ptr<uint8_t[]> out(new uint8_t[1]);
  EXPECT_EQ(base64Decode("", 0, out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(base64Decode(nullptr, 4, out), 0);
  EXPECT_EQ(decode("A"), std::vector<uint8_t>{});
  EXPECT_EQ(decode("====").size(), 1u);  // only the last two are pads
}

TEST(Base64, LengthOneModFourStaysInBounds) {
  // Exactly sized text: a read past its end would be caught by the sanitizer.
  for (size_t len : {1u, 5u, 9u, 4097u}) {
    std::unique_ptr<char[]> text(new char[len]);
    for (size_t i = 0; i < len; ++i) text[i] = 'A' + static_cast<char>(i % 26);
    std::unique_ptr<uint8_t[]> out;
    const int32_t n = base64Decode(text.get(), static_cast<int32_t>(len), out);
    EXPECT_EQ(n, static_cast<int32_t>(3 * (len / 4))) << len;
  }
}

TEST(Base64, WideText) {
  std::unique_ptr<uint8_t[]> out;
  ASSERT_EQ(base64DecodeText(u"QUJD", out), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.get()), 3), "ABC");
  // A character outside the ANSI page becomes "?", outside the alphabet.
  ASSERT_EQ(base64DecodeText(u"QUJ\u4e00", out), 3);
  EXPECT_EQ(out[2], 0x40);
  EXPECT_EQ(base64DecodeText(u"", out), 0);
  EXPECT_EQ(base64DecodeText(nullptr, out), 0);
}

}  // namespace
