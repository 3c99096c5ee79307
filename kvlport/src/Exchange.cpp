#include "Exchange.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace kvl {

namespace {

std::mutex g_mu;
// Goes with the library, as the port table does: an unload leaves nothing behind.
auto& records() {
  static std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> table;
  return table;
}

}  // namespace

OwedAnswers& OwedAnswers::instance() {
  static OwedAnswers owed;
  return owed;
}

bool OwedAnswers::set(int32_t handle, int32_t id, const uint8_t* record, size_t length) {
  if (handle <= 0 || id < 0 || id > 255 || length > kMaxRecord || (length > 0 && record == nullptr)) return false;
  std::lock_guard lock(g_mu);
  if (length == 0) {
    records().erase({handle, id});
  } else {
    records()[{handle, id}].assign(record, record + length);
  }
  return true;
}

size_t OwedAnswers::get(int32_t handle, int32_t id, uint8_t* out, size_t size) {
  std::lock_guard lock(g_mu);
  const auto it = records().find({handle, id});
  if (it == records().end() || out == nullptr || size < it->second.size()) return 0;
  std::memcpy(out, it->second.data(), it->second.size());
  return it->second.size();
}

void OwedAnswers::forgetPort(int32_t handle) {
  std::lock_guard lock(g_mu);
  auto& table = records();
  table.erase(table.lower_bound({handle, INT32_MIN}), table.upper_bound({handle, INT32_MAX}));
}

}  // namespace kvl
