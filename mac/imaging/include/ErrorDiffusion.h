#pragma once
// The error-diffusion kernel used by the dither step of KvlImage.

#include <cstdint>
#include <memory>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn {

// One kernel weight: row offset downwards, column offset to the right.
class ErrorDiffusionMatrix {
 public:
  ErrorDiffusionMatrix(int64_t row, int64_t column, int64_t ratio) : row_(row), column_(column), ratio_(ratio) {}
  int64_t row() const { return row_; }
  int64_t column() const { return column_; }
  int64_t ratio() const { return ratio_; }

 private:
  int64_t row_, column_, ratio_;
};

class ErrorDiffusionParam {
 public:
  // Type 1 is Floyd-Steinberg; any other type gives no object.
  static std::unique_ptr<ErrorDiffusionParam> initWithType(uint64_t type);

  uint64_t type() const { return type_; }
  int64_t divisor() const { return divisor_; }
  const std::vector<ErrorDiffusionMatrix>& matrix() const { return matrix_; }

 private:
  ErrorDiffusionParam(uint64_t type, int64_t divisor, std::vector<ErrorDiffusionMatrix> matrix)
      : type_(type), divisor_(divisor), matrix_(std::move(matrix)) {}
  uint64_t type_;
  int64_t divisor_;
  std::vector<ErrorDiffusionMatrix> matrix_;
};

}  // namespace tarn

#pragma GCC visibility pop
