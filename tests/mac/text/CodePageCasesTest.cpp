// Runs the encoding cases of data/codepage_cases.txt through the factory.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "KvlTextUtil.h"

namespace tarn {
namespace {

struct Page {
  int64_t number;
  std::string className;
};

struct Row {
  int line;
  std::u16string text;
  std::vector<std::string> expected;  // hex bytes, "-" or "none", one per page
};

// An "@" line in the data opens a block and names its pages. The rows after it list one result per
// page, so expected[i] of a row belongs to pages[i].
struct Block {
  std::vector<Page> pages;
  std::vector<Row> rows;
};

// Reads hex UTF-16 units joined by plus signs: "41+E9" gives the two units U+0041 and U+00E9.
// Units are stored unchecked, so the data can also spell a lone surrogate.
std::u16string parseUnits(const std::string& field) {
  std::u16string text;
  if (field == "empty") return text;
  std::stringstream in(field);
  std::string unit;
  while (std::getline(in, unit, '+')) text.push_back(static_cast<char16_t>(std::stoul(unit, nullptr, 16)));
  return text;
}

std::vector<Block> loadBlocks() {
  std::ifstream file(TARN_CODEPAGE_CASES);
  std::vector<Block> blocks;
  std::string line;
  // Blank and comment lines count too, so a failure message gives the line's real position in the
  // data file.
  for (int lineNo = 1; std::getline(file, line); ++lineNo) {
    std::stringstream in(line);
    std::string first;
    if (!(in >> first) || first[0] == '#') continue;
    if (first == "@") {
      Block block;
      std::string page;
      while (in >> page) {
        auto colon = page.find(':');
        block.pages.push_back({std::stoll(page.substr(0, colon)), page.substr(colon + 1)});
      }
      blocks.push_back(block);
      continue;
    }
    Row row{lineNo, parseUnits(first), {}};
    std::string bytes;
    while (in >> bytes) row.expected.push_back(bytes);
    // A row joins the latest block, so the data needs an "@" line before its first row.
    blocks.back().rows.push_back(row);
  }
  return blocks;
}

// Keeps an absent result ("none") apart from an empty one ("-"), in the spelling the data uses.
std::string hex(const KvlEncodedText& bytes) {
  if (!bytes) return "none";
  if (bytes->empty()) return "-";
  std::string out;
  char buf[3];
  for (uint8_t b : *bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

void PrintTo(const Block& block, std::ostream* os) { *os << block.rows.size() << " rows"; }

class CodePageCases : public ::testing::TestWithParam<Block> {};

TEST_P(CodePageCases, EncodeAsListed) {
  const Block& block = GetParam();
  for (const Page& page : block.pages) {
    auto object = KvlTextUtil::textObjectWithCodePage(page.number);
    ASSERT_NE(object, nullptr) << page.className;
    // The factory must hand out the class the number names.
    const auto& made = *object;
    std::string mangled = typeid(made).name();
    // The mangled name holds an identifier's length right before it. A page Foo is sought as
    // "3Foo", which "6BigFoo" does not contain.
    EXPECT_NE(mangled.find(std::to_string(page.className.size()) + page.className), std::string::npos)
        << "number " << page.number << " gave " << mangled;
  }
  for (const Row& row : block.rows) {
    // Ends the test here, since the loop below would index past a short row.
    ASSERT_EQ(row.expected.size(), block.pages.size()) << "data line " << row.line;
    for (size_t i = 0; i < block.pages.size(); ++i) {
      const Page& page = block.pages[i];
      const std::string got = hex(KvlTextUtil::encodeWithText(row.text, page.number, 0));
      EXPECT_EQ(got, row.expected[i]) << page.className << ", data line " << row.line;
      // The level must not change the bytes, so each one is compared with the level 0 result.
      for (uint8_t level : {1, 2, 255}) {
        EXPECT_EQ(hex(KvlTextUtil::encodeWithText(row.text, page.number, level)), got)
            << page.className << ", data line " << row.line << ", level " << int(level);
      }
    }
  }
}

// gtest needs unique test names, so two blocks may not list the same classes in the same order.
std::string blockName(const ::testing::TestParamInfo<Block>& info) {
  std::string name;
  for (const Page& page : info.param.pages) name += (name.empty() ? "" : "_") + page.className;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Data, CodePageCases, ::testing::ValuesIn(loadBlocks()), blockName);

}  // namespace
}  // namespace tarn
