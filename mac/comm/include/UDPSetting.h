#pragma once
// The application's entry for writing a network device's settings: fills what
// the caller leaves out from the device's discovery record, checks the
// settings and maps the outcome to the kit's result codes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TarnDeviceInfo.h"

#pragma GCC visibility push(default)

namespace tarn {

class UDPSetting {
 public:
  // Kit result codes.
  static constexpr int kSuccess = 0;
  static constexpr int kFailure = 1000;
  static constexpr int kInvalidArgument = 1004;
  static constexpr int kNoAnswer = 1005;

  // The network devices found in a 2 s search of both kinds, those without
  // an address included; none when nothing answered.
  static std::optional<std::vector<TarnDeviceInfo>> getNetworkInfos();

  static int setNetworkInfo(const std::optional<TarnDeviceInfo>& target, const std::optional<std::string>& ipAddress,
                            const std::optional<std::string>& subnetMask, const std::optional<std::string>& gateway,
                            std::optional<int64_t> useDhcp, std::optional<int64_t> portNumber,
                            std::optional<int64_t> inactivityTime, const std::optional<std::string>& systemName,
                            std::optional<double> timeout);
  // The target is the first device whose MAC text equals `macAddress` exactly.
  static int setNetworkInfoWithMacAddress(const std::string& macAddress, const std::optional<std::string>& ipAddress,
                                          const std::optional<std::string>& subnetMask,
                                          const std::optional<std::string>& gateway, std::optional<int64_t> useDhcp,
                                          std::optional<int64_t> portNumber, std::optional<int64_t> inactivityTime,
                                          const std::optional<std::string>& systemName, std::optional<double> timeout);
};

}  // namespace tarn

#pragma GCC visibility pop
