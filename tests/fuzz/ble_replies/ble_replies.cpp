// Fuzz target over the BLE module's answers to the port's timing and length
// queries. The input is a piece size (its first byte; 0 for one piece), then
// the notified bytes. Checks: each answer is the byte or bytes right after
// the first query in the bytes, and only once they are all there; a port that
// is not yet open takes the same pause from the bytes in pieces as whole, and
// leaves its write length alone until an open asks for it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BleModuleReplies.h"
#include "DevBlePort.h"

using tarn::DevBlePort;
using tarn::comm::BleModuleReply;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A peripheral that is never asked anything while the port is not open.
class QuietPeripheral : public tarn::platform::BlePeripheral {
 public:
  std::string identifier() override { return "quiet"; }
  void setDelegate(std::weak_ptr<tarn::platform::BlePeripheralDelegate>) override {}
  void discoverServices(const std::vector<std::string>&) override {}
  void discoverCharacteristics(const std::shared_ptr<tarn::platform::BleService>&) override {}
  std::vector<std::shared_ptr<tarn::platform::BleService>> services() override { return {}; }
  void setNotifyValue(bool, const std::shared_ptr<tarn::platform::BleCharacteristic>&) override {}
  void writeValue(const std::vector<uint8_t>&, const std::shared_ptr<tarn::platform::BleCharacteristic>&,
                  int) override {}
  int64_t maximumWriteValueLength(int) override { return 0; }
};

// The answer after the first query, by a plain reading of the bytes.
std::optional<BleModuleReply> expected(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& query,
                                       size_t valueBytes) {
  const auto it = std::search(bytes.begin(), bytes.end(), query.begin(), query.end());
  const size_t at = static_cast<size_t>(it - bytes.begin()) + query.size();
  if (it == bytes.end() || at + valueBytes > bytes.size()) return std::nullopt;
  return BleModuleReply{at, valueBytes == 1 ? bytes[at] : bytes[at] + 256 * bytes[at + 1]};
}

bool same(const std::optional<BleModuleReply>& a, const std::optional<BleModuleReply>& b) {
  return a.has_value() == b.has_value() && (!a || (a->at == b->at && a->value == b->value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] == 0 ? size : data[0];
  const std::vector<uint8_t> bytes(data + 1, data + size);

  const auto timing = tarn::comm::bleTimingReply(bytes);
  check(same(timing, expected(bytes, DevBlePort::timingQuery(), 1)));
  check(!timing || (timing->value >= 0 && timing->value <= 255));
  const auto length = tarn::comm::bleLengthReply(bytes);
  check(same(length, expected(bytes, DevBlePort::lengthQuery(), 2)));
  check(!length || (length->value >= 0 && length->value <= 65535));

  static QuietPeripheral peripheral;
  const auto port = std::make_shared<DevBlePort>();
  for (size_t from = 0; from < bytes.size(); from += piece) {
    const std::vector<uint8_t> part(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + piece)));
    port->didUpdateValue(peripheral, nullptr, part, std::nullopt);
  }
  // Before it learns the pause the port says 0; the length stays the
  // port's own until an open clears it.
  check(port->writeTimeInterval() == (timing ? static_cast<double>(timing->value) : 0.0));
  check(port->btMaxWriteLength() == 20);
  return 0;
}
