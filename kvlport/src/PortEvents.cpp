// The event queue: what the read thread read waits here for its receiver,
// each call is marked while it runs, and power changes are told.
#include "Port.h"
#include "PortParts.h"

#include <syslog.h>

#include <utility>

namespace kvl {

namespace {
// What an event costs in the queue beside its payload, so that a flood of
// tiny payloads is bounded like one of large ones.
constexpr size_t kEventCharge = 64;

thread_local int32_t t_dataId = -1;
thread_local int64_t t_dataOffset = -1;
thread_local int64_t t_dataTakenMs = 0;
}  // namespace

DataCall::DataCall(int32_t id, int64_t offset, int64_t takenMs)
    : id_(t_dataId), offset_(t_dataOffset), takenMs_(t_dataTakenMs) {
  t_dataId = id;
  t_dataOffset = offset;
  t_dataTakenMs = takenMs;
}

DataCall::~DataCall() {
  t_dataId = id_;
  t_dataOffset = offset_;
  t_dataTakenMs = takenMs_;
}

bool dataCallOffset(int32_t& id, int64_t& offset) {
  if (t_dataId < 0 || t_dataOffset < 0) {
    return false;
  }
  id = t_dataId;
  offset = t_dataOffset;
  return true;
}

bool dataCallAge(int64_t& ageMs) {
  if (t_dataId < 0) {
    return false;
  }
  ageMs = std::max<int64_t>(tarn::platform::steadyMs() - t_dataTakenMs, 0);
  return true;
}

void Port::endCall(Kind kind, int32_t id) {
  const auto self = std::this_thread::get_id();
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(active_.begin(), active_.end(),
                           [&](const Active& a) { return a.kind == kind && a.id == id && a.thread == self; });
    if (it != active_.end()) {
      active_.erase(it);
    }
  }
  activeCv_.notify_all();
}

void Port::waitIdleLocked(std::unique_lock<std::mutex>& lock, Kind kind, int32_t id) {
  const auto self = std::this_thread::get_id();
  activeCv_.wait(lock, [&] {
    return std::none_of(active_.begin(), active_.end(),
                        [&](const Active& a) { return a.kind == kind && a.id == id && a.thread != self; });
  });
}

void Port::dispatch(const Event& event) {
  const auto self = std::this_thread::get_id();
  // Each call: fetch the receiver and mark it running under the lock, call it
  // unlocked, then unmark and wake anyone removing it.
  auto call = [&](Kind kind, int32_t id, auto fetch, auto invoke) {
    decltype(fetch()) fn = nullptr;
    {
      std::lock_guard lock(mu_);
      fn = fetch();
      if (fn == nullptr) {
        return fn;
      }
      active_.push_back({kind, id, self, reinterpret_cast<const void*>(fn)});
    }
    try {
      invoke(fn);
    } catch (const std::exception&) {
      // A receiver that throws (it is not to) loses that event, not the link.
      std::lock_guard lock(mu_);
      unheldLocked(event.from, event.bytes.size());
    }
    endCall(kind, id);
    return fn;
  };
  auto slotOf = [this](int32_t id) -> Slot* { return slots_[static_cast<size_t>(id)].get(); };
  // Every module's receiver of the id hears the event in turn; one removed
  // meanwhile is skipped.
  auto callEach = [&](Kind kind, int32_t id, auto member, auto invoke) {
    decltype((std::declval<Slot&>().*member).all()) fns;
    {
      std::lock_guard lock(mu_);
      if (Slot* s = slotOf(id)) {
        fns = (s->*member).all();
      }
    }
    for (auto r : fns) {
      call(
          kind, id,
          [&]() -> decltype(r) {
            Slot* s = slotOf(id);
            return s != nullptr && (s->*member).has(r) ? r : nullptr;
          },
          invoke);
    }
  };

  switch (event.kind) {
    case Kind::Data:
      callEach(Kind::Data, event.id, &Slot::data, [&](KvlDataReceiver fn) {
        const DataCall here(event.id, event.offset, event.takenMs);
        fn(event.bytes.data(), static_cast<int32_t>(event.bytes.size()));
      });
      break;
    case Kind::PnP: {
      // Queued once per receiver (see queue); one removed meanwhile is skipped.
      const KvlPnPReceiver r = event.only;
      call(
          Kind::PnP, -1, [&]() -> KvlPnPReceiver { return pnpUsers_.has(r) ? r : nullptr; },
          [&](KvlPnPReceiver fn) { fn(event.bytes.data(), static_cast<int32_t>(event.bytes.size())); });
      break;
    }
    case Kind::Alarm: {
      auto invoke = [&](KvlAlarmReceiver fn) { fn(event.a, event.b, event.c); };
      if (event.id >= 0) {
        callEach(Kind::Alarm, event.id, &Slot::alarm, invoke);
        break;
      }
      // A system alarm names no device: every distinct alarm receiver hears it once.
      std::vector<KvlAlarmReceiver> called;
      for (int32_t id = 0; id < 256; ++id) {
        std::vector<KvlAlarmReceiver> fns;
        {
          std::lock_guard lock(mu_);
          if (Slot* s = slotOf(id)) {
            fns = s->alarm.all();
          }
        }
        for (KvlAlarmReceiver r : fns) {
          call(
              Kind::Alarm, id,
              [&]() -> KvlAlarmReceiver {
                Slot* s = slotOf(id);
                if (s == nullptr || !s->alarm.has(r) || std::find(called.begin(), called.end(), r) != called.end()) {
                  return nullptr;
                }
                called.push_back(r);
                return r;
              },
              invoke);
        }
      }
      break;
    }
    case Kind::Power: break;
  }
}

void Port::queue(Link& link, std::vector<Event>& events) {
  for (Event& event : events) {
    if (event.kind != Kind::PnP) {
      enqueue(link, std::move(event));
      continue;
    }
    // One presence report per receiver: each library hears it when its own
    // events before it have been heard, even if a request made inside a
    // receiver delivers the rest of the queue meanwhile.
    std::vector<KvlPnPReceiver> receivers;
    {
      std::lock_guard lock(mu_);
      receivers = pnpUsers_.all();
    }
    for (KvlPnPReceiver r : receivers) {
      try {
        Event one = event;
        one.only = r;
        enqueue(link, std::move(one));
      } catch (const std::bad_alloc&) {
        std::lock_guard lock(mu_);
        unheldLocked(event.from, event.bytes.size());
      }
    }
  }
}

void Port::enqueue(Link& link, Event&& event) {
  // Events wait here only while a receiver that reads on this thread holds
  // them back; past the id's share they are refused whole, as the id's read
  // buffer refuses a payload that does not fit.
  const auto from = static_cast<size_t>(event.from);
  const size_t charge = event.bytes.size() + kEventCharge;
  if (link.queued[from] + charge <= kBufferCap) {
    try {
      link.pending.push_back(std::move(event));
    } catch (const std::bad_alloc&) {
      std::lock_guard lock(mu_);
      unheldLocked(event.from, event.bytes.size());
      return;
    }
    link.refusing[from] = false;
    link.queued[from] += charge;
    return;
  }
  std::lock_guard lock(mu_);
  IdCounters& counters = slotLocked(event.from).counters;
  counters.undeliveredBytes += event.bytes.size();
  counters.undeliveredPayloads += 1;
  if (!link.refusing[from]) {
    // Once per run of refusals, as for a full read buffer.
    link.refusing[from] = true;
    syslog(LOG_WARNING,
           "kvlport: port %d id %d: events held for a receiver reading on the read thread fill the queue (%zu bytes), "
           "dropping %zu bytes",
           handle_, event.from, link.queued[from], event.bytes.size());
  }
}

Port::Event Port::takePending(Link& link, size_t index) {
  Event event = std::move(link.pending[index]);
  link.pending.erase(link.pending.begin() + static_cast<std::ptrdiff_t>(index));
  link.queued[static_cast<size_t>(event.from)] -= event.bytes.size() + kEventCharge;
  if (index < link.scanned) {
    // The held prefix changed: deliverNested looks at the queue afresh.
    link.scanFor.clear();
    link.held.clear();
    link.scanned = 0;
  }
  return event;
}

void Port::deliverPower(int32_t state, const std::vector<int32_t>& ids, const Link& link) {
  const auto self = std::this_thread::get_id();
  for (int32_t id : ids) {
    // "Up" is stale once the link is being closed; "down" is true either way.
    if (state != 0 && link.stop.load()) {
      break;
    }
    std::vector<KvlPowerStatusReceiver> fns;
    {
      std::lock_guard lock(mu_);
      if (Slot* s = slots_[static_cast<size_t>(id)].get()) {
        fns = s->power.all();
      }
    }
    // Each module's receiver of the id in turn; one removed meanwhile is skipped.
    for (KvlPowerStatusReceiver fn : fns) {
      {
        std::lock_guard lock(mu_);
        Slot* s = slots_[static_cast<size_t>(id)].get();
        if (s == nullptr || !s->power.has(fn)) {
          continue;
        }
        active_.push_back({Kind::Power, id, self, reinterpret_cast<const void*>(fn)});
      }
      fn(state);
      endCall(Kind::Power, id);
    }
  }
}

}  // namespace kvl
