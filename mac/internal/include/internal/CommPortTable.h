#pragma once
// What the controllers do with the factory's table beyond its public calls.

#include <memory>

namespace tarn {

class DevCommInfo;
class DevCommunicator;

// Takes a closed port out of the factory's table once the caller holds the
// only other reference: a shared port outlives its controllers in the table,
// and a process that meets many addresses would keep every one of them.
// False, and nothing changed, while the port is open, lost (it may reconnect)
// or held elsewhere.
bool dropUnusedCommPort(const std::shared_ptr<DevCommunicator>& port);

// The shared port the factory hands out for this connection, if it has one;
// creates nothing.
std::shared_ptr<DevCommunicator> knownCommPort(const DevCommInfo& info);

}  // namespace tarn
