/*
 * Finds devices on the network by sending UDP probes from each local interface and collecting the
 * replies. scan opens the sockets, sends the probes, waits and closes the sockets again; meanwhile
 * the sockets hand each datagram through onDatagram to parseReply, which stores a record and wakes
 * scan. getAddressList then reads the stored records, so it has to follow scan. One mutex guards
 * interfaces, sockets, results and the busy flag, and it must be free while a socket is being
 * detached.
 */
#include "CKVLUdpScanner.h"

#include <cstdio>
#include <cstring>

#include "tarn/platform/clockwait.h"

namespace discovery = tarn::discovery;

// --- result map

uint32_t CDiscoveryResultMap::bucketOf(const std::u16string& key) {
  uint32_t h = 0;
  // Multiplies by 33 and adds each unit: "1|" gives 49 * 33 + 124 = 1741. Long keys wrap around,
  // which is well defined for uint32_t.
  for (char16_t unit : key) h = h * 33 + unit;
  return h % kBuckets;
}

// A key already present gets the newer record and size_ stays the same, so a device that answers
// several probe passes counts once.
void CDiscoveryResultMap::store(const std::u16string& key, const _DISCOVERY_DEVICE_INFO_& record) {
  auto& bucket = buckets_[bucketOf(key)];
  for (auto& entry : bucket) {
    if (entry.first == key) {
      entry.second = record;
      return;
    }
  }
  bucket.emplace_front(key, record);
  ++size_;
}

void CDiscoveryResultMap::clear() {
  for (auto& bucket : buckets_) bucket.clear();
  size_ = 0;
}

// --- scanner

CKVLUdpScanner::CKVLUdpScanner(const tarn::lookup::ScanSettings& settings) : settings_(settings) { loadInterfaces(); }

// The indexes are copied first because closeSockets locks the same non-recursive mutex and erases
// from sockets_, which would upset a loop over the map.
CKVLUdpScanner::~CKVLUdpScanner() {
  std::vector<int32_t> indexes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [index, pair] : sockets_) indexes.push_back(index);
  }
  for (int32_t index : indexes) closeSockets(kScanWired | kScanWireless, index);
}

// A list in the settings replaces the system's, even when it is empty. The position in the list
// becomes the interface index used for sockets and records.
void CKVLUdpScanner::loadInterfaces() {
  std::vector<_LOCAL_INTERFACE_INFO_> list;
  if (settings_.interfaces) {
    list = *settings_.interfaces;
  } else {
    CNetHelper::GetNetworkInterfaceList(&list);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < list.size(); ++i) interfaces_[static_cast<int32_t>(i)] = list[i];
}

size_t CKVLUdpScanner::interfaceCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interfaces_.size();
}

bool CKVLUdpScanner::isBusy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

void CKVLUdpScanner::onDatagram(const uint8_t* data, size_t length, void* user, int32_t interfaceIndex) {
  static_cast<CKVLUdpScanner*>(user)->parseReply(data, length, interfaceIndex);
}

// Opens just the sockets that are asked for and missing; one that is already open is kept.
void CKVLUdpScanner::openSockets(int32_t mode, int32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = interfaces_.find(index);
  if (found == interfaces_.end()) return;
  const _LOCAL_INTERFACE_INFO_& info = found->second;
  SocketPair& pair = sockets_[index];
  auto open = [&](std::unique_ptr<XUdpSocket>& socket, uint16_t localPort, uint16_t devicePort) {
    socket = std::make_unique<XUdpSocket>(index);
    // A socket that cannot be created stays in place and does nothing.
    if (socket->Create(info.address, localPort, info.broadcast, devicePort) != 0) {
      socket->Start(&CKVLUdpScanner::onDatagram, this);
    }
  };
  if ((mode & kScanWired) != 0 && !pair.wired) open(pair.wired, settings_.wiredLocalPort, settings_.wiredDevicePort);
  if ((mode & kScanWireless) != 0 && !pair.wireless) {
    open(pair.wireless, settings_.wirelessLocalPort, settings_.wirelessDevicePort);
  }
}

// Takes the chosen sockets out of the map under the lock and shuts them down after releasing it.
// The map entry goes once neither socket is left.
void CKVLUdpScanner::closeSockets(int32_t mode, int32_t index) {
  std::unique_ptr<XUdpSocket> closing[2];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sockets_.find(index);
    if (found == sockets_.end()) return;
    if ((mode & kScanWired) != 0) closing[0] = std::move(found->second.wired);
    if ((mode & kScanWireless) != 0) closing[1] = std::move(found->second.wireless);
    if (!found->second.wired && !found->second.wireless) sockets_.erase(found);
  }
  // Outside the scanner mutex: a receive thread may be waiting for it inside
  // the handler, and Detach waits for that handler to return.
  for (auto& socket : closing) {
    if (!socket) continue;
    socket->Detach();
    socket->Close();
  }
}

int32_t CKVLUdpScanner::scan(int32_t mode) {
  std::vector<int32_t> indexes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = true;
    results_.clear();
    for (const auto& [index, info] : interfaces_) indexes.push_back(index);
  }
  for (int32_t index : indexes) openSockets(mode, index);

  const discovery::Bytes wiredProbe = discovery::buildProbe(discovery::Probe::Wired);
  const discovery::Bytes wirelessProbe = discovery::buildProbe(discovery::Probe::Wireless);
  // The lock is taken anew for each pass, so replies can be stored between passes.
  for (int pass = 0; pass < kProbePasses; ++pass) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [index, pair] : sockets_) {
      if ((mode & kScanWired) != 0 && pair.wired) pair.wired->Send(wiredProbe.data(), wiredProbe.size());
      if ((mode & kScanWireless) != 0 && pair.wireless) {
        pair.wireless->Send(wirelessProbe.data(), wirelessProbe.size());
      }
    }
  }

  // Wait until 1500 ms after the last probe, or 500 ms after the first record
  // was seen, whichever comes first.
  {
    const int64_t end = tarn::platform::steadyMs() + kMaxWaitMs;
    std::unique_lock<std::mutex> lock(mutex_);
    // A reply that came in while probes were still being sent already meets the condition, so this
    // wait then ends at once.
    if (tarn::platform::waitUntilMs(recordsChanged_, lock, end, [&] { return results_.size() > 0; })) {
      // A first record after 200 ms ends the wait at 700 ms; one after 1300 ms ends it at 1500 ms,
      // not 1800.
      const int64_t after = std::min(end, tarn::platform::steadyMs() + kWaitAfterFirstReplyMs);
      // The condition stays false on purpose: further replies wake the thread but do not cut the
      // collecting time short.
      tarn::platform::waitUntilMs(recordsChanged_, lock, after, [] { return false; });
    }
  }

  // The sockets close before the results are counted, so no handler can add a record after the
  // count.
  for (int32_t index : indexes) closeSockets(mode, index);
  std::lock_guard<std::mutex> lock(mutex_);
  busy_ = false;
  return static_cast<int32_t>(results_.size());
}

// MAC and IP address together form the key, so two devices sharing one IP address remain separate
// records.
std::u16string CKVLUdpScanner::keyOf(const discovery::SettingsBlock& fields) {
  const std::string key = discovery::macText(fields.macAddr) + "|" + discovery::ipv4Text(fields.ipAddr);
  return std::u16string(key.begin(), key.end());
}

void CKVLUdpScanner::parseReply(const uint8_t* datagram, size_t length, int32_t interfaceIndex) {
  const auto reply = discovery::parseScannerReply(discovery::ByteView(datagram, length));
  // Datagrams that do not parse as a reply are dropped without waking scan.
  if (!reply) return;
  _DISCOVERY_DEVICE_INFO_ record;
  std::copy(reply->data.begin(), reply->data.end(), record.replyData.begin());
  // replyData holds the settings block, then the interface index and, for wired replies only, the
  // form byte; replyDataLength is therefore the block size plus 2 or plus 1.
  record.replyData[discovery::kSettingsBlockSize] = static_cast<uint8_t>(interfaceIndex);
  if (reply->kind == discovery::ReplyKind::Wired) {
    record.replyData[discovery::kSettingsBlockSize + 1] = reply->form;
    record.replyDataLength = discovery::kSettingsBlockSize + 2;
  } else {
    record.replyDataLength = discovery::kSettingsBlockSize + 1;
  }
  record.kind = static_cast<uint8_t>(reply->kind);
  std::copy(reply->prefix.begin(), reply->prefix.end(), record.prefix.begin());
  record.fields = reply->fields;
  record.interfaceIndex = static_cast<uint8_t>(interfaceIndex);
  record.formCode = reply->form;

  const std::u16string key = keyOf(record.fields);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.store(key, record);
  }
  recordsChanged_.notify_all();
}

void CKVLUdpScanner::getAddressList(XStringWList& list, int32_t mode) {
  list.RemoveAll();
  std::lock_guard<std::mutex> lock(mutex_);
  results_.forEach([&](const std::u16string&, const _DISCOVERY_DEVICE_INFO_& record) {
    // Bit 1 of the kind marks a wired record and bit 2 a wireless one; a record is listed when a
    // bit matches a requested mode.
    const bool listed =
        ((mode & kScanWired) != 0 && (record.kind & 1) != 0) || ((mode & kScanWireless) != 0 && (record.kind & 2) != 0);
    if (!listed) return;
    XStringW text;
    const auto& ip = record.fields.ipAddr;
    text.Format(u"%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    list.Add(text);
  });
}

// Returns copies made under the lock, so the caller can use them without holding it.
std::vector<_DISCOVERY_DEVICE_INFO_> CKVLUdpScanner::records() const {
  std::vector<_DISCOVERY_DEVICE_INFO_> out;
  std::lock_guard<std::mutex> lock(mutex_);
  results_.forEach([&](const std::u16string&, const _DISCOVERY_DEVICE_INFO_& record) { out.push_back(record); });
  return out;
}

// Uses a scanner of its own for each call, so no earlier results show up, and blocks until the
// scan is over.
void getNetworkDeviceList(XStringWList& list, int32_t mode, const tarn::lookup::ScanSettings& settings) {
  CKVLUdpScanner scanner(settings);
  if (!scanner.isBusy()) scanner.scan(mode);
  scanner.getAddressList(list, mode);
}
