/*
 * Builds device command bytes in the mData buffer, which the append methods extend and
 * getBufferWithClear hands to the caller. The sound builders check their arguments first and end
 * in setResult, so a refusal leaves the buffer untouched and its reason in the last error message.
 * Bytes for an attached device are wrapped either behind a short prefix and a device ID, or in hub
 * frames. The free functions at the top convert hexadecimal device IDs, check UTF-8 and turn bytes
 * into log text.
 */
#include "KvlCommandObject.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include <unicode/ustring.h>

#include "CatalogueModelNames.h"
#include "KvlDataLogger.h"
#include "internal/Log.h"
#include "tarn/hubframe/HubFrame.h"
#include "tarn/platform/asciicase.h"
#include "tarn/platform/filecontent.h"

namespace tarn {

namespace {

// Every builder logs through the one data logger; its level mask is the
// process-wide switch.
void writeLogLine(const char* function, const std::string& text) {
  // Makes no level check of its own, so logCall, logText and setResult test the level before they
  // come here.
  KvlDataLogger::shared().print(logFlags(LogLevel::builder), function, 0, text);
}

// createCommandWithData writes these two bytes and validateResponseHeader expects them at the
// start of a reply, so a change here alters both directions.
constexpr uint8_t kForwardPrefix[] = {0x08, 0x7E};
constexpr std::string_view kFileScheme = "file://";

}  // namespace

const char* const kCustomDeviceVID = "customDeviceVID";
const char* const kCustomDevicePID = "customDevicePID";

// Reads like a scanner, not a strict parser: it skips leading white space and one "0x", then stops
// at the first character that is not a hexadecimal digit. " 0x1F90" gives 0x1F90, while "0x" alone
// has no digits and gives nullopt. Beyond four digits the low 16 bits remain, so "12345" gives
// 0x2345.
std::optional<uint16_t> kvlScanHex(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && platform::asciiIsSpace(text[i])) ++i;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  unsigned value = 0;
  size_t digits = 0;
  for (; i < text.size() && platform::asciiIsHexDigit(text[i]); ++i, ++digits) {
    // In ASCII the digits sort below the letters, so one comparison picks the branch: 'b' becomes
    // 'b' - 'a' + 10 = 11.
    const char c = platform::asciiLower(text[i]);
    value = (value << 4) | static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  if (digits == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<std::string> kvlCustomDeviceFields(int64_t deviceType, const std::optional<std::string>& vid,
                                                 const std::optional<std::string>& pid,
                                                 std::array<uint8_t, 5>& fields) {
  // The unsigned cast turns a negative type into a huge number, so one comparison refuses both
  // ends of the range.
  if (static_cast<uint64_t>(deviceType) > 9) return "Invalid deviceType value.";
  if (!vid || kvlUtf16Length(*vid) != 4) return "hexStrVid value range is from 0000 to ffff";
  if (!pid || kvlUtf16Length(*pid) != 4) return "hexStrPid value range is from 0000 to ffff";
  const std::optional<uint16_t> vidValue = kvlScanHex(*vid);
  // Four characters can still hold no number: "zzzz" passes the length test and is refused here.
  if (!vidValue) return "Invalidate hexStrVid";
  const std::optional<uint16_t> pidValue = kvlScanHex(*pid);
  if (!pidValue) return "Invalidate hexStrPid";
  // The IDs go high byte first: type 3 with "1234" and "abcd" gives 03 12 34 AB CD. The array is
  // written on success alone, so a caller must not read it after a refusal text came back.
  fields = {static_cast<uint8_t>(deviceType), static_cast<uint8_t>(*vidValue >> 8),
            static_cast<uint8_t>(*vidValue & 0xFF), static_cast<uint8_t>(*pidValue >> 8),
            static_cast<uint8_t>(*pidValue & 0xFF)};
  return std::nullopt;
}

std::string kvlHexPair(uint8_t high, uint8_t low) {
  // Four digits and the terminating zero.
  char out[5];
  std::snprintf(out, sizeof out, "%02x%02x", high, low);
  return out;
}

std::vector<KvlCustomDevice> kvlCustomDeviceEntries(std::span<const uint8_t> data, size_t from) {
  std::vector<KvlCustomDevice> list;
  // An incomplete group at the end is dropped, and a start past the end gives an empty list. With
  // 11 bytes and from = 2, entries begin at 2 and 6, and byte 10 is left out.
  for (size_t i = from; i + 4 <= data.size(); i += 4) {
    list.push_back({{kCustomDeviceVID, kvlHexPair(data[i], data[i + 1])},
                    {kCustomDevicePID, kvlHexPair(data[i + 2], data[i + 3])}});
  }
  return list;
}

bool kvlIsUtf8(std::string_view text) {
  // ICU takes the length as int32_t, so longer text could not be passed on without changing its
  // size.
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // With no destination ICU just validates and counts. Valid text therefore ends in the buffer
  // overflow status, or in the not-terminated warning when it is empty, and both count as success
  // below. A malformed sequence gives a different error.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status);
}

std::string kvlDescribeBytes(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "<";
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A space goes before each fifth byte: 01 02 03 04 05 becomes "<01020304 05>", and no bytes
    // give "<>".
    if (i > 0 && i % 4 == 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text + ">";
}

KvlCommandObject::KvlCommandObject(const std::string& /*modelName*/) {}

// Acts on the shared logger and so on the logging of every builder object. The two file switches
// are set as given, even when enable is false.
void KvlCommandObject::setEnableLog(bool enable, bool saveFile, bool saveToHex) {
  KvlDataLogger& logger = KvlDataLogger::shared();
  logger.setLogLevel(enable ? logFlags(LogLevel::builder) : 1);
  logger.setEnableLogFileWrite(saveFile);
  logger.setEnableHexaDumpFileWrite(saveToHex);
}

// Empty params are logged as "call", so a method without arguments still leaves a trace.
void KvlCommandObject::logCall(const char* function, const std::string& params) {
  if (!KvlDataLogger::shared().passesLevel(logFlags(LogLevel::builder))) return;
  writeLogLine(function, params.empty() ? std::string("call") : "param : " + params);
}

// Lets a caller find out whether a log line is wanted before it builds the text, as setResult
// does.
bool KvlCommandObject::logsCalls() { return KvlDataLogger::shared().passesLevel(logFlags(LogLevel::builder)); }

void KvlCommandObject::logText(const char* function, const std::string& text) {
  if (!KvlDataLogger::shared().passesLevel(logFlags(LogLevel::builder))) return;
  writeLogLine(function, text);
}

// The source must not lie inside mData itself: inserting a vector's own range into it is
// undefined, because growth can move the storage. The same holds for appendData.
void KvlCommandObject::appendBytes(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return;
  mData.insert(mData.end(), bytes, bytes + length);
}

void KvlCommandObject::appendByte(uint8_t byte) { mData.push_back(byte); }

void KvlCommandObject::appendData(std::span<const uint8_t> data) {
  mData.insert(mData.end(), data.begin(), data.end());
}

void KvlCommandObject::clearBuffer() { mData.clear(); }

KvlBytes KvlCommandObject::getBufferWithClear(bool clear) {
  if (!clear) return mData;
  // Handed over rather than copied: a raster receipt is hundreds of kB.
  KvlBytes out = std::move(mData);
  // A moved-from vector has an unspecified content, so the clear is what guarantees that the next
  // command starts in an empty buffer.
  mData.clear();
  return out;
}

// The result carries no length field, just prefix, ID and payload: 1B 40 for device 5 becomes 08
// 7E 05 1B 40.
KvlBytes KvlCommandObject::createCommandWithData(std::span<const uint8_t> data, uint8_t deviceID) {
  KvlBytes out(std::begin(kForwardPrefix), std::end(kForwardPrefix));
  out.push_back(deviceID);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

KvlBytes KvlCommandObject::createCommandWithBytes(const uint8_t* bytes, size_t length, uint8_t deviceID) {
  // A null pointer counts as an empty payload whatever the length says. The result is then the
  // prefix and ID alone, where appendBytes would add nothing.
  if (bytes == nullptr) length = 0;
  return createCommandWithData(std::span<const uint8_t>(bytes, length), deviceID);
}

KvlBytes KvlCommandObject::createCommandWithByte(uint8_t byte, uint8_t deviceID) {
  return createCommandWithData(std::span<const uint8_t>(&byte, 1), deviceID);
}

void KvlCommandObject::appendDataWithDeviceID(uint8_t deviceID, std::span<const uint8_t> data) {
  appendData(createCommandWithData(data, deviceID));
}

void KvlCommandObject::appendBytesWithDeviceID(uint8_t deviceID, const uint8_t* bytes, size_t length) {
  appendData(createCommandWithBytes(bytes, length, deviceID));
}

void KvlCommandObject::appendByteWithDeviceID(uint8_t deviceID, uint8_t byte) {
  appendData(createCommandWithByte(byte, deviceID));
}

bool KvlCommandObject::validateResponseHeader(std::span<const uint8_t> reply, std::span<const uint8_t> components,
                                              uint64_t count) {
  // Both sizes are checked before a byte is read. The components test comes first, so a huge count
  // is refused before count + 2 could wrap around.
  if (components.size() < count || reply.size() < count + 2) return false;
  if (reply[0] != kForwardPrefix[0] || reply[1] != kForwardPrefix[1]) return false;
  // Bytes after the compared part are ignored: with count 3 a reply needs at least 5 bytes and may
  // be longer.
  return std::equal(components.begin(), components.begin() + static_cast<ptrdiff_t>(count), reply.begin() + 2);
}

// Returns its flag so that a builder can end in one statement. Just the latest outcome is kept, so
// a caller who chains builders has to look at each return value.
bool KvlCommandObject::setResult(bool flag, const std::optional<std::string>& errorMsg) {
  if (logsCalls()) writeLogLine("", errorMsg ? *errorMsg : std::string("SUCCESS"));
  lastResult_ = flag;
  lastErrorMsg_ = errorMsg;
  return flag;
}

// Values outside 1 to 9 fall back to 0, so 12 gives 0.
int64_t KvlCommandObject::convertValueToDeviceType(uint8_t value) { return value >= 1 && value <= 9 ? value : 0; }

int64_t KvlCommandObject::convertDeviceTypeToValue(int64_t deviceType) {
  return deviceType >= 1 && deviceType <= 9 ? deviceType : 0;
}

void kvlAppendHubFrames(KvlBytes& out, uint8_t deviceID, std::span<const uint8_t> data) {
  hubframe::appendFrames(out, deviceID, data);
}

KvlBytes KvlCommandObjectForYHV::createCommandWithData(std::span<const uint8_t> data, uint8_t deviceID) {
  // The wrapper always makes a frame, an empty one for an empty payload;
  // only a buffer's frames skip empty data.
  KvlBytes out;
  if (data.empty()) {
    hubframe::appendFrame(out, deviceID, {});
    return out;
  }
  kvlAppendHubFrames(out, deviceID, data);
  return out;
}

// The base constructor ignores the name, so it is stored here for the sound builders, which
// compare it to choose the command form.
KvlCommandObjectCommon::KvlCommandObjectCommon(const std::string& modelName)
    : KvlCommandObject(modelName), modelName_(modelName) {}

KvlCommandObjectCommon::KvlCommandObjectCommon(const std::string& modelName, int64_t codePage)
    : KvlCommandObject(modelName), modelName_(modelName), codePage_(codePage) {}

// Framing happens on the way out and the buffer itself stays unframed. With clear false the same
// content can be framed again for another device ID.
KvlBytes KvlCommandObjectCommon::getBufferWithDeviceID(uint8_t deviceID, bool clear) {
  const KvlBytes payload = getBufferWithClear(clear);
  KvlBytes frames;
  kvlAppendHubFrames(frames, deviceID, payload);
  return frames;
}

bool KvlCommandObjectCommon::addDownloadSoundWithType(int64_t type, const std::string& path) {
  if (path.empty()) return setResult(false, "file path error.");
  return addDownloadSoundWithTypeUrl(type, std::string(kFileScheme) + path);
}

bool KvlCommandObjectCommon::addDownloadSoundWithTypeUrl(int64_t type, const std::string& url) {
  // The scheme must match exactly in lower case and be followed by something. A URL shorter than
  // the scheme compares unequal and is refused here too.
  if (url.compare(0, kFileScheme.size(), kFileScheme) != 0 || url.size() == kFileScheme.size())
    return setResult(false, "url is not a file URL.");
  const std::string path = platform::fileUrlPath(url.substr(kFileScheme.size()));
  // No more than one byte past the limit: the download refuses it anyway.
  const auto content = platform::readFileStart(path, kMaxSoundLength + 1);
  // errno has to be read straight after the failed read, since a later library call may overwrite
  // it.
  if (!content) return setResult(false, std::string(std::strerror(errno)));
  return addDownloadSoundWithType(type, std::optional<KvlBytes>(KvlBytes(content->begin(), content->end())));
}

bool KvlCommandObjectCommon::addDownloadSoundWithType(int64_t type, const std::optional<KvlBytes>& data) {
  return addDownloadSoundWithType(type, data, modelName_ == model_names::kLarkModel);
}

// The path and URL forms end here as well. Every check runs before the first append, so a refused
// sound never leaves a header without its data in the buffer.
bool KvlCommandObjectCommon::addDownloadSoundWithType(int64_t type, const std::optional<KvlBytes>& data, bool isLark) {
  if (!data) return setResult(false, "data is nil");
  if (data->empty()) return setResult(false, "data length is 0");
  if (data->size() > kMaxSoundLength) return setResult(false, "data max length is 2097152");
  const bool typeOk = (type >= 1 && type <= 6) || (type == 0 && !isLark);
  if (!typeOk) return setResult(false, "unknown download type");
  const size_t length = data->size();
  KvlBytes header;
  if (isLark) {
    header = {0x1B, 0x1B, 0x1C, 0x53, 0x50, static_cast<uint8_t>(type)};
  } else {
    // The type becomes a letter: 0 is sent as 0x41 and 6 as 0x47. The other branch sends the bare
    // number and has no type 0.
    header = {0x08, 0x33, 0x4D, 0x50, 0x47, static_cast<uint8_t>(0x41 + type)};
  }
  // The length goes low byte first in three bytes, followed by a fixed zero: 70000 is 0x011170 and
  // is sent as 70 11 01 00.
  header.push_back(static_cast<uint8_t>(length & 0xFF));
  header.push_back(static_cast<uint8_t>((length >> 8) & 0xFF));
  header.push_back(static_cast<uint8_t>((length >> 16) & 0xFF));
  header.push_back(0x00);
  appendData(header);
  appendData(*data);
  return setResult(true, std::nullopt);
}

bool KvlCommandObjectCommon::addTestSoundWithType(int64_t type) {
  return addTestSoundWithType(type, modelName_ == model_names::kLarkModel);
}

bool KvlCommandObjectCommon::addTestSoundWithType(int64_t type, bool isLark) {
  if (isLark) return setResult(false, "Not Support");
  // Indexed by type, and the order is not regular: type 0 sends 5, type 3 sends 4 and type 4 sends
  // 3. The range check below must stay ahead of the lookup.
  static constexpr uint8_t kTones[] = {5, 1, 2, 4, 3, 6, 7};
  if (type < 0 || type > 6) return setResult(false, "unknown test type");
  const uint8_t command[] = {0x08, 0x39, 0x61, kTones[type]};
  appendBytes(command, sizeof command);
  return setResult(true, std::nullopt);
}

}  // namespace tarn
