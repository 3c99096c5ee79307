#include "tarn/core/ReturnedTexts.h"

#include <atomic>

struct ReturnedTexts::ThreadMark {
  std::atomic<bool> ended{false};
};

namespace {

// The calling thread's mark, flagged as ended when the thread exits; the
// stores keep it alive as long as they keep a text of that thread.
std::shared_ptr<const ReturnedTexts::ThreadMark> threadMark() {
  struct Holder {
    std::shared_ptr<ReturnedTexts::ThreadMark> mark = std::make_shared<ReturnedTexts::ThreadMark>();
    ~Holder() { mark->ended = true; }
  };
  thread_local Holder holder;
  return holder.mark;
}

}  // namespace

const char16_t* ReturnedTexts::keep(std::string_view slot, const char16_t* text) {
  if (text == nullptr) return nullptr;
  if (text[0] == u'\0') return u"";
  auto mark = threadMark();
  const std::lock_guard lock(mutex_);
  auto found = slots_.find(slot);
  if (found == slots_.end()) found = slots_.emplace(std::string(slot), Slot{}).first;
  Slot& kept = found->second;
  // The texts of ended threads last until this call in their slot.
  std::erase_if(kept, [](const auto& entry) { return entry.second.thread->ended.load(); });
  Kept& mine = kept[mark.get()];
  mine.thread = std::move(mark);
  mine.text = text;
  return mine.text.c_str();
}
