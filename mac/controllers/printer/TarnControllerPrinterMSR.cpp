// The magnetic stripe reader of the mobile receipt printers: its read mode,
// its sentinels, and the card records taken out of the response buffer.
// Track data never reaches the log; sentinels are logged by their length.

#include <algorithm>
#include <array>

#include "internal/Log.h"
#include "CatalogueModelNames.h"
#include "Clock.h"
#include "Conversation.h"
#include "KvlCommandPOS.h"
#include "PrinterSupport.h"
#include "TarnControllerPrinter.h"

namespace tarn {

namespace {

// Both MSR requests hand these seconds to prepareRequest, and the time it returns is what the wait
// for the answer may use.
constexpr double kMsrAnswerWait = 2.0;
constexpr uint8_t kMemorySwitchHeader[] = {0x37, 0x21};
constexpr uint8_t kSentinelHeader[] = {0x37, 0x81};
// Two bytes of the record stand ahead of this mark, so checkMsrData starts its copy at mark - 2.
constexpr uint8_t kPlainRecordMark[] = {0x31, 0x31, 0x1C};
constexpr uint8_t kPlainRecordEnd[] = {0x03, 0x0D, 0x0A};
constexpr uint8_t kCrLf[] = {0x0D, 0x0A};

using Iter = TarnControllerDevices::Bytes::iterator;

// Taking the pattern as an array reference lets N come from its type, so the table's full length
// is searched. Returns to when the pattern is absent.
template <size_t N>
Iter find(Iter from, Iter to, const uint8_t (&pattern)[N]) {
  return std::search(from, to, std::begin(pattern), std::end(pattern));
}

// The read mode from the first three switch characters.
void applyMemorySwitch(uint8_t c1, uint8_t c2, uint8_t c3, int64_t& sentinelType, bool& encrypted) {
  if (c1 != '0') encrypted = true;
  // The second and third characters choose the type: "10" gives 2, "00" gives 0 and "01" gives 1.
  // Any other pair, such as "11", leaves the type as it was, which after msrReady is 3.
  if (c2 == '1' && c3 == '0') {
    sentinelType = 2;
  } else if (c2 == '0' && c3 == '0') {
    sentinelType = 0;
  } else if (c2 == '0' && c3 == '1') {
    sentinelType = 1;
  }
}

}  // namespace

bool TarnControllerPrinter::isMsrModel() const { return modelNameContains(model_names::kMsrSeriesMarker); }

void TarnControllerPrinter::resetMsrState() {
  // The whole state is replaced under one lock, so no reader holding msrMutex_ sees new sentinels
  // beside old tracks.
  std::lock_guard lock(msrMutex_);
  msr_ = MsrState{};
}

int64_t TarnControllerPrinter::sentinelType() const {
  std::lock_guard lock(msrMutex_);
  return msr_.sentinelType;
}

void TarnControllerPrinter::setSentinelType(int64_t type) {
  std::lock_guard lock(msrMutex_);
  msr_.sentinelType = type;
}

bool TarnControllerPrinter::msrDataEncription() const {
  std::lock_guard lock(msrMutex_);
  return msr_.encrypted;
}

void TarnControllerPrinter::setMsrDataEncription(bool on) {
  std::lock_guard lock(msrMutex_);
  msr_.encrypted = on;
}

std::string TarnControllerPrinter::msrSentinelCharacter(int track, bool start) const {
  // Tracks count from 1 here while the table counts from 0: the end sentinel of track 2 is
  // sentinels[1][1]. A number outside 1 to 3 reads as an empty string, and the setter below
  // ignores it.
  if (track < 1 || track > 3) return {};
  std::lock_guard lock(msrMutex_);
  return msr_.sentinels[track - 1][start ? 0 : 1];
}

void TarnControllerPrinter::setMsrSentinelCharacter(int track, bool start, const std::string& text) {
  if (track < 1 || track > 3) return;
  std::lock_guard lock(msrMutex_);
  msr_.sentinels[track - 1][start ? 0 : 1] = text;
}

// The index counts from 0 and is not checked, so callers must keep to 0 to 2. An empty string
// means that the model or the read mode gives no tracks; otherwise the stored value is returned,
// and it may be nullopt.
std::optional<std::string> TarnControllerPrinter::track(int index) {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter(MSR)::getTrackData", "track = %d", index + 1);
  if (!isMsrModel()) return std::string();
  std::lock_guard lock(msrMutex_);
  // Type 3 stands from the start of msrReady until a known read mode is answered. Tracks read
  // earlier are withheld meanwhile but not erased.
  if (msr_.sentinelType == 3) return std::string();
  return msr_.tracks[index];
}

// Unlike track(), this takes no operation lock and ignores model and read mode, so it also returns
// tracks that type 3 withholds there.
std::optional<std::string> TarnControllerPrinter::storedTrack(int index) const {
  std::lock_guard lock(msrMutex_);
  return msr_.tracks[index];
}

std::optional<std::string> TarnControllerPrinter::getTrack1Data() { return track(0); }
std::optional<std::string> TarnControllerPrinter::getTrack2Data() { return track(1); }
std::optional<std::string> TarnControllerPrinter::getTrack3Data() { return track(2); }

int64_t TarnControllerPrinter::msrReady() {
  const OperationLock operation(*this);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter(MSR)::msrReady", "call");
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!isMsrModel()) return TARN_FAIL;
  // Set before the question goes out, because applyMemorySwitch writes a type only for the pairs
  // it knows. Without this, an unknown answer would leave the previous mode in force.
  setSentinelType(3);
  if (const int64_t r = checkMsrReadMode(); r != TARN_SUCCESS) return r;
  // Only type 2 cuts records by sentinels, so the other types need no further questions. A mode
  // that was answered but not recognised also ends here, with type 3 kept.
  if (sentinelType() != 2) return TARN_SUCCESS;
  {
    std::lock_guard lock(msrMutex_);
    // Emptied first because a track whose question gets no answer keeps what it had. The lock ends
    // with this block, since checkMsrSentinelCharacters takes msrMutex_ itself.
    for (auto& pair : msr_.sentinels) pair[0] = pair[1] = "";
  }
  // The tracks are the characters '1' to '3', not the numbers, the same form in which the answer
  // names its track.
  for (const uint8_t track : {'1', '2', '3'}) {
    if (const int64_t r = checkMsrSentinelCharacters(track); r != TARN_SUCCESS) return r;
  }
  return TARN_SUCCESS;
}

int64_t TarnControllerPrinter::checkMsrReadMode() {
  const OperationLock operation(*this);
  static const char* const kFunc = "TarnControllerPrinter(MSR)::checkMsrReadMode";
  TARN_LOG(LogLevel::trace, kFunc, "call");
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (!isMsrModel()) return TARN_FAIL;
  if (refusedOnPortThread(kFunc)) return TARN_FAIL;
  const double left = prepareRequest(kMsrAnswerWait, 0);
  setInternal(true);
  KvlCommandPOS builder(modelName());
  builder.addGetMemorySwitchInfoWithNumber(8);
  // An answer cut short is none; a later one may follow it.
  const auto form = Conversation::headed(Bytes(std::begin(kMemorySwitchHeader), std::end(kMemorySwitchHeader)), 3);
  LinkAnswer ask(*this);
  // The answer is expected before the request is written, so a quick reply cannot arrive with
  // nobody waiting for it. When the write fails, there is no wait and the method returns
  // TARN_FAIL.
  const auto ticket = ask.expect([&](Conversation& c) { return c.expectAnswer(form); }, form);
  std::optional<Bytes> answer;
  if (writeFor(ask, ticket, [&] { return sendMsrRequest(builder); })) answer = ask.await(ticket, left);
  setInternal(false);
  const bool found = answer.has_value();
  if (found) {
    cutFromResponseBuffer(*answer);
    // The three bytes read from here have no size check of their own; they rely on the count of 3
    // given to the form above.
    const uint8_t* body = answer->data() + std::size(kMemorySwitchHeader);
    std::lock_guard lock(msrMutex_);
    applyMemorySwitch(body[0], body[1], body[2], msr_.sentinelType, msr_.encrypted);
  }
  TARN_LOG(LogLevel::trace, kFunc, "answer = %s, sentinelType = %ld", found ? "Y" : "N",
           static_cast<long>(sentinelType()));
  return found ? TARN_SUCCESS : TARN_FAIL;
}

int64_t TarnControllerPrinter::checkMsrSentinelCharacters(uint8_t track) {
  const OperationLock operation(*this);
  static const char* const kFunc = "TarnControllerPrinter(MSR)::checkMsrSentinelCharacters:";
  TARN_LOG(LogLevel::trace, kFunc, "track = %d", track);
  if (!deviceOpen()) return TARN_FAIL_NO_OPEN;
  if (refusedOnPortThread(kFunc)) return TARN_FAIL;
  const double left = prepareRequest(kMsrAnswerWait, 0);
  setInternal(true);
  KvlCommandPOS builder(modelName());
  builder.addGetSentinelCharacterWithTrack(track);
  const auto form = Conversation::headed(Bytes(std::begin(kSentinelHeader), std::end(kSentinelHeader)));
  LinkAnswer ask(*this);
  const auto ticket = ask.expect([&](Conversation& c) { return c.expectAnswer(form); }, form);
  std::optional<Bytes> answer;
  if (writeFor(ask, ticket, [&] { return sendMsrRequest(builder); })) answer = ask.await(ticket, left);
  setInternal(false);
  // No answer (also none asked for): the track's sentinels stay as they were.
  if (!answer) return TARN_SUCCESS;
  cutFromResponseBuffer(*answer);
  uint8_t answeredTrack = 0;
  std::string startText, endText;
  // The track named in the answer, not the one asked for, picks the pair: '2' - '1' gives index 1.
  // The range test keeps that index inside the table.
  if (KvlCommandPOS::parseSentinelCharacterResponse(*answer, nullptr, &answeredTrack, &startText, &endText) &&
      answeredTrack >= '1' && answeredTrack <= '3') {
    TARN_LOG(LogLevel::trace, kFunc, "track %c sentinels, lengths %zu and %zu", answeredTrack, startText.size(),
             endText.size());
    std::lock_guard lock(msrMutex_);
    auto& pair = msr_.sentinels[answeredTrack - '1'];
    pair[0] = startText;
    pair[1] = endText;
  }
  return TARN_SUCCESS;
}

// Takes one plain record out of the buffer for types 0 and 1. Every early return leaves the buffer
// untouched, so a record that has only partly arrived can be completed by later bytes.
void TarnControllerPrinter::checkMsrData(Bytes& buffer) {
  if (!deviceOpen()) return;
  {
    std::lock_guard lock(msrMutex_);
    if (msr_.sentinelType != 0 && msr_.sentinelType != 1) return;
  }
  const auto mark = find(buffer.begin(), buffer.end(), kPlainRecordMark);
  // A mark at offset 0 or 1 has no room for the two record bytes that must precede it.
  if (mark == buffer.end() || mark - buffer.begin() < 2) return;
  const auto etx = find(mark + 3, buffer.end(), kPlainRecordEnd);
  if (etx == buffer.end()) return;
  const auto recordEnd = etx + 3;
  // With the mark at offset 5 and the end pattern at 40, recordEnd is 43 and the record is the 40
  // bytes from 3 to 42.
  const Bytes record(mark - 2, recordEnd);
  std::optional<std::string> t1, t2, t3;
  if (!KvlCommandPOS::parseMsrCardData(record, nullptr, &t1, &t2, &t3)) return;
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::checkMsrData:", "card read, record length = %zu", record.size());
  {
    std::lock_guard lock(msrMutex_);
    msr_.tracks[0] = std::move(t1);
    msr_.tracks[1] = std::move(t2);
    msr_.tracks[2] = std::move(t3);
  }
  // Erasing from the front also drops whatever stood ahead of the record, bytes 0 to 2 in that
  // example.
  buffer.erase(buffer.begin(), recordEnd);
}

void TarnControllerPrinter::checkMsrMultiSentinelData(Bytes& buffer) {
  if (!deviceOpen()) return;
  MsrState state;
  {
    std::lock_guard lock(msrMutex_);
    if (msr_.sentinelType != 2) return;
    // A copy keeps the sentinels and the encryption flag consistent for the whole parse without
    // holding the lock through it.
    state = msr_;
  }
  const std::string& first = state.sentinels[0][0];
  // An empty pattern would match at the very start of the buffer, so without a start sentinel for
  // track 1 nothing is searched.
  if (first.empty()) return;
  const auto start = std::search(buffer.begin(), buffer.end(), first.begin(), first.end());
  if (start == buffer.end()) return;
  // The record is complete with the CR LF that ends its third track.
  auto end = start;
  // For "A", "B" and "C", each followed by CR LF, end moves to 3, 6 and 9 bytes past start. If one
  // of the three is missing, the buffer stays whole for the next call.
  for (int i = 0; i < 3; ++i) {
    end = find(end, buffer.end(), kCrLf);
    if (end == buffer.end()) return;
    end += 2;
  }
  const Bytes record(start, end);
  std::optional<std::string> t1, t2, t3;
  const bool parsed = KvlCommandPOS::parseMsrCardData(
      record, nullptr, state.encrypted, state.sentinels[0][0], state.sentinels[0][1], state.sentinels[1][0],
      state.sentinels[1][1], state.sentinels[2][0], state.sentinels[2][1], &t1, &t2, &t3);
  TARN_LOG(LogLevel::trace, "TarnControllerPrinter::checkMsrMultiSentinelData:", "record length = %zu, parsed = %s",
           record.size(), parsed ? "Y" : "N");
  // A record that does not parse leaves the earlier tracks in place, yet it is still erased below.
  if (parsed) {
    std::lock_guard lock(msrMutex_);
    msr_.tracks[0] = std::move(t1);
    msr_.tracks[1] = std::move(t2);
    msr_.tracks[2] = std::move(t3);
  }
  // Whatever follows the record (an end-of-job answer, say) stays.
  buffer.erase(buffer.begin(), end);
}

}  // namespace tarn
