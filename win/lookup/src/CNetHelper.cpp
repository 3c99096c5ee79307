/*
 * Walks the system's getifaddrs list to answer two questions: which IPv4 interfaces can broadcast,
 * and which interface index holds a given address. Both functions keep no state, fetch a fresh
 * list on each call and free it after the walk. Addresses travel as four octets in network order,
 * so they compare directly.
 */
#include "CNetHelper.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tarn/core/Trace.h"

namespace {

std::array<uint8_t, 4> octets(const sockaddr* address) {
  std::array<uint8_t, 4> out{};
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  std::memcpy(out.data(), &in->sin_addr, out.size());
  return out;
}

}  // namespace

int32_t CNetHelper::GetNetworkInterfaceList(std::vector<_LOCAL_INTERFACE_INFO_>* out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    traceErrorFormat(__func__, __LINE__, u"%s, (%d)", u"getifaddrs failed with", errno);
    return 0;
  }
  int32_t count = 0;
  for (const ifaddrs* entry = list; entry != nullptr && count < kMaxInterfaces; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    // The broadcast flag is tested before ifa_broadaddr is read, because on Linux that field
    // shares storage with the peer address of a point-to-point link.
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_BROADCAST) == 0) continue;
    if (entry->ifa_broadaddr == nullptr || entry->ifa_broadaddr->sa_family != AF_INET) continue;
    const std::array<uint8_t, 4> address = octets(entry->ifa_addr);
    if (address == std::array<uint8_t, 4>{0, 0, 0, 0} || address == std::array<uint8_t, 4>{127, 0, 0, 1}) continue;
    // With a null `out` the walk still counts, so a caller can ask for the number alone.
    if (out != nullptr) out->push_back({entry->ifa_flags, address, octets(entry->ifa_broadaddr)});
    ++count;
  }
  freeifaddrs(list);
  return count;
}

uint32_t CNetHelper::InterfaceIndexOf(const std::array<uint8_t, 4>& address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  uint32_t index = 0;
  // Stops at the first match that yields a nonzero index; a failed name lookup gives 0 and lets
  // the walk go on.
  for (const ifaddrs* entry = list; entry != nullptr && index == 0; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr) continue;
    if (octets(entry->ifa_addr) != address) continue;
    // An address label ("eth0:1") names its device before the colon.
    std::string name(entry->ifa_name);
    name = name.substr(0, name.find(':'));
    index = if_nametoindex(name.c_str());
  }
  freeifaddrs(list);
  return index;
}
