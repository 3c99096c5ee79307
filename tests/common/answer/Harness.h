// Drives an answer matcher from a test and writes its decisions as one
// line of text: "a2[_FW\x00]" entry 2 took an answer, "a0[...]" a marker no
// job took, "app[..]" the application's bytes, "rel[..]" released by a
// hold's end, "drop[..]" dropped, "f2" a follower dropped, "job2"/"job0" a
// job's end, "wait2:owed" a wait ended without answer, "end2:expired" an
// entry left without answer. Holds are not written.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "tarn/answer/Matcher.h"

namespace tarn::answer::test {

using namespace std::chrono_literals;

inline std::string shown(const Bytes& bytes) {
  std::string s;
  for (const uint8_t b : bytes) {
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      s += char(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      s += hex;
    }
  }
  return s;
}

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string written(const Decision& d) {
  using W = Decision::What;
  switch (d.what) {
    case W::Answer: return "a" + std::to_string(d.entry) + "[" + shown(d.bytes) + "]";
    case W::Follower: return "f";
    case W::Application: return (d.released ? "rel[" : "app[") + shown(d.bytes) + "]";
    case W::Dropped: return "drop[" + shown(d.bytes) + "]";
    case W::WaitEnded: return "wait" + std::to_string(d.entry) + ":" + name(d.state);
    case W::JobEnded: return "job" + std::to_string(d.entry);
    case W::Left: return d.state == State::Answered ? "" : "end" + std::to_string(d.entry) + ":" + name(d.state);
    case W::Hold: return "";
  }
  return "?";
}

struct Harness {
  explicit Harness(Bounds b = {}) : m(std::move(b)) {}
  Matcher m;
  Time now{0};
  std::string log;

  void collect() {
    for (const Decision& d : m.take()) {
      const std::string s = written(d);
      if (s.empty()) continue;
      if (!log.empty()) log += ' ';
      log += s;
    }
  }
  Id add(Kind kind, Form form, std::optional<Form> late = std::nullopt,
         std::optional<uint8_t> follower = std::nullopt) {
    const Id id = m.expect(Expect{kind, std::move(form), std::move(late), follower, std::nullopt}, now);
    collect();
    return id;
  }
  // A request written at once on connection 1.
  Id ask(Form form, std::optional<Form> late = std::nullopt, std::optional<uint8_t> follower = std::nullopt) {
    const Id id = add(Kind::Request, std::move(form), std::move(late), follower);
    write(id);
    return id;
  }
  Id job(Time holdFor = 10s) {
    const Id id = m.expect(Expect{Kind::Job, Form::endOfJobMarker(), std::nullopt, std::nullopt, now + holdFor}, now);
    m.hold(true, now + holdFor, now);
    write(id);
    return id;
  }
  // Its first byte left after the port's read `reads` so far.
  void write(Id id) {
    m.written(id, WrittenAt{connection, reads}, now);
    collect();
  }
  void in(std::string_view text, bool forApplication = true) {
    ++reads;
    m.receive(bytes(text), m.received(), forApplication, now);
    collect();
  }
  void in(const Bytes& b) {
    ++reads;
    m.receive(b, m.received(), true, now);
    collect();
  }
  void after(Time t) {
    // Time passes as a link layer's timer sees it: each deadline on its own.
    const Time until = now + t;
    while (const auto next = m.nextDeadline(now)) {
      if (*next > until) break;
      now = std::max(now, *next);
      m.tick(now);
      collect();
    }
    now = until;
    m.tick(now);
    collect();
  }
  void giveUp(Id id) {
    m.giveUp(id, now);
    collect();
  }
  void settle() {
    if (const auto until = m.settleUntil(now)) after(*until - now);
    m.settled(now);
    collect();
  }
  uint64_t connection = 1;
  uint64_t reads = 0;
};

}  // namespace tarn::answer::test
