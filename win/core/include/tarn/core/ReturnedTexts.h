// Texts that exports hand out, owned by what their lifetime is tied to (a
// controller, or the process for the lookup library) rather than by the
// thread that asked, so that a text outlives that thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class ReturnedTexts {
 public:
  ReturnedTexts() = default;
  ReturnedTexts(const ReturnedTexts&) = delete;
  ReturnedTexts& operator=(const ReturnedTexts&) = delete;

  // Keeps a copy of `text` in `slot` for the calling thread and returns it.
  // The copy stays valid until this thread keeps a text in the same slot
  // again; once the thread has ended, until any thread does; and at the
  // longest until this store goes. So threads asking at the same time never
  // free each other's texts. Null gives null; an empty text gives a static ""
  // and leaves the thread's earlier text in place.
  const char16_t* keep(std::string_view slot, const char16_t* text);

  struct ThreadMark;

 private:
  struct Kept {
    std::shared_ptr<const ThreadMark> thread;
    std::u16string text;
  };
  using Slot = std::map<const ThreadMark*, Kept>;

  std::mutex mutex_;
  // Map nodes never move, so a kept text's characters stay where they are.
  std::map<std::string, Slot, std::less<>> slots_;
};
