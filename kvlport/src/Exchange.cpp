#include "Exchange.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <new>
#include <mutex>
#include <shared_mutex>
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

namespace {

// Room for every controller library of the kit and the application, many
// times over.
constexpr size_t kMaxScreens = 64;

struct Screens {
  std::shared_mutex mu;
  std::array<KvlClaimScreen, kMaxScreens> list{};
  size_t count = 0;
};
// Never destroyed, and nothing on the heap: a library removes its screen
// from its own static end, which at exit may run after this library's, and
// an unload of this library leaves nothing behind.
Screens& screens() {
  alignas(Screens) static unsigned char storage[sizeof(Screens)];
  static auto* made = new (storage) Screens();
  return *made;
}

}  // namespace

bool setClaimScreen(KvlClaimScreen screen, bool on) {
  if (screen == nullptr) return false;
  auto& s = screens();
  std::unique_lock lock(s.mu);
  const auto end = s.list.begin() + static_cast<std::ptrdiff_t>(s.count);
  const auto it = std::find(s.list.begin(), end, screen);
  if (on) {
    if (it != end) return true;
    if (s.count == s.list.size()) return false;
    s.list[s.count++] = screen;
  } else if (it != end) {
    std::copy(it + 1, end, it);
    s.list[--s.count] = nullptr;
  }
  return true;
}

void screenClaims(int32_t handle, int32_t id, int64_t offset, const uint8_t* data, size_t size, uint8_t* claimed) {
  if (size == 0) return;
  std::memset(claimed, 0, size);
  auto& s = screens();
  // Held while the screens run, so a library's removal waits for them.
  std::shared_lock lock(s.mu);
  for (size_t i = 0; i < s.count; ++i) s.list[i](handle, id, offset, data, static_cast<int32_t>(size), claimed);
}

}  // namespace kvl
