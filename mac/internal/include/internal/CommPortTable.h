#pragma once
// What the controllers do with the factory's table beyond its public calls.

#include <memory>

namespace tarn {

class DevCommInfo;
class DevCommunicator;

// Takes out of the factory's table every closed port that only the table
// still holds: a shared port outlives its controllers in the table, and a
// process that meets many addresses would keep every one of them. Every look
// into the table does the same, so a port whose own task still held it when
// its last controller went is taken out at the next look. A port open or
// lost (it may reconnect) stays.
void dropUnusedCommPorts();

// The shared port the factory hands out for this connection, if it has one;
// creates nothing.
std::shared_ptr<DevCommunicator> knownCommPort(const DevCommInfo& info);

}  // namespace tarn
