#pragma once
// Base classes of every command builder. A builder collects device bytes in
// its buffer through add operations and hands them out, plain or wrapped for a
// device behind a printer or the hub. It never writes to a device itself.
//
// Contract of every add operation (here and in the subclasses): check the
// arguments first; on the first failing check append nothing and return
// setResult(false, message); on success append the bytes and return
// setResult(true, std::nullopt). A refused call leaves the buffer unchanged.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#pragma GCC visibility push(default)

namespace tarn {

using KvlBytes = std::vector<uint8_t>;

// Head bytes followed by a body, in one allocation of the exact size (GCC 12
// at -O2 warns falsely when a small braced vector is grown by insert).
inline KvlBytes kvlJoinBytes(std::initializer_list<uint8_t> head, std::span<const uint8_t> body) {
  KvlBytes out(head.size() + body.size());
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
  return out;
}

// One entry of a custom USB device list: kCustomDeviceVID/PID -> "1a2b".
extern const char* const kCustomDeviceVID;
extern const char* const kCustomDevicePID;
using KvlCustomDevice = std::map<std::string, std::string>;
// Hub replies sorted by kind (key -> payloads).
using KvlHubResponses = std::map<std::string, std::vector<KvlBytes>>;

// A vid/pid text read as hexadecimal: leading blanks, optional "0x", digits up
// to the first other character; none when there is no digit.
std::optional<uint16_t> kvlScanHex(const std::string& text);
// Two bytes as four lower-case hexadecimal digits.
std::string kvlHexPair(uint8_t high, uint8_t low);
// Custom device entries (vidH vidL pidH pidL) from offset `from` while a whole
// entry remains.
std::vector<KvlCustomDevice> kvlCustomDeviceEntries(std::span<const uint8_t> data, size_t from);
// Checks a custom-device command's type (0..9) and its vid and pid texts
// (exactly 4 characters, read by kvlScanHex); on success fills the type byte
// and the big-endian vid and pid and gives no message, else the refusal.
std::optional<std::string> kvlCustomDeviceFields(int64_t deviceType, const std::optional<std::string>& vid,
                                                 const std::optional<std::string>& pid, std::array<uint8_t, 5>& fields);

// printf into a string, for log lines (at most 255 characters).
template <typename... Args>
std::string kvlFormat(const char* format, Args... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// True when the bytes are well-formed UTF-8.
bool kvlIsUtf8(std::string_view text);
// Length of UTF-8 text in UTF-16 units, as the platform's strings count it
// (a character outside the BMP counts two).
inline size_t kvlUtf16Length(std::string_view utf8) {
  size_t units = 0;
  for (const unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}
// Bytes as the logs show them: "<01020304 0506>".
std::string kvlDescribeBytes(std::span<const uint8_t> bytes);

class KvlCommandObject {
 public:
  KvlCommandObject() = default;
  // The name is not stored at this level; the subclasses keep it.
  explicit KvlCommandObject(const std::string& modelName);
  virtual ~KvlCommandObject() = default;
  KvlCommandObject(const KvlCommandObject&) = default;
  KvlCommandObject& operator=(const KvlCommandObject&) = default;

  // The one process-wide switch of builder logging: level mask 4 when enable,
  // else 1; file and hex-dump writing as given.
  static void setEnableLog(bool enable, bool saveFile, bool saveToHex);

  void appendBytes(const uint8_t* bytes, size_t length);
  void appendByte(uint8_t byte);
  void appendData(std::span<const uint8_t> data);
  void clearBuffer();
  // A copy of the buffer, which is emptied afterwards when clear is true.
  KvlBytes getBufferWithClear(bool clear);
  KvlBytes getBuffer() { return getBufferWithClear(true); }

  // The device-id wrapper around data; the buffer is not touched. Here the
  // printer's forwarding wrapper: 08 7E id data (no length field).
  virtual KvlBytes createCommandWithData(std::span<const uint8_t> data, uint8_t deviceID);
  KvlBytes createCommandWithBytes(const uint8_t* bytes, size_t length, uint8_t deviceID);
  KvlBytes createCommandWithByte(uint8_t byte, uint8_t deviceID);
  // Append createCommandWithData of the bytes to the buffer.
  void appendDataWithDeviceID(uint8_t deviceID, std::span<const uint8_t> data);
  void appendBytesWithDeviceID(uint8_t deviceID, const uint8_t* bytes, size_t length);
  void appendByteWithDeviceID(uint8_t deviceID, uint8_t byte);

  // True when reply begins with 08 7E followed by exactly the first count
  // bytes of components; a shorter reply (or too few components) never matches.
  static bool validateResponseHeader(std::span<const uint8_t> reply, std::span<const uint8_t> components,
                                     uint64_t count);

  // Records (and logs) the outcome of an add operation and returns flag.
  bool setResult(bool flag, const std::optional<std::string>& errorMsg);
  bool lastResult() const { return lastResult_; }
  const std::optional<std::string>& lastErrorMsg() const { return lastErrorMsg_; }

  // Custom USB device types: 1..9 map to themselves, anything else to 0.
  static int64_t convertValueToDeviceType(uint8_t value);
  static int64_t convertDeviceTypeToValue(int64_t deviceType);

 protected:
  // Log one line of an add operation at the builders' level.
  static void logCall(const char* function, const std::string& params);
  // Whether logCall writes: hot paths build the line only then.
  static bool logsCalls();
  // Log one line of free text at the builders' level.
  static void logText(const char* function, const std::string& text);
  KvlBytes mData;

 private:
  bool lastResult_ = true;
  std::optional<std::string> lastErrorMsg_;
};

// Base of the receipt, label and display builders.
class KvlCommandObjectCommon : public KvlCommandObject {
 public:
  // Largest sound the download commands carry (their length field is 24 bits).
  static constexpr size_t kMaxSoundLength = 2097152;

  KvlCommandObjectCommon() = default;
  explicit KvlCommandObjectCommon(const std::string& modelName);
  KvlCommandObjectCommon(const std::string& modelName, int64_t codePage);
  // The flag is kept only by the receipt builder.
  KvlCommandObjectCommon(const std::string& modelName, int64_t codePage, bool useSecurityCode)
      : KvlCommandObjectCommon(modelName, codePage) {
    (void)useSecurityCode;
  }

  const std::string& modelName() const { return modelName_; }
  int64_t codePage() const { return codePage_; }
  int64_t characterSet() const { return characterSet_; }

  // The buffer cut into hub frames for deviceID ("KVL", id, 16-bit big-endian
  // length, payload), each payload at most 65535 bytes; nothing for an empty
  // buffer.
  KvlBytes getBufferWithDeviceID(uint8_t deviceID, bool clear);
  KvlBytes getBufferWithDeviceID(uint8_t deviceID) { return getBufferWithDeviceID(deviceID, true); }

  // Sound download: header (08 33 4D 50 47, type letter; Lark form 1B 1B 1C
  // 53 50, type number), 24-bit little-endian length, 00, then the data.
  // The path form reads the whole file, as the URL form does with the file
  // a "file://" URL names (other URLs are refused).
  virtual bool addDownloadSoundWithType(int64_t type, const std::string& path);
  virtual bool addDownloadSoundWithTypeUrl(int64_t type, const std::string& url);
  // Lark form when the model name is the Lark model's.
  virtual bool addDownloadSoundWithType(int64_t type, const std::optional<KvlBytes>& data);
  virtual bool addDownloadSoundWithType(int64_t type, const std::optional<KvlBytes>& data, bool isLark);
  // Sound test: 08 39 61 tone; refused in the Lark form.
  virtual bool addTestSoundWithType(int64_t type);
  virtual bool addTestSoundWithType(int64_t type, bool isLark);

 protected:
  std::string modelName_;
  int64_t codePage_ = 0;
  int64_t characterSet_ = 0;
};

// Base of the hub command set: its device-id wrapper is a hub frame.
class KvlCommandObjectForYHV : public KvlCommandObject {
 public:
  using KvlCommandObject::KvlCommandObject;
  // Hub frames for deviceID around data; a payload over 65535 bytes goes in
  // several frames, so no length field is ever cut.
  KvlBytes createCommandWithData(std::span<const uint8_t> data, uint8_t deviceID) override;
};

// Appends hub frames for deviceID carrying data (none for empty data).
void kvlAppendHubFrames(KvlBytes& out, uint8_t deviceID, std::span<const uint8_t> data);

}  // namespace tarn

#pragma GCC visibility pop
