#pragma once
// A resolver in place of the system's for one test: names given an address
// answer at once, every other name is held unanswered (until the test gives
// it an address, or the test ends, or at most `hold`, so that a kit that
// waits for it shows as slow instead of hanging the suite).
// The kit asks it on a worker thread that may not have run yet when an open
// has already given up: a test waits for the question (waitAsked) before it
// counts questions, and tells an open that waited for the resolver from one
// that did not by the answers given (answered).

#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tarn/platform/resolve.h"

namespace tarn::test {

class FakeResolver {
 public:
  explicit FakeResolver(std::chrono::seconds hold = std::chrono::seconds(20)) : state_(std::make_shared<State>()) {
    state_->hold = hold;
    previous_ = platform::setResolveFunction(
        [state = state_](const platform::ResolveQuery& query, std::vector<platform::ResolvedAddress>& out) {
          std::unique_lock lock(state->mutex);
          ++state->asked;
          state->cv.notify_all();
          // Counted as answered whichever way the call ends.
          struct Answered {
            State& s;
            ~Answered() { ++s.answered; }
          } answered{*state};
          auto it = state->names.find(query.host);
          if (it == state->names.end()) {
            // Held until the test ends, or until it gives the name an address.
            state->cv.wait_for(lock, state->hold, [&] {
              it = state->names.find(query.host);
              return state->released || it != state->names.end();
            });
            if (it == state->names.end()) return EAI_AGAIN;
          }
          for (const auto& address : it->second) {
            addrinfo hints{};
            hints.ai_socktype = query.socktype;
            hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
            addrinfo* list = nullptr;
            if (::getaddrinfo(address.c_str(), query.service.c_str(), &hints, &list) != 0) return EAI_NONAME;
            platform::ResolvedAddress a;
            a.family = list->ai_family;
            a.socktype = list->ai_socktype;
            a.protocol = list->ai_protocol;
            a.length = list->ai_addrlen;
            std::memcpy(&a.address, list->ai_addr, list->ai_addrlen);
            ::freeaddrinfo(list);
            out.push_back(a);
          }
          return 0;
        });
  }
  ~FakeResolver() {
    platform::setResolveFunction(previous_);
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->cv.notify_all();
  }
  FakeResolver(const FakeResolver&) = delete;
  FakeResolver& operator=(const FakeResolver&) = delete;

  // `name` resolves to the numeric `address`; a resolution of it held now
  // answers with it.
  void add(const std::string& name, const std::string& address) { add(name, std::vector<std::string>{address}); }
  // `name` resolves to the numeric `addresses`, in this order.
  void add(const std::string& name, const std::vector<std::string>& addresses) {
    {
      std::lock_guard lock(state_->mutex);
      state_->names[name] = addresses;
    }
    state_->cv.notify_all();
  }
  int asked() const {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
  }
  // Waits until the resolver has been asked `count` times; the limit only
  // ends a test that fails anyway.
  bool waitAsked(int count, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, limit, [&] { return state_->asked >= count; });
  }
  // The questions it has answered (with an address or a failure).
  int answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->answered;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, std::vector<std::string>> names;
    std::chrono::seconds hold{20};
    bool released = false;
    int asked = 0;
    int answered = 0;
  };
  std::shared_ptr<State> state_;
  platform::ResolveFunction previous_;
};

}  // namespace tarn::test
