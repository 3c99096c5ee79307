#pragma once
// Creates the ports and keeps the process-wide table through which several
// controllers share one port per connection.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DevCommInfo.h"
#include "DevCommunicator.h"

#pragma GCC visibility push(default)

namespace tarn {

// Share types.
inline constexpr int64_t DEV_PORT_REQ_NON_SHARED = 1;
inline constexpr int64_t DEV_PORT_REQ_SHARED = 2;

class DevCommFactory {
 public:
  using Port = std::shared_ptr<DevCommunicator>;
  using Creator = std::function<Port()>;

  static Port requestCommunicator(const DevCommInfo& info, const std::shared_ptr<DevCommunicatorDelegate>& delegate,
                                  int64_t shareType);
  // A new port of the type, without key and outside the table; null (and
  // "not supported port type" logged) when no port class serves the type.
  static Port createCommunicator(int64_t commType);
  static Port createCommunicator(int64_t commType, const std::shared_ptr<DevCommunicatorDelegate>& delegate);

  static int64_t getCommPortShareType();
  static int64_t getNumberOfCommPorts();
  static bool checkCommPortExist(const DevCommInfo& info);
  static bool addCommPortInDictionary(const Port& port);
  // Removes the port known under the record's key and closes it.
  static bool removeCommPortInDictionary(const DevCommInfo& info);
  // The same, from a port's own close or open: when the entry is `self` it is
  // only removed, since closing it again would undo the close in progress
  // (a lost port would end up closed as if by its caller).
  static bool removeCommPortInDictionary(const DevCommInfo& info, const DevCommunicator* self);
  // A closing port's own entry leaves the table, not closed again; an entry
  // of another port under the same key stays (an old port's close must not
  // take a newer port's connection down).
  static bool removeOwnCommPortInDictionary(const DevCommInfo& info, const DevCommunicator* self);
  static std::string getCommPortKey(const DevCommInfo& info);
  static std::string getCommPortTypeString(const DevCommInfo& info);

  // The port classes plug in here: the creator serves one connection type
  // (1, 2, 4, 8, 16 or 32; other types are refused). A null creator removes
  // it. Returns the creator it replaced.
  static Creator setCreator(int64_t commType, Creator creator);
};

}  // namespace tarn

#pragma GCC visibility pop
