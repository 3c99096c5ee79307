// Names the controllers share for how they reach their device: the command
// mode and the device ids under which device-id lists arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Conversation.h"
#include "KvlCommandObject.h"
#include "TarnControllerDevices.h"

namespace tarn {

// The hub's list of the device ids present on it.
inline constexpr int64_t kHubDeviceListId = 255;
// The same list from a receipt printer that forwards to its peripherals.
inline constexpr int64_t kForwardedDeviceListId = 80;

// Whether data under this object is such a list: one byte per present id.
inline bool isDeviceListObject(int64_t object) {
  return object == kHubDeviceListId || object == kForwardedDeviceListId;
}

// Command mode 1: raw bytes to a device attached on its own, no hub frames.
// The mode is 0 (hub) otherwise.
inline bool rawCommandMode(const TarnControllerDevices& controller) { return controller.commandMode() == 1; }

// Whether the caller runs where the port hands out what it receives (inside
// a notification the port posts): no answer can reach a wait there. That is
// the parser queue while the port parses, and the reader inside the notice
// of a read. An open parses the link while it probes (`opening`): the parser
// queue counts for it whatever the port's parser is now.
inline bool onThreadOf(const std::shared_ptr<DevCommunicator>& port, bool opening = false) {
  return port && (opening ? port->handsOnReads(true) : port->handsOnReads());
}
inline bool onPortThread(const TarnControllerDevices& controller) { return onThreadOf(controller.devCommPort()); }

// The block an application gave to an operation, to be called once the
// operation has let the controller go (`later`, by `calls`); blocks of the
// library's own (operations calling operations) are called as they are.
template <class... Args>
std::function<void(Args...)> applicationBlock(const std::function<void(Args...)>& block, bool later,
                                              std::function<void(std::function<void()>)> calls) {
  if (!block || !later) return block;
  return [block, calls = std::move(calls)](Args... args) { calls([block, args...] { block(args...); }); };
}

// The text of an identification answer ("_" text 00, an empty "_" 00
// before it passed over, or "_" 00 alone: ""): "" when it is no UTF-8. The
// one reader of that form for every controller.
inline std::string identificationText(const std::vector<uint8_t>& answer) {
  auto text = answer.begin() + 1;
  while (text + 1 < answer.end() && *text == 0x00) ++text;
  std::string result(text, answer.end() - 1);
  return kvlIsUtf8(result) ? result : std::string();
}

// The form of an answer a controller's request waits for in the device's
// conversation.
struct AnswerShape {
  Conversation::Form form;
  // How the answer is known once its request gave up, when that is less
  // than while it waits (none: the same).
  std::optional<Conversation::Form> late = std::nullopt;
  // Whether it comes among the device's own bytes, which every controller
  // reading the link sees (not in a forwarding printer's tagged reply).
  bool deviceStream = true;
};

// An answer a controller expects of its device. Off the hub the device's
// own bytes reach every controller that reads the link (a printer and the
// peripherals opened without an id on a forwarding printer): the answer is
// expected in the asker's conversation and, as a copy, in each other
// reader's, which holds that reader's data while the answer is due and
// takes the answer silently. Not in time, the copies are owed as the
// asker's entry is. They follow it: once it ends (or goes stale) they end
// when the port has handed that read on. The other readers stay (their
// controllers wait to leave) until the ask ends.
// Hidden: the public header only names it.
class TarnControllerDevices::LinkAnswer {
 public:
  // `deviceStream`: the answer comes among the device's own bytes, so a
  // controller that is not the device's leaves its entry to the device's
  // own conversation (a printer's reading the link), in order with the
  // printer's entries.
  explicit LinkAnswer(TarnControllerDevices& asker, bool deviceStream = true);
  ~LinkAnswer();
  LinkAnswer(const LinkAnswer&) = delete;
  LinkAnswer& operator=(const LinkAnswer&) = delete;

  // Where the asker's entry goes.
  Conversation& conversation() const { return *lead_; }
  // `entry` makes the asker's entry in conversation(); then each other
  // reader expects an answer of `form` (`late` once given up).
  Conversation::Ticket expect(const std::function<Conversation::Ticket(Conversation&)>& entry,
                              const Conversation::Form& form, const Conversation::Form& late = nullptr);
  // A job's end answer (the end-of-job marker of a job or of the print
  // buffer's fetch, a label job's line): `entry` makes the asker's entry in
  // conversation(); each other reader takes an answer of `copy` silently and
  // holds nothing back for it (none: no copy). A line to learn is held back
  // there for at most `bound` seconds, until the asker's entry takes its line.
  Conversation::Ticket expectMarker(const std::function<Conversation::Ticket(Conversation&)>& entry,
                                    const Conversation::Form& copy = Conversation::endOfJobMarker(),
                                    std::optional<uint8_t> follower = std::nullopt,
                                    std::optional<double> bound = std::nullopt);
  // Nothing went out: nothing is expected anywhere.
  void cancel(const Conversation::Ticket& ticket);
  // Its write was cut, its rest going out first on the next write
  // (Conversation::cutWithRestKept); the copies follow a request its caller
  // waits for, and end otherwise.
  void cutWithRestKept(const Conversation::Ticket& ticket, WrittenAt at, bool waits);
  // It went out, its first byte on the port's connection `link`.
  void written(const Conversation::Ticket& ticket, WrittenAt at);
  // Waits at most `seconds` for the answer; not in time, the copies are owed
  // as the asker's entry is.
  std::optional<Conversation::Bytes> await(const Conversation::Ticket& ticket, double seconds);
  // The answer of `form` to the application's own request, written already
  // (the public readers), within `seconds`: it may have come, whole or
  // begun, before the reader asked (`past`: the response buffer of the
  // conversation() the entry goes to).
  std::optional<Conversation::Bytes> awaitSince(const Conversation::Form& form, const Conversation::Form& late,
                                                const std::function<Conversation::Bytes()>& past, double seconds);

 private:
  using Copies = std::vector<std::pair<std::weak_ptr<Conversation>, Conversation::Ticket>>;
  // The copies end once the port has handed on the read in which `lead`
  // ended (answered, cancelled, dropped, forgotten or stale).
  void followLead(const Conversation::Ticket& lead, Copies copies);
  void cancelCopies();
  std::shared_ptr<DevCommunicator> port_;
  std::shared_ptr<Conversation> lead_;
  std::vector<std::shared_ptr<Conversation>> others_;  // where the copies go
  std::vector<const TarnControllerDevices*> owners_;   // of the borrowed conversations
  std::vector<std::pair<std::shared_ptr<Conversation>, Conversation::Ticket>> copies_;
};

// Runs `write` (whether anything went out) for what `ticket` expects in
// `holder` (the conversation that holds the entry, or the LinkAnswer that
// made it): the entry is out on the connection the write's first byte went
// out on, so a loss of that connection ends it and the loss of an earlier
// one leaves it waiting; nothing out, it is cancelled (no answer is coming,
// and a later one is not its). A write cut inside a hub frame whose rest the
// port keeps asks all the same once the rest goes out, failed or not: its
// answer is expected then (Conversation::cutWithRestKept). Returns whether
// anything went out.
template <class Holder>
bool writeFor(Holder& holder, const Conversation::Ticket& ticket, const std::function<bool()>& write) {
  const DevCommunicator::WriteMark mark;
  const bool out = write();
  if (mark.restKept()) {
    holder.cutWithRestKept(ticket, mark.at(), out);
  } else if (out) {
    holder.written(ticket, mark.at());
  } else {
    holder.cancel(ticket);
  }
  return out;
}

// The probe's answer: a lone 00 first, or "_", the four bytes of the
// response type (any of them may be 00) and the 00 right after them. Once
// the probe gave up the lone 00 still is its answer (a device that forwards
// nothing answers it so, late or not), where nothing came behind it.
AnswerShape interfaceTypeAnswer();

// An answer accepted by `accepts` when it is given every byte from the
// request's own first one on: the hub sends a reply in one frame, so it is
// all of what came; what it refuses is begun while the request waits, and
// nothing once it gave up. `accepts` may run on the port's thread after its
// request gave up: it owns everything it uses.
AnswerShape wholeReplyShape(std::function<bool(const std::vector<uint8_t>&)> accepts);

}  // namespace tarn
