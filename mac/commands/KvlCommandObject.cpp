#include "KvlCommandObject.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "CatalogueModelNames.h"
#include "KvlDataLogger.h"

namespace tarn {

namespace {

constexpr int64_t kBuilderLogLevel = 4;

// Every builder logs through the one data logger; its level mask is the
// process-wide switch.
void writeLogLine(const char* function, const std::string& text) {
  KvlDataLogger::shared().print(kBuilderLogLevel, function, 0, text);
}

constexpr uint8_t kForwardPrefix[] = {0x08, 0x7E};
constexpr uint8_t kHubMagic[] = {0x4B, 0x56, 0x4C};
constexpr size_t kMaxHubPayload = 65535;

}  // namespace

KvlCommandObject::KvlCommandObject(const std::string& /*modelName*/) {}

void KvlCommandObject::setEnableLog(bool enable, bool saveFile, bool saveToHex) {
  KvlDataLogger& logger = KvlDataLogger::shared();
  logger.setLogLevel(enable ? kBuilderLogLevel : 1);
  logger.setEnableLogFileWrite(saveFile);
  logger.setEnableHexaDumpFileWrite(saveToHex);
}

void KvlCommandObject::logCall(const char* function, const std::string& params) {
  if (!KvlDataLogger::shared().passesLevel(kBuilderLogLevel)) return;
  writeLogLine(function, params.empty() ? std::string("call") : "param : " + params);
}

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
  mData.clear();
  return out;
}

KvlBytes KvlCommandObject::createCommandWithData(std::span<const uint8_t> data, uint8_t deviceID) {
  KvlBytes out(std::begin(kForwardPrefix), std::end(kForwardPrefix));
  out.push_back(deviceID);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

KvlBytes KvlCommandObject::createCommandWithBytes(const uint8_t* bytes, size_t length,
                                                  uint8_t deviceID) {
  if (bytes == nullptr) length = 0;
  return createCommandWithData(std::span<const uint8_t>(bytes, length), deviceID);
}

KvlBytes KvlCommandObject::createCommandWithByte(uint8_t byte, uint8_t deviceID) {
  return createCommandWithData(std::span<const uint8_t>(&byte, 1), deviceID);
}

void KvlCommandObject::appendDataWithDeviceID(uint8_t deviceID, std::span<const uint8_t> data) {
  appendData(createCommandWithData(data, deviceID));
}

void KvlCommandObject::appendBytesWithDeviceID(uint8_t deviceID, const uint8_t* bytes,
                                               size_t length) {
  appendData(createCommandWithBytes(bytes, length, deviceID));
}

void KvlCommandObject::appendByteWithDeviceID(uint8_t deviceID, uint8_t byte) {
  appendData(createCommandWithByte(byte, deviceID));
}

bool KvlCommandObject::validateResponseHeader(std::span<const uint8_t> reply,
                                              std::span<const uint8_t> components,
                                              uint64_t count) {
  if (components.size() < count || reply.size() < count + 2) return false;
  if (reply[0] != kForwardPrefix[0] || reply[1] != kForwardPrefix[1]) return false;
  return std::equal(components.begin(), components.begin() + static_cast<ptrdiff_t>(count),
                    reply.begin() + 2);
}

bool KvlCommandObject::setResult(bool flag, const std::optional<std::string>& errorMsg) {
  writeLogLine("", errorMsg ? *errorMsg : std::string("SUCCESS"));
  lastResult_ = flag;
  lastErrorMsg_ = errorMsg;
  return flag;
}

int64_t KvlCommandObject::convertValueToDeviceType(uint8_t value) {
  return value >= 1 && value <= 9 ? value : 0;
}

int64_t KvlCommandObject::convertDeviceTypeToValue(int64_t deviceType) {
  return deviceType >= 1 && deviceType <= 9 ? deviceType : 0;
}

void kvlAppendHubFrames(KvlBytes& out, uint8_t deviceID, std::span<const uint8_t> data) {
  size_t offset = 0;
  while (offset < data.size()) {
    const size_t chunk = std::min(data.size() - offset, kMaxHubPayload);
    out.insert(out.end(), std::begin(kHubMagic), std::end(kHubMagic));
    out.push_back(deviceID);
    out.push_back(static_cast<uint8_t>(chunk >> 8));
    out.push_back(static_cast<uint8_t>(chunk & 0xFF));
    out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(offset),
               data.begin() + static_cast<ptrdiff_t>(offset + chunk));
    offset += chunk;
  }
}

KvlBytes KvlCommandObjectForYHV::createCommandWithData(std::span<const uint8_t> data,
                                                       uint8_t deviceID) {
  KvlBytes out;
  kvlAppendHubFrames(out, deviceID, data);
  return out;
}

KvlCommandObjectCommon::KvlCommandObjectCommon(const std::string& modelName)
    : KvlCommandObject(modelName), modelName_(modelName) {}

KvlCommandObjectCommon::KvlCommandObjectCommon(const std::string& modelName, int64_t codePage)
    : KvlCommandObject(modelName), modelName_(modelName), codePage_(codePage) {}

KvlBytes KvlCommandObjectCommon::getBufferWithDeviceID(uint8_t deviceID, bool clear) {
  const KvlBytes payload = getBufferWithClear(clear);
  KvlBytes frames;
  kvlAppendHubFrames(frames, deviceID, payload);
  return frames;
}

bool KvlCommandObjectCommon::addDownloadSoundWithType(int64_t type, const std::string& path) {
  if (path.empty()) return setResult(false, "file path error.");
  std::ifstream file(path, std::ios::binary);
  if (!file) return setResult(false, std::string(std::strerror(errno)));
  // Read no more than one byte past the limit: the download refuses it anyway.
  KvlBytes data;
  data.resize(kMaxSoundLength + 1);
  file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (file.bad()) return setResult(false, std::string(std::strerror(errno)));
  data.resize(static_cast<size_t>(file.gcount()));
  return addDownloadSoundWithType(type, std::optional<KvlBytes>(std::move(data)));
}

bool KvlCommandObjectCommon::addDownloadSoundWithType(int64_t type,
                                                      const std::optional<KvlBytes>& data) {
  return addDownloadSoundWithType(type, data, modelName_ == model_names::kLarkModel);
}

bool KvlCommandObjectCommon::addDownloadSoundWithType(int64_t type,
                                                      const std::optional<KvlBytes>& data,
                                                      bool isLark) {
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
    header = {0x08, 0x33, 0x4D, 0x50, 0x47, static_cast<uint8_t>(0x41 + type)};
  }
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
  static constexpr uint8_t kTones[] = {5, 1, 2, 4, 3, 6, 7};
  if (type < 0 || type > 6) return setResult(false, "unknown test type");
  const uint8_t command[] = {0x08, 0x39, 0x61, kTones[type]};
  appendBytes(command, sizeof command);
  return setResult(true, std::nullopt);
}

}  // namespace tarn
