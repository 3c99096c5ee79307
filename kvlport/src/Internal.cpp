/*
 * Answers questions about a port's counters and state by looking its handle up in the port table
 * on each call and asking the port found. A handle the table does not hold gives zeros or false,
 * not an error.
 */
#include "Internal.h"

#include "PortTable.h"

namespace kvl {

IdCounters bufferCounters(int32_t handle, int32_t id) {
  auto port = PortTable::instance().find(handle);
  return port ? port->counters(id) : IdCounters{};
}

uint64_t junkBytes(int32_t handle) {
  auto port = PortTable::instance().find(handle);
  return port ? port->junkBytes() : 0;
}

uint64_t unheldFrameBytes(int32_t handle) {
  auto port = PortTable::instance().find(handle);
  return port ? port->unheldFrameBytes() : 0;
}

size_t queuedBytes(int32_t handle, int32_t id) {
  auto port = PortTable::instance().find(handle);
  return port ? port->queuedBytes(id) : 0;
}

bool writeUnderWay(int32_t handle) {
  auto port = PortTable::instance().find(handle);
  return port && port->writeUnderWay();
}

}  // namespace kvl
