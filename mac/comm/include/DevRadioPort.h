#pragma once
// What the USB, Bluetooth and BLE ports share: the settings they hold, the
// write calls with their checks before the transport writes, and the frame
// of a close (once at a time, the state marked, the factory entry dropped).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "DevCommunicator.h"

#pragma GCC visibility push(default)

namespace tarn {

class DevRadioPort : public DevCommunicator {
 public:
  ~DevRadioPort() override;

  bool isOpen() override;
  int64_t getDeviceState() override;
  void setDevCommInfo(const DevCommInfo& info) override;
  std::optional<DevCommInfo> getDevCommInfo() override;
  // Closes with the port's own pause.
  void close() override;
  // Closes on a work queue and waits until the port is closed.
  void close(double timeout) override;
  void writeDataInAsync(const Bytes& data, double timeout) override;
  int64_t writeDataInSync(const Bytes& data, double timeout) override;
  // No trace or hex dump of the bytes: passwords and keys.
  int64_t writeSensitiveDataInSync(const Bytes& data, double timeout) override;
  int64_t writeDataInSync(const Bytes& data, double timeout, const WriteProgress& completion) override;

 protected:
  // `name` heads the port's log lines, `hostWord` names the host in the first
  // one; `closePause` is the pause of a plain close().
  DevRadioPort(const char* name, const char* hostWord, const char* queueName, double closePause);

  // The close itself; a close by the caller (not a loss) passes true.
  virtual void close(double timeout, bool isCalledByOutside) = 0;
  // The transport's write, reached only when the port is open and online.
  // `connection` comes as the one counted now; a port that counts its
  // connections sets the one it took its handle on, read with the handle in
  // one step under `mutex_`, where the port counts a new connection as it
  // puts that connection's handle in place.
  virtual int64_t writeOut(const Bytes& data, double timeout, const WriteProgress& completion, bool sensitive,
                           uint64_t& connection) = 0;
  // The lines of a write's start that differ between the ports.
  virtual bool tracesMainThread() const { return true; }
  virtual const char* notOpenText() const { return "no device open, end"; }

  // An open of a port that is open already: one that was offline is back.
  void openWhileOpen(const char* func);
  // The steps of every open once the transport is up: settings that are not
  // reconnected leave the factory table (unless the port came back), the
  // state is set and hub ids are followed.
  void enterOpen(const DevCommInfo& settings, int64_t state);
  // Notifications go under the settings' key, or the port's default one.
  std::string useNotificationKey(const DevCommInfo& settings, const char* defaultKey);
  // The frame of a close: `releaseOpen` runs only when the port was open,
  // before the factory entry is dropped and the open bits are cleared. Under
  // the non-shared type a caller's close drops the entry; with
  // `lossDropsEntry` so does the close of an open port as lost.
  void closeFrame(bool isCalledByOutside, const std::function<void()>& releaseOpen, bool lossDropsEntry = false);

  mutable std::mutex mutex_;  // commInfo_ and what the port adds
  std::optional<DevCommInfo> commInfo_;
  platform::SerialQueue serialDispatchQueue_;

 private:
  int64_t checkedWrite(const Bytes& data, double timeout, const WriteProgress& completion, bool sensitive);

  const std::string name_;
  const double closePause_;
  std::atomic<bool> closing_{false};  // see closeFrame
};

}  // namespace tarn

#pragma GCC visibility pop
