#include "FakeLibusb.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kvltest::fakeusb {
namespace {

std::mutex mu;
std::condition_variable changed;
unsigned longestOut = 0;
int outs = 0;

// One interface: bulk IN 0x81, bulk OUT 0x02.
libusb_endpoint_descriptor endpoints[2] = {
    {sizeof(libusb_endpoint_descriptor), LIBUSB_DT_ENDPOINT, 0x81, LIBUSB_TRANSFER_TYPE_BULK, 64, 0, 0, 0, nullptr, 0},
    {sizeof(libusb_endpoint_descriptor), LIBUSB_DT_ENDPOINT, 0x02, LIBUSB_TRANSFER_TYPE_BULK, 64, 0, 0, 0, nullptr, 0},
};
libusb_interface_descriptor alt = {
    sizeof(libusb_interface_descriptor), LIBUSB_DT_INTERFACE, 0, 0, 2, 7, 1, 2, 0, endpoints, nullptr, 0};
libusb_interface iface = {&alt, 1};
libusb_config_descriptor config = {
    sizeof(libusb_config_descriptor), LIBUSB_DT_CONFIG, 0, 1, 1, 0, 0x80, 50, &iface, nullptr, 0};

// Distinct addresses standing for the library's opaque objects.
char contextTag, handleTag, deviceTag;

}  // namespace

unsigned longestOutTimeoutMs() {
  std::lock_guard lock(mu);
  return longestOut;
}

int outTransfers() {
  std::lock_guard lock(mu);
  return outs;
}

void waitForOutTransfers(int count) {
  std::unique_lock lock(mu);
  changed.wait(lock, [&] { return outs >= count; });
}

}  // namespace kvltest::fakeusb

using namespace kvltest::fakeusb;

extern "C" {

int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...) { return 0; }

int LIBUSB_CALL libusb_init(libusb_context** context) {
  *context = reinterpret_cast<libusb_context*>(&contextTag);
  return 0;
}

int LIBUSB_CALL libusb_wrap_sys_device(libusb_context*, intptr_t, libusb_device_handle** handle) {
  *handle = reinterpret_cast<libusb_device_handle*>(&handleTag);
  return 0;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle*) {
  return reinterpret_cast<libusb_device*>(&deviceTag);
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device*, libusb_config_descriptor** out) {
  *out = &config;
  return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor*) {}
int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) { return 0; }
int LIBUSB_CALL libusb_claim_interface(libusb_device_handle*, int) { return 0; }
int LIBUSB_CALL libusb_release_interface(libusb_device_handle*, int) { return 0; }
void LIBUSB_CALL libusb_close(libusb_device_handle*) {}
const char* LIBUSB_CALL libusb_strerror(int) { return "fake"; }

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle*, unsigned char endpoint, unsigned char*, int,
                                     int* transferred, unsigned int timeout) {
  *transferred = 0;
  std::unique_lock lock(mu);
  if ((endpoint & LIBUSB_ENDPOINT_IN) == 0) {
    longestOut = std::max(longestOut, timeout);
    ++outs;
    changed.notify_all();
  }
  // Nothing comes in and nothing is taken: libusb ends the transfer at its
  // own time-out, which nothing else can cut short.
  changed.wait_for(lock, std::chrono::milliseconds(timeout), [] { return false; });
  return LIBUSB_ERROR_TIMEOUT;
}

}  // extern "C"
