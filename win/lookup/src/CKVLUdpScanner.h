// One UDP discovery scan: probes every usable interface three times over,
// collects the replies and lists the IPv4 addresses of the devices found.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CNetHelper.h"
#include "LookupSettings.h"
#include "XUdpSocket.h"
#include "tarn/core/XStringList.h"
#include "tarn/discovery/Datagrams.h"

// Scan mode bits.
constexpr int32_t kScanWired = 1;
constexpr int32_t kScanWireless = 2;

struct _DISCOVERY_DEVICE_INFO_ {
  // The reply's bytes from the MAC address on (at most 93), then the
  // interface index at 93 and, for a wired reply, the form code at 94.
  std::array<uint8_t, 512> replyData{};
  uint32_t replyDataLength = 0;  // 94 wireless, 95 wired
  uint8_t kind = 0;              // 1 wired, 2 wireless
  std::array<char, 32> prefix{};
  tarn::discovery::SettingsBlock fields;  // absent fields zero
  uint8_t interfaceIndex = 0;
  uint8_t formCode = 0;
};

// The result map: 17 buckets by the key's hash; within a bucket the most
// recently added key first; a replaced key keeps its place.
class CDiscoveryResultMap {
 public:
  static constexpr uint32_t kBuckets = 17;
  static uint32_t bucketOf(const std::u16string& key);

  void store(const std::u16string& key, const _DISCOVERY_DEVICE_INFO_& record);
  void clear();
  size_t size() const { return size_; }
  // Bucket 0 to 16, each newest first.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (const auto& bucket : buckets_) {
      for (const auto& [key, record] : bucket) visit(key, record);
    }
  }

 private:
  std::array<std::list<std::pair<std::u16string, _DISCOVERY_DEVICE_INFO_>>, kBuckets> buckets_;
  size_t size_ = 0;
};

class CKVLUdpScanner {
 public:
  // The waits of a scan after its last probe, in milliseconds of the clock
  // seam (tarn/platform/clock.h).
  static constexpr int64_t kMaxWaitMs = 1500;
  static constexpr int64_t kWaitAfterFirstReplyMs = 500;
  static constexpr int kProbePasses = 3;

  explicit CKVLUdpScanner(const tarn::lookup::ScanSettings& settings);
  ~CKVLUdpScanner();
  CKVLUdpScanner(const CKVLUdpScanner&) = delete;
  CKVLUdpScanner& operator=(const CKVLUdpScanner&) = delete;

  // Runs one scan; the number of devices found.
  int32_t scan(int32_t mode);
  bool isBusy() const;
  // Replaces the list's items by "%d.%d.%d.%d" of the records the mode lists.
  void getAddressList(XStringWList& list, int32_t mode);
  // The data handler of every socket; also the entry for tests.
  void parseReply(const uint8_t* datagram, size_t length, int32_t interfaceIndex);

  size_t interfaceCount() const;
  // Copies of the records in list order.
  std::vector<_DISCOVERY_DEVICE_INFO_> records() const;
  static std::u16string keyOf(const tarn::discovery::SettingsBlock& fields);

 private:
  struct SocketPair {
    std::unique_ptr<XUdpSocket> wired;
    std::unique_ptr<XUdpSocket> wireless;
  };
  static void onDatagram(const uint8_t* data, size_t length, void* user, int32_t interfaceIndex);
  void loadInterfaces();
  void openSockets(int32_t mode, int32_t index);
  void closeSockets(int32_t mode, int32_t index);

  tarn::lookup::ScanSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable recordsChanged_;
  std::map<int32_t, _LOCAL_INTERFACE_INFO_> interfaces_;
  std::map<int32_t, SocketPair> sockets_;
  CDiscoveryResultMap results_;
  bool busy_ = false;
};

// Constructs a scanner, scans unless it is busy, and fills `list` with the
// addresses found; the scanner is gone before this returns.
void getNetworkDeviceList(XStringWList& list, int32_t mode, const tarn::lookup::ScanSettings& settings);
