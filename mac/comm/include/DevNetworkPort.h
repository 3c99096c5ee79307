#pragma once
// The port for devices reached over TCP (connection types 1, 2 and 4): one
// connection, chunked writes, and three watches on the device (stream
// events, ping with an HTTP check, an optional keep-alive byte).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DevCommunicator.h"
#include "SerialQueue.h"

// The stream and the pinger are the port's own business, not its users'.
namespace tarn::platform {
class TcpStream;
class Pinger;
enum class StreamEvent;
}  // namespace tarn::platform

#pragma GCC visibility push(default)

namespace tarn {

class DevNetworkPort : public DevCommunicator {
 public:
  DevNetworkPort();
  ~DevNetworkPort() override;

  // Makes the factory create network ports for types 1, 2 and 4.
  static void registerWithFactory();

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

  // A write whose bytes are secret (passwords, WLAN keys): logged by length
  // only and kept out of the raw dump.
  int64_t writeSensitiveDataInSync(const Bytes& data, double timeout) override;

  // The devices answering discovery at an address, as (address, inactivity
  // seconds, -1 when not reported); none when discovery got no answer.
  using InactivityLookup =
      std::function<std::optional<std::vector<std::pair<std::string, double>>>(const std::string& ip, double timeout)>;
  // Replaces the lookup (null: network discovery); returns the previous one.
  static InactivityLookup setInactivityLookup(InactivityLookup lookup);
  // The keep-alive period for the port's device (0 or less: none).
  double getInactivityTime();

  int64_t pingTimeoutCount() const { return pingTimeoutCount_; }

 private:
  // `reconnectOf`: the count of caller closes a reconnection was started
  // under; a caller's close since then ends it.
  bool open(DevCommInfo info, double timeout, std::optional<uint64_t> reconnectOf = std::nullopt);
  bool reconnect(const DevCommInfo& info, double timeout, uint64_t closesSeen);
  bool createInputOutputStream(const DevCommInfo& info, std::chrono::steady_clock::time_point deadline);
  // `begun`, when given, is set once the caller's close has stopped the
  // pinger and the observation.
  void closeInternal(double timeout, bool calledByOutside, std::atomic<bool>* begun = nullptr);
  void closeStreams(double timeout, const std::shared_ptr<platform::TcpStream>& stream);
  void handleEvent(const std::shared_ptr<platform::TcpStream>& stream, platform::StreamEvent event);
  // False: the port is closing and the data was dropped; stop reading.
  bool readIn(const Bytes& data);
  // Every write: through writeKeepingFrames to writeOut.
  int64_t writeFramed(const Bytes& data, double timeout, const WriteProgress& completion, bool sensitive);
  // `connection`: the one whose stream it wrote on.
  int64_t writeOut(const Bytes& data, double timeout, const WriteProgress& completion, bool sensitive,
                   uint64_t& connection);
  void runKeepConnectionThread();
  void pingSetup();
  void startPing();
  void stopPing();
  void pingTimedOut();
  void pingReplied();
  void fireOfflineEvent();
  std::shared_ptr<platform::TcpStream> currentStream();
  void refillPingCount();

  std::weak_ptr<DevNetworkPort> weakSelf();

  std::mutex mutex_;  // info_, stream_ and the connection count with it, pinger_
  // A caller's close, the close of a loss and a reconnection attempt run one
  // at a time, so a reconnection cannot outlive the close that ends it.
  std::recursive_mutex lifecycleMutex_;
  std::atomic<uint64_t> callerCloses_{0};  // closes by the caller so far
  std::optional<DevCommInfo> info_;
  std::shared_ptr<platform::TcpStream> stream_;
  std::unique_ptr<platform::Pinger> pinger_;
  std::atomic<int64_t> pingTimeoutCount_{0};
  std::atomic<bool> keepAliveRunning_{false};  // one keep-alive loop per port
  std::atomic<bool> reconnectQueued_{false};   // one ping-started reconnection per port
  std::mutex writeMutex_;                      // one write loop at a time
  platform::SerialQueue readQueue_{"tarn-net-read"};
  platform::SerialQueue serialDispatchQueue_{"tarn-net-port"};  // last: its tasks use the members above
};

}  // namespace tarn

#pragma GCC visibility pop
