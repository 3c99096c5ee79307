// What the controller libraries' requests claimed of a link's answers.
// What requests that gave up are still owed, per port and id: a record each
// controller library writes and reads under the id's exchange lock, so that
// a late answer is dropped by whichever library of the process asks next on
// the link, never taken as that library's answer. The port library keeps
// the bytes and does not read them; a new link on the port owes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvlport_internal.h"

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

// The controller libraries' screens of their claimed answers (see
// ScreenClaims). Each library keeps its own claims; the port library, the
// one module they share, asks all of them, so an answer one library's
// request took reaches no library's data callback.
// False when the list is full.
bool setClaimScreen(KvlClaimScreen screen, bool on);
void screenClaims(int32_t handle, int32_t id, int64_t offset, const uint8_t* data, size_t size, uint8_t* claimed);

}  // namespace kvl
