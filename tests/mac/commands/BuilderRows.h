#pragma once
// Tables of builder calls: each row one call with the bytes it appends, or
// the message of its refusal.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarn::testing {

template <class Builder>
struct BuilderRowOf {
  const char* name;
  std::string model;
  std::function<bool(Builder&)> call;
  std::vector<uint8_t> expected;  // when accepted
  const char* refusal;            // message when refused, else null
};

// Runs each row on a fresh builder, make(model), that already holds one
// byte: a refused call must leave that byte alone.
template <class Builder, class Make>
void runRowsOn(const std::vector<BuilderRowOf<Builder>>& rows, Make make) {
  using Bytes = std::vector<uint8_t>;
  for (const BuilderRowOf<Builder>& row : rows) {
    SCOPED_TRACE(row.name);
    Builder builder = make(row.model);
    builder.appendByte(0xEE);
    const bool accepted = row.call(builder);
    const Bytes out = builder.getBuffer();
    if (row.refusal != nullptr) {
      EXPECT_FALSE(accepted);
      EXPECT_EQ(builder.lastErrorMsg(), row.refusal);
      EXPECT_EQ(out, Bytes{0xEE});
    } else {
      EXPECT_TRUE(accepted) << builder.lastErrorMsg().value_or("");
      EXPECT_FALSE(builder.lastErrorMsg());
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(Bytes(out.begin() + 1, out.end()), row.expected);
    }
  }
}

}  // namespace tarn::testing
