/*
 * Supplies the error-diffusion kernel for type 1, its weights 7+3+5+1 matching the divisor 16,
 * otherwise null.
 */
#include "ErrorDiffusion.h"

namespace tarn {

std::unique_ptr<ErrorDiffusionParam> ErrorDiffusionParam::initWithType(uint64_t type) {
  if (type != 1) return nullptr;
  // Floyd-Steinberg.
  return std::unique_ptr<ErrorDiffusionParam>(
      new ErrorDiffusionParam(1, 16, {{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}}));
}

}  // namespace tarn
