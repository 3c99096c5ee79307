#pragma once
// Polls a condition that other threads make true when no event wakes a
// waiter; the limit only ends a test that would fail anyway.

#include <chrono>
#include <thread>

namespace tarn::test {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tarn::test
