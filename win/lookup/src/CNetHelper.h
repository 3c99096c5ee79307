// The computer's IPv4 interfaces that a discovery scan can broadcast on.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct _LOCAL_INTERFACE_INFO_ {
  uint32_t flags = 0;                // as the system reports them
  std::array<uint8_t, 4> address{};  // first octet first
  std::array<uint8_t, 4> broadcast{};
};

class CNetHelper {
 public:
  static constexpr int32_t kMaxInterfaces = 64;
  // The interfaces that are up and can broadcast, other than 0.0.0.0 and
  // 127.0.0.1, in the system's order; fills `out` when given.
  static int32_t GetNetworkInterfaceList(std::vector<_LOCAL_INTERFACE_INFO_>* out);
  // Index of the interface that holds the IPv4 address; 0 when none does.
  static uint32_t InterfaceIndexOf(const std::array<uint8_t, 4>& address);
};
