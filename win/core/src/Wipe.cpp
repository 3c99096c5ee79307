#include "tarn/core/Wipe.h"

#include <atomic>
#include <cstring>

namespace {

struct Hook {
  WipeHook fn;
  void* ctx;
};
std::atomic<Hook*> g_hook{nullptr};
Hook g_slot{};

}  // namespace

void wipeMemory(void* data, size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  std::memset(data, 0, size);
  // Keeps the stores: the memory is about to be freed, which would otherwise
  // let the compiler drop them.
  asm volatile("" : : "r"(data) : "memory");
  if (Hook* hook = g_hook.load(std::memory_order_acquire)) hook->fn(data, size, hook->ctx);
}

void setWipeHook(WipeHook hook, void* ctx) noexcept {
  g_hook.store(nullptr, std::memory_order_release);
  if (hook == nullptr) return;
  g_slot = Hook{hook, ctx};
  g_hook.store(&g_slot, std::memory_order_release);
}
