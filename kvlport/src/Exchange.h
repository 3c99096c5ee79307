// What requests that gave up are still owed, per port and id: a record each
// controller library writes and reads under the id's exchange lock, so that
// a late answer is dropped by whichever library of the process asks next on
// the link, never taken as that library's answer. The port library keeps
// the bytes and does not read them; a new link on the port owes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvl {

class OwedAnswers {
 public:
  static OwedAnswers& instance();

  // A record longer than kMaxRecord is refused; an empty one forgets.
  static constexpr size_t kMaxRecord = 64;
  bool set(int32_t handle, int32_t id, const uint8_t* record, size_t length);
  // Copies the record into `out` (room for `size`); its length, 0 for none.
  size_t get(int32_t handle, int32_t id, uint8_t* out, size_t size);
  // Everything owed on the port: its link was replaced or the port is gone.
  void forgetPort(int32_t handle);
};

}  // namespace kvl
