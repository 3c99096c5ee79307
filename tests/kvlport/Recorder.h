// Records what kvlport hands to its receivers. The receivers are plain C
// function pointers, so the record is one process-wide object; each fixture
// resets it.
#pragma once

#include "LoopbackPeer.h"

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace kvltest {

struct Alarm {
  int receiver;
  int32_t kind, value, code;
  bool operator==(const Alarm&) const = default;
};

struct Record {
  std::map<int, Bytes> data;  // by receiver slot
  std::map<int, int> dataCalls;
  std::vector<int32_t> power;
  std::vector<Bytes> presence;
  std::vector<Alarm> alarms;
};

class Recorder {
 public:
  static Recorder& get();
  void reset();
  void data(int slot, const uint8_t* bytes, int32_t length);
  void power(int32_t state);
  void presence(const uint8_t* ids, int32_t count);
  void alarm(int receiver, int32_t kind, int32_t value, int32_t code);

  Record snapshot();
  bool waitFor(const std::function<bool(const Record&)>& pred, std::chrono::milliseconds timeout = 30000ms);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Record record_;
};

template <int Slot>
void onData(const uint8_t* bytes, int32_t length) {
  Recorder::get().data(Slot, bytes, length);
}
template <int Receiver>
void onAlarm(int32_t kind, int32_t value, int32_t code) {
  Recorder::get().alarm(Receiver, kind, value, code);
}
void onPower(int32_t state);
void onPresence(const uint8_t* ids, int32_t count);

}  // namespace kvltest
