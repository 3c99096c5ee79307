// One bound IPv4 UDP socket of a discovery scan with its receive thread
// ("m_UdpThread"), which hands every datagram to the data handler.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "tarn/platform/uniquefd.h"

class XUdpSocket {
 public:
  // Runs on the receive thread.
  using DataHandler = void (*)(const uint8_t* data, size_t length, void* user, int32_t interfaceIndex);
  static constexpr size_t kReceiveBufferSize = 1024;  // longer datagrams are dropped

  explicit XUdpSocket(int32_t interfaceIndex);
  ~XUdpSocket();  // Close
  XUdpSocket(const XUdpSocket&) = delete;
  XUdpSocket& operator=(const XUdpSocket&) = delete;

  // Opens, allows broadcast and address reuse, binds the local port and
  // keeps the target. Port 0 binds an ephemeral port. 1 on success, else 0.
  // When an interface holds the local address, the socket binds the wildcard
  // address (so that broadcast replies arrive) and keeps to that interface:
  // bound to the device, or, where the kernel refuses that without
  // CAP_NET_RAW, dropping what arrives through other interfaces. It sends
  // through that interface from the local address.
  int32_t Create(const std::array<uint8_t, 4>& localAddress, uint16_t localPort,
                 const std::array<uint8_t, 4>& targetAddress, uint16_t targetPort);
  // Starts the receive thread; false when the socket is not created or the
  // thread cannot start.
  bool Start(DataHandler handler, void* user);
  // Sends to the target address; false when the socket is closed or the send fails.
  bool Send(const uint8_t* data, size_t length);
  // No datagram reaches the handler after this returns.
  void Detach();
  // Ends and joins the receive thread, then closes the socket.
  void Close();

  bool IsCreated() const { return static_cast<bool>(fd_); }
  uint16_t LocalPort() const;

  // Tests: take the arrival-interface filter even where binding to the
  // device is allowed.
  static void setFilterInsteadOfDeviceBindingForTesting(bool on);

 private:
  void UdpThreadLoop();
  void Receive();

  int32_t interfaceIndex_;  // the scanner's
  tarn::platform::UniqueFd fd_;
  uint32_t systemInterface_ = 0;  // the system's index; 0: bound to the address alone
  bool filterArrivals_ = false;
  std::array<uint8_t, 4> localAddress_{};
  tarn::platform::UniqueFd wakeFd_;  // eventfd that ends the thread's wait
  std::array<uint8_t, 4> targetAddress_{};
  uint16_t targetPort_ = 0;
  std::mutex handlerMutex_;  // held while the handler runs
  DataHandler handler_ = nullptr;
  void* user_ = nullptr;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};
