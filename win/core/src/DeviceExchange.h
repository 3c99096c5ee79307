// One request and its answer on one id of a link: the one way every answer
// of the C-export family is read (hub queries, device texts, configuration
// requests, the end of a job, the label printer's queries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "tarn/core/AnswerForm.h"

namespace tarn::exchange {

enum class Outcome {
  Whole,   // the answer came to its end
  Quiet,   // part of it came, then the device fell quiet: what came is the answer
  Cut,     // part of it came when the time-out ended the wait; none when the link's end cut an answer that has an end
  None,    // nothing came
  Unsent,  // the id's exchange lock or an owed answer took the whole wait
};

struct Request {
  int32_t handle = 0;
  int32_t id = 0;
  int32_t timeoutMs = 0;
  // The wait may go on: the port is open, its link up, no close waits.
  std::function<bool()> live;
  // Writes the request; called once the exchange is the id's.
  std::function<void()> send;
  // The answer also reaches the data callback (the end of a transaction).
  bool shared = false;
};

// Holds the id's exchange lock, drops what an earlier request that gave up
// is still owed (within that answer's bound and this request's time-out),
// clears the id's input, sends, and reads the answer by its form within the
// time-out. The answer's bytes go to `answer` (at most `cap`, a zero-ended
// answer's closing zero past it). An answer cut by the time-out is owed.
// An answer a request took, or one it left owed and that comes late, is the
// request's: the data receiver hands on only the rest.
Outcome run(const Request& request, AnswerForm form, size_t cap, std::vector<uint8_t>& answer);

// What the data receiver may hand on of one payload of `id` that starts at
// stream offset `offset` (-1: not in the stream): the bytes no answer took,
// of this library's requests or of another library's on the same link (the
// port library asks each), in order. It decides the bytes no request has
// read yet.
void screen(int32_t handle, int32_t id, int64_t offset, const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// The link of `handle` went down, or the library's last controller on it
// closed: nothing is owed on it.
void forget(int32_t handle);

}  // namespace tarn::exchange
