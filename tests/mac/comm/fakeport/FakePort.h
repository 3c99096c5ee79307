#pragma once
// An in-process port behind DevCommunicator's interface, for the unit tests of
// builders and controllers: it opens without a device, records what is
// written, and feeds bytes in as a real port's read would.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "DevCommFactory.h"
#include "DevCommunicator.h"

namespace tarn::test {

class FakePort : public DevCommunicator {
 public:
  using Responder = std::function<std::optional<Bytes>(const Bytes& written)>;

  FakePort();
  ~FakePort() override;

  // Makes the factory create FakePorts for these connection types until the
  // returned guard goes; `created` (optional) sees every port made.
  class Install {
   public:
    Install(std::vector<int64_t> types, std::function<void(const std::shared_ptr<FakePort>&)> created = {});
    ~Install();
    Install(const Install&) = delete;
    Install& operator=(const Install&) = delete;

   private:
    std::vector<std::pair<int64_t, DevCommFactory::Creator>> previous_;
  };

  bool isOpen() override;
  bool openPortInSync(const DevCommInfo& info, double timeout) override;
  void openPortInAsync(const DevCommInfo& info, double timeout) override;
  void setDevCommInfo(const DevCommInfo& info) override;
  std::optional<DevCommInfo> getDevCommInfo() override;
  void close() override;
  void close(double timeout) override;
  void writeDataInAsync(const Bytes& data, double timeout) override;
  int64_t writeDataInSync(const Bytes& data, double timeout) override;
  int64_t writeDataInSync(const Bytes& data, double timeout, const WriteProgress& completion) override;
  int64_t getDeviceState() override;

  // The next opens fail (no device) while set.
  void setOpenFails(bool fails) { openFails_ = fails; }
  // Accepts at most this many bytes per write call (chunks shorter than that go whole).
  void setWriteLimit(std::optional<int64_t> total) { writeLimit_ = total; }
  // Each write accepts at most what `cut` answers for its bytes (none: all),
  // beside the limit above.
  void setWriteCut(std::function<std::optional<size_t>(const Bytes& data)> cut);
  // Writes keep a hub frame their limit cut, as a network port's do: its rest
  // goes out first on the next write.
  void setKeepsFrames(bool on) { keepsFrames_ = on; }
  // Called with each completed write; what it answers is fed in as read.
  void setResponder(Responder responder);

  // Bytes arriving from the device: notification, delegate, then the parser
  // (the network port's order). Ignored while closed.
  void receive(const Bytes& data);
  // The device goes away: the port goes offline and reports the loss.
  void loseDevice();
  // The port's connection is counted anew (a reconnection under the same
  // port: each open counts one too).
  void newConnection() { DevCommunicator::newConnection(); }
  // Runs once, at the start of the next write, before its first byte.
  void beforeNextWrite(std::function<void()> step);
  // Runs once, at the start of the next close(timeout), while the port is
  // still open.
  void beforeNextClose(std::function<void()> step);

  // Everything written, in order, and the chunks as they went out.
  Bytes written();
  std::vector<Bytes> chunks();
  void clearWritten();
  int64_t openCount() const { return openCount_; }
  int64_t closeCount() const { return closeCount_; }
  // The time-out of the last close that closed the port.
  double lastCloseTimeout() const { return lastCloseTimeout_; }
  // Waits until the parser queue has handled everything received so far.
  void drainParser() {
    parserDispatchQueue().sync([] {});
  }
  void drainWork() {
    workQueue_.sync([] {});
  }

 private:
  bool openNow(const DevCommInfo& info);
  int64_t writeOut(const Bytes& data, const WriteProgress& completion);
  void closeNow(double timeout);

  std::mutex mutex_;
  std::optional<DevCommInfo> info_;
  Bytes written_;
  std::vector<Bytes> chunks_;
  Responder responder_;
  std::function<void()> beforeWrite_;
  std::function<void()> beforeClose_;
  std::atomic<bool> openFails_{false};
  std::optional<int64_t> writeLimit_;
  std::function<std::optional<size_t>(const Bytes&)> writeCut_;
  std::atomic<bool> keepsFrames_{false};
  std::atomic<int64_t> openCount_{0};
  std::atomic<int64_t> closeCount_{0};
  std::atomic<double> lastCloseTimeout_{0};
  std::mutex writeMutex_;  // one write loop at a time
  platform::SerialQueue workQueue_{"tarn-fakeport"};
};

}  // namespace tarn::test
