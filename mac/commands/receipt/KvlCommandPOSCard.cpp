// Receipt builder: magnetic stripe reader and smart card reader commands, and
// the parsers that find the readers' answers in the collected bytes. Track
// data, sentinels and APDUs are secrets: only their lengths reach the log.
#include <algorithm>
#include <array>
#include <cstdio>

#include "KvlCommandPOS.h"
#include "KvlEncryptionUtil.h"

namespace tarn {

namespace {

using Span = std::span<const uint8_t>;
using Track = std::optional<std::string>;

constexpr uint8_t kFS = 0x1C;
constexpr uint8_t kUS = 0x1F;

std::string lengthOf(size_t size) { return kvlFormat("(length %zu)", size); }

// Lets a caller pass null for a result it does not want. Otherwise whatever the target held is
// replaced.
template <typename T>
void put(T* out, T value) {
  if (out != nullptr) *out = std::move(value);
}

bool isTrack(uint8_t track) { return track >= '1' && track <= '3'; }

bool isAscii(Span bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b < 0x80; });
}

// Returns an index counted from the start of data, not from the start position. The first test
// keeps the search from beginning past the end, and an empty pattern counts as not found.
std::optional<size_t> find(Span data, Span pattern, size_t from = 0) {
  if (from > data.size() || pattern.empty()) return std::nullopt;
  const auto it = std::search(data.begin() + static_cast<ptrdiff_t>(from), data.end(), pattern.begin(), pattern.end());
  if (it == data.end()) return std::nullopt;
  return static_cast<size_t>(it - data.begin());
}

std::optional<size_t> findByte(Span data, uint8_t byte, size_t from = 0) { return find(data, Span(&byte, 1), from); }

// to is one past the last byte. Callers must ensure from <= to <= data.size(), or the subtraction
// wraps.
Span sub(Span data, size_t from, size_t to) { return data.subspan(from, to - from); }

std::string text(Span bytes) { return std::string(bytes.begin(), bytes.end()); }

// Bytes up to the first zero byte.
Span untilZero(Span bytes) {
  const auto zero = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes.first(static_cast<size_t>(zero - bytes.begin()));
}

// Keeps empty fields, so a field's position still tells which track it belongs to: "A,,B" split at
// commas gives "A", "" and "B". Empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Returns a new vector without the bytes from up to but excluding to. Being a copy, the result can
// be assigned to the very vector that data views.
KvlBytes without(Span data, size_t from, size_t to) {
  KvlBytes rest(data.begin(), data.begin() + static_cast<ptrdiff_t>(from));
  rest.insert(rest.end(), data.begin() + static_cast<ptrdiff_t>(to), data.end());
  return rest;
}

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The plain reader's field of a track without its sentinel characters.
std::string stripSentinels(const std::string& field, int track) {
  const char start = track == 1 ? '%' : ';';
  if (field.empty() || (field.front() != start && field.back() != '?')) return field;
  // "%ABC?" on track 1 becomes "ABC". A one-character field becomes empty before size() - 2 could
  // wrap.
  return field.size() < 2 ? std::string() : field.substr(1, field.size() - 2);
}

// One smart-card frame: 02 80 n, n bytes (status first), FF.
struct SmartCardFrame {
  size_t start;
  uint8_t status;
  // A view into the searched bytes, usable only as long as they stay in place.
  Span response;
  size_t end;  // one past the FF
};

std::optional<SmartCardFrame> findSmartCardFrame(Span data) {
  static constexpr uint8_t kHeader[] = {0x02, 0x80};
  const std::optional<size_t> start = find(data, kHeader);
  // The length byte must be present before it is read. An incomplete frame gives nothing, and the
  // smart card parsers then leave their outputs alone, so the caller can try again with more
  // bytes.
  if (!start || *start + 2 >= data.size()) return std::nullopt;
  const size_t length = data[*start + 2];
  // Three header bytes and the body precede the trailer. For 02 80 03 00 90 00 FF it sits at 0 + 3
  // + 3 = 6; the status is 00, the response 90 00 and end is 7.
  const size_t trailer = *start + 3 + length;
  // A body without its status byte is no frame.
  if (length == 0 || trailer >= data.size() || data[trailer] != 0xFF) return std::nullopt;
  return SmartCardFrame{*start, data[*start + 3], sub(data, *start + 4, trailer), trailer + 1};
}

bool isListedStatus(uint8_t status) {
  static constexpr uint8_t kListed[] = {0x00, 0x01, 0x02, 0x03, 0x07, 0x08, 0x09, 0x0A, 0x15, 0xA2,
                                        0xA3, 0xB0, 0xBB, 0xBD, 0xBE, 0xF7, 0xF8, 0xFD, 0xFE};
  return std::find(std::begin(kListed), std::end(kListed), status) != std::end(kListed);
}

// The command parsers: frame, remaining bytes, success, status (0 when unlisted).
std::optional<SmartCardFrame> smartCardCommand(Span data, KvlBytes* remainData, bool* success, uint8_t* commandStatus) {
  // Preset because parseSmartCardCommon writes only a listed status. An unlisted 0x44 therefore
  // comes out as success false with status 0.
  uint8_t status = 0;
  KvlBytes rest;
  bool ok = false;
  if (!KvlCommandPOS::parseSmartCardCommon(data, &rest, nullptr, &ok, &status)) return std::nullopt;
  // data must not view the bytes held by *remainData: they are replaced here, and data is searched
  // again below to get the frame with its response.
  put(remainData, std::move(rest));
  put(success, ok);
  put(commandStatus, status);
  return findSmartCardFrame(data);
}

}  // namespace

// Shared by the setters for start and end characters, which differ only in the function byte. The
// characters are limited to 1 to 10 bytes from 0x20 to 0x7F.
bool KvlCommandPOS::addSentinelCharacter(uint8_t function, uint8_t track, const std::string& character) {
  if (!isTrack(track)) return setResult(false, "Invalidate track.");
  if (character.empty()) return setResult(false, "character length is 0");
  const bool printable = std::all_of(character.begin(), character.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7F;
  });
  if (character.size() > 10 || !printable) return setResult(false, "invalidate character");
  // Counts function, track and characters, at most 12, so the high length byte can stay 0.
  // Function 0x32 with track '1' and "%%" gives 08 4D 53 04 00 32 31 25 25.
  const size_t length = 2 + character.size();
  const KvlBytes command =
      kvlJoinBytes({0x08, 0x4D, 0x53, static_cast<uint8_t>(length), 0x00, function, track}, bytesOf(character));
  appendData(command);
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetStartSentinelCharacterWithTrack(uint8_t track, const std::string& character) {
  logCall("addSetStartSentinelCharacterWithTrack:character:", kvlFormat("%d, ", track) + lengthOf(character.size()));
  return addSentinelCharacter(0x32, track, character);
}

bool KvlCommandPOS::addSetEndSentinelCharacterWithTrack(uint8_t track, const std::string& character) {
  logCall("addSetEndSentinelCharacterWithTrack:character:", kvlFormat("%d, ", track) + lengthOf(character.size()));
  return addSentinelCharacter(0x33, track, character);
}

bool KvlCommandPOS::addSetSentinelCharacterWithMode(uint8_t mode) {
  logCall("addSetSentinelCharacterWithMode:", kvlFormat("%d", mode));
  if (mode > 2) return setResult(false, "Invalidate mode.");
  appendData(KvlBytes{0x08, 0x4D, 0x53, 0x02, 0x00, 0x31, mode});
  return setResult(true, std::nullopt);
}

// The full 32-bit value is compared with the letters before it is narrowed, so 0x142 is refused
// instead of going out as 'B'.
bool KvlCommandPOS::addSetMsrReadMode(int32_t mode) {
  logCall("addSetMsrReadMode:", kvlFormat("%d", mode));
  static constexpr int32_t kModes[] = {'B', 'D', 'E', 'F', 'G', 'H', 'c'};
  if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes)) {
    return setResult(false, "Invalidate mode");
  }
  appendData(KvlBytes{0x1B, 0x4D, static_cast<uint8_t>(mode)});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addGetSentinelCharacterWithTrack(uint8_t track) {
  logCall("addGetSentinelCharacterWithTrack:", kvlFormat("%d", track));
  if (!isTrack(track)) return setResult(false, "Invalidate track");
  appendData(KvlBytes{0x08, 0x4D, 0x53, 0x02, 0x00, 0x34, track});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addCheckMsrEncryptMode() {
  // The printer reads this length field as written: 2, with one byte behind it.
  appendData(KvlBytes{0x08, 0x4D, 0x53, 0x02, 0x00, 0x35});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetSmartCardPowerDown() {
  logCall("addSetSmartCardPowerDown", "");
  appendData(KvlBytes{0x1F, 0x53, 0x11});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetSmartCardPowerUp() {
  logCall("addSetSmartCardPowerUp", "");
  appendData(KvlBytes{0x1F, 0x53, 0x12});
  return setResult(true, std::nullopt);
}

// The length goes out as one byte, hence the limit of 255. An empty command is accepted and sent
// as 1F 53 15 00.
bool KvlCommandPOS::addSetSmartCardSendCommand(Span command) {
  logCall("addSetSmartCardSendCommand:", lengthOf(command.size()));
  if (command.size() > 255) return setResult(false, "command length error");
  appendData(kvlJoinBytes({0x1F, 0x53, 0x15, static_cast<uint8_t>(command.size())}, command));
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addSetSmartCardOperatingMode(uint8_t mode) {
  logCall("addSetSmartCardOperatingMode:", kvlFormat("%d", mode));
  if (mode > 1) return setResult(false, "Invalidate mode");
  appendData(KvlBytes{0x1F, 0x53, 0x16, mode});
  return setResult(true, std::nullopt);
}

bool KvlCommandPOS::addGetSmartCardStatus() {
  logCall("addGetSmartCardStatus", "");
  appendData(KvlBytes{0x1F, 0x53, 0x17});
  return setResult(true, std::nullopt);
}

// type is a digit byte, the same three values that parseSmartCardType accepts, whereas the
// operating mode above is a raw 0 or 1.
bool KvlCommandPOS::addSetSmartCardType(uint8_t type) {
  logCall("addSetSmartCardType:", kvlFormat("%d", type));
  if (type < '0' || type > '2') return setResult(false, "Invalidate type");
  appendData(KvlBytes{0x1F, 0x53, 0x20, type});
  return setResult(true, std::nullopt);
}

// Reads 37 81, a track digit, the start characters, US, the end characters and a closing zero
// byte. 37 81 31 25 1F 3F 00 gives track '1', "%" and "?", and these seven bytes are cut from the
// remaining data.
bool KvlCommandPOS::parseSentinelCharacterResponse(Span data, KvlBytes* remainData, uint8_t* track,
                                                   std::string* startCharacters, std::string* endCharacters) {
  logCall("parseSentinelCharacterResponse:remainData:track:startCharacters:endCharacters:", lengthOf(data.size()));
  static constexpr uint8_t kHeader[] = {0x37, 0x81};
  const std::optional<size_t> start = find(data, kHeader);
  if (!start) return false;
  const std::optional<size_t> zero = findByte(data, 0x00);
  // Ensures that the track byte at start + 2 exists and that the range of body cannot run
  // backwards.
  if (!zero || *zero <= *start + 2) return false;
  const Span body = sub(data, *start + 3, *zero);
  const std::vector<std::string> parts =
      isAscii(body) ? split(text(body), static_cast<char>(kUS)) : std::vector<std::string>{};
  // A body that is not ASCII or lacks exactly one US ends here with all bytes handed back; the
  // returns above leave remainData untouched.
  if (parts.size() != 2) {
    put(remainData, KvlBytes(data.begin(), data.end()));
    return false;
  }
  put(track, data[*start + 2]);
  put(startCharacters, parts[0]);
  put(endCharacters, parts[1]);
  put(remainData, without(data, *start, *zero + 1));
  return true;
}

bool KvlCommandPOS::parseMsrEncryptMode(Span data, KvlBytes* remainData, bool* useEncryptMode) {
  logCall("parseMsrEncryptMode:remainData:useEncryptMode:", lengthOf(data.size()));
  // Both pointers are required here, because the results are written straight through them and not
  // by put.
  if (data.empty() || remainData == nullptr || useEncryptMode == nullptr) return false;
  *useEncryptMode = data[0] == 0x01;
  *remainData = KvlBytes(data.begin() + 1, data.end());
  return true;
}

// Cuts out records of the form 02, type letter, '1' '1', one or two FS, fields, 03 0D 0A. A later
// record overwrites a track set by an earlier one. If non-empty data holds no record, the track
// outputs stay as they were but remainData still gets all bytes.
bool KvlCommandPOS::parseMsrCardData(Span data, KvlBytes* remainData, Track* track1, Track* track2, Track* track3) {
  logCall("parseMsrCardData:remainData:track1:track2:track3:", lengthOf(data.size()));
  if (data.empty()) return false;
  // Tracks of each type letter 'A'..'F'.
  static constexpr std::array<std::array<int, 3>, 6> kTracks = {
      {{1, 0, 0}, {2, 0, 0}, {1, 2, 0}, {3, 0, 0}, {2, 3, 0}, {1, 2, 3}}};
  static constexpr uint8_t kEnd[] = {0x03, 0x0D, 0x0A};
  KvlBytes copy(data.begin(), data.end());
  std::array<Track, 3> tracks;
  bool found = false;
  size_t from = 0;
  while (const std::optional<size_t> stx = findByte(copy, 0x02, from)) {
    const size_t letterAt = *stx + 1;
    from = letterAt;
    if (letterAt >= copy.size() || copy[letterAt] < 'A' || copy[letterAt] > 'F') continue;
    const uint8_t letter = copy[letterAt];
    // These letters name more than one track and carry a second FS, so their fields start five
    // bytes after the letter instead of four.
    const bool twoSeparators = letter == 'C' || letter == 'E' || letter == 'F';
    const size_t fieldsAt = letterAt + (twoSeparators ? 5 : 4);
    if (fieldsAt > copy.size() || copy[letterAt + 1] != '1' || copy[letterAt + 2] != '1' || copy[letterAt + 3] != kFS ||
        (twoSeparators && copy[letterAt + 4] != kFS)) {
      continue;
    }
    const std::optional<size_t> etx = find(copy, kEnd, fieldsAt);
    // The record has begun but its end is not there yet; its bytes stay in copy and go back
    // through remainData.
    if (!etx) break;
    // For 02 41 31 31 1C, "%ABC?", 03 0D 0A, fieldsAt is 5 and etx is 10. Letter 'A' names track
    // 1, which becomes "ABC", and 13 bytes are cut.
    const Span fields = untilZero(sub(copy, fieldsAt, *etx));
    if (isAscii(fields)) {
      const std::vector<std::string> parts = split(text(fields), static_cast<char>(kFS));
      // A zero ends the row. Letter 'E' has {2, 3, 0}, so the first field goes to track 2 and the
      // second to track 3.
      const std::array<int, 3>& named = kTracks[letter - 'A'];
      for (size_t i = 0; i < named.size() && named[i] != 0; ++i) {
        if (i < parts.size()) tracks[named[i] - 1] = stripSentinels(parts[i], named[i]);
      }
    }
    copy = without(copy, *stx, *etx + sizeof kEnd);
    found = true;
    // The cut has moved the later bytes, so old positions no longer hold and the search restarts.
    // copy shrinks each time, which ends the loop.
    from = 0;
  }
  if (found) {
    put(track1, tracks[0]);
    put(track2, tracks[1]);
    put(track3, tracks[2]);
  }
  put(remainData, std::move(copy));
  return found;
}

// Finds tracks by the caller's sentinels instead of a record header: start sentinel, field, end
// sentinel, CR LF. Tracks are tried in the order 1, 2, 3. An empty field still counts as a track
// that was read.
bool KvlCommandPOS::parseMsrCardData(Span data, KvlBytes* remainData, bool isEncrypt,
                                     const std::string& track1StartSentinel, const std::string& track1EndSentinel,
                                     const std::string& track2StartSentinel, const std::string& track2EndSentinel,
                                     const std::string& track3StartSentinel, const std::string& track3EndSentinel,
                                     Track* track1, Track* track2, Track* track3) {
  const std::array<std::pair<const std::string*, const std::string*>, 3> sentinels = {
      {{&track1StartSentinel, &track1EndSentinel},
       {&track2StartSentinel, &track2EndSentinel},
       {&track3StartSentinel, &track3EndSentinel}}};
  logCall(
      "parseMsrCardData:remainData:isEncrypt:track1StartSentinel:track1EndSentinel:"
      "track2StartSentinel:track2EndSentinel:track3StartSentinel:track3EndSentinel:"
      "track1:track2:track3:",
      lengthOf(data.size()) + ", " + lengthOf(track1StartSentinel.size()) + ", " + (isEncrypt ? "Y" : "N") + ", " +
          lengthOf(track1EndSentinel.size()) + ", " + lengthOf(track2StartSentinel.size()) + ", " +
          lengthOf(track2EndSentinel.size()) + ", " + lengthOf(track3StartSentinel.size()) + ", " +
          lengthOf(track3EndSentinel.size()));
  KvlBytes copy(data.begin(), data.end());
  std::array<Track, 3> tracks;
  size_t sentinelBytes = 0;
  for (const auto& [start, end] : sentinels) sentinelBytes += start->size() + end->size();
  // Moves copy away, so it may only be called as the last step before returning. Tracks that were
  // not read are handed out as empty optionals.
  const auto handOut = [&](bool result) {
    put(track1, tracks[0]);
    put(track2, tracks[1]);
    put(track3, tracks[2]);
    put(remainData, std::move(copy));
    return result;
  };
  if (data.size() <= sentinelBytes) return handOut(false);

  static constexpr uint8_t kCrLf[] = {0x0D, 0x0A};
  bool anyText = false;
  for (size_t i = 0; i < sentinels.size(); ++i) {
    const std::string& startSentinel = *sentinels[i].first;
    const std::string& endSentinel = *sentinels[i].second;
    if (startSentinel.empty() || endSentinel.empty()) continue;
    const std::optional<size_t> start = find(copy, bytesOf(startSentinel));
    const std::optional<size_t> end = find(copy, bytesOf(endSentinel));
    // The end sentinel may follow the start sentinel directly, which gives an empty field, but it
    // may not lie before that point, or the range of field would run backwards.
    if (!start || !end || *end < *start + startSentinel.size()) continue;
    const size_t crlfAt = *end + endSentinel.size();
    // find may match further on, so its result is compared with the exact place: CR LF must follow
    // the end sentinel at once.
    if (find(copy, kCrLf, crlfAt) != crlfAt) continue;
    const size_t recordEnd = crlfAt + sizeof kCrLf;
    const Span field = sub(copy, *start + startSentinel.size(), *end);
    std::optional<KvlBytes> plain = KvlBytes(field.begin(), field.end());
    if (isEncrypt && !field.empty()) {
      KvlEncryptionUtil util;
      std::optional<KvlBytes> key = util.getKvlDecriptionKey();
      if (!key) {
        logCall("parseMsrCardData",
                std::string("no card-data key: set key1, key2 and key3 in ") + KvlEncryptionUtil::kKeySettingsFile);
        plain.reset();
      } else {
        plain = util.decriptionDataWithTDES(field, *key);
        std::fill(key->begin(), key->end(), uint8_t{0});
      }
      if (!plain) {
        // The card failed; the caller gets the bytes without this track so
        // that it does not try the same bytes again.
        put(remainData, without(copy, *start, recordEnd));
        return false;
      }
    }
    const Span bytes = untilZero(*plain);
    if (!isAscii(bytes)) continue;
    tracks[i] = text(bytes);
    anyText = true;
    // Drops the record and everything before it, so the next track is searched only behind it.
    // With "%A?" CR LF ";12?" CR LF, five bytes go after track 1; track 2 then starts at 0 and
    // cannot match the '?' of track 1.
    copy.erase(copy.begin(), copy.begin() + static_cast<ptrdiff_t>(recordEnd));
  }
  return handOut(anyText);
}

bool KvlCommandPOS::parseSmartCardCommon(Span data, KvlBytes* remainData, KvlBytes* responseData, bool* success,
                                         uint8_t* commandStatus) {
  logCall("parseSmartCardCommon:remainData:responseData:success:commandStatus:", lengthOf(data.size()));
  const std::optional<SmartCardFrame> frame = findSmartCardFrame(data);
  if (!frame) return false;
  put(responseData, KvlBytes(frame->response.begin(), frame->response.end()));
  put(success, frame->status == 0x00);
  // For an unlisted status *commandStatus keeps the caller's value, so set it before the call, as
  // smartCardCommand does.
  if (isListedStatus(frame->status)) put(commandStatus, frame->status);
  put(remainData, without(data, frame->start, frame->end));
  return true;
}

// The return value says only that a frame was found; whether the command worked is in *success.
bool KvlCommandPOS::parseSmartCardPowerDown(Span data, KvlBytes* remainData, bool* success, uint8_t* commandStatus) {
  return smartCardCommand(data, remainData, success, commandStatus).has_value();
}

bool KvlCommandPOS::parseSmartCardPowerUp(Span data, KvlBytes* remainData, bool* success, uint8_t* commandStatus,
                                          KvlBytes* atrData) {
  const std::optional<SmartCardFrame> frame = smartCardCommand(data, remainData, success, commandStatus);
  if (!frame) return false;
  put(atrData, KvlBytes(frame->response.begin(), frame->response.end()));
  return true;
}

bool KvlCommandPOS::parseSmartCardStatus(Span data, KvlBytes* remainData, bool* success, uint8_t* commandStatus,
                                         uint8_t* status) {
  const std::optional<SmartCardFrame> frame = smartCardCommand(data, remainData, success, commandStatus);
  if (!frame) return false;
  // Written only for a response of exactly one byte. Otherwise *status keeps the caller's value
  // and the method still returns true.
  if (frame->response.size() == 1) put(status, frame->response[0]);
  return true;
}

bool KvlCommandPOS::parseSmartCardOperatingMode(Span data, KvlBytes* remainData, bool* success,
                                                uint8_t* commandStatus) {
  return smartCardCommand(data, remainData, success, commandStatus).has_value();
}

bool KvlCommandPOS::parseSmartCardSendCommand(Span data, KvlBytes* remainData, bool* success, uint8_t* commandStatus,
                                              KvlBytes* commandResponseData) {
  const std::optional<SmartCardFrame> frame = smartCardCommand(data, remainData, success, commandStatus);
  if (!frame) return false;
  put(commandResponseData, KvlBytes(frame->response.begin(), frame->response.end()));
  return true;
}

// Searches for the frame itself because the byte in the status place is the type digit here, so
// the rule that 0x00 means success does not apply. 02 80 01 31 FF gives type '1'.
bool KvlCommandPOS::parseSmartCardType(Span data, KvlBytes* remainData, uint8_t* type) {
  logCall("parseSmartCardType:remainData:type:", lengthOf(data.size()));
  const std::optional<SmartCardFrame> frame = findSmartCardFrame(data);
  if (!frame || frame->status < '0' || frame->status > '2') return false;
  put(type, frame->status);
  put(remainData, without(data, frame->start, frame->end));
  return true;
}

}  // namespace tarn
