// Loads one controller library the way an application does (dlopen) and
// resolves its sixteen exports. Libraries stay loaded for the process's life.
// Also the hub frame and interface number the library tests share.
#pragma once

#include <dlfcn.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarn/core/TarnControllerExports.h"

// selectInterface's number for a wired network.
inline constexpr int32_t kWiredNetwork = 2;

// One hub frame, written out independently of the kit.
inline std::vector<uint8_t> frame(uint8_t id, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out = {0x4B, 0x56, 0x4C, id, uint8_t(payload.size() >> 8), uint8_t(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

struct ControllerLibrary {
  explicit ControllerLibrary(const std::string& name) : ControllerLibrary(name, TARN_CONTROLLER_DIR) {}
  // A library built in another folder.
  ControllerLibrary(const std::string& name, const std::string& dir) {
    const std::string path = dir + "/lib" + name + ".so";
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(dlerror());
    load(closeService, "closeService");
    load(directIO, "directIO");
    load(getDeviceId, "getDeviceId");
    load(getSDKVersion, "getSDKVersion");
    load(isOpen, "isOpen");
    load(openService, "openService");
    load(openServiceById, "openServiceById");
    load(selectCommandMode, "selectCommandMode");
    load(selectInterfaceExport, "selectInterface");
    load(sendFile, "sendFile");
    load(setDataEvent, "setDataEvent");
    load(setKeepNetworkConnection, "setKeepNetworkConnection");
    load(setOutputCompletedEvent, "setOutputCompletedEvent");
    load(setReadMode, "setReadMode");
    load(setStatusUpdateEvent, "setStatusUpdateEvent");
    load(setTransaction, "setTransaction");
  }

  // The library stays loaded for the process, and its events go to the
  // oldest open controller: what a test leaves open is closed with it, or it
  // would take the events of every later test in the same process.
  ~ControllerLibrary() {
    for (const int32_t key : keys) closeService(key, 0);
  }
  ControllerLibrary(const ControllerLibrary&) = delete;
  ControllerLibrary& operator=(const ControllerLibrary&) = delete;

  int32_t selectInterface(int32_t interfaceType, const char16_t* address) {
    const int32_t key = selectInterfaceExport(interfaceType, address);
    keys.push_back(key);
    return key;
  }

  template <typename F>
  void load(F*& fn, const char* symbol) {
    fn = reinterpret_cast<F*>(dlsym(handle, symbol));
    if (fn == nullptr) throw std::runtime_error(std::string("missing export ") + symbol);
  }

  void* handle = nullptr;
  std::vector<int32_t> keys;
  decltype(::closeService)* closeService;
  decltype(::directIO)* directIO;
  decltype(::getDeviceId)* getDeviceId;
  decltype(::getSDKVersion)* getSDKVersion;
  decltype(::isOpen)* isOpen;
  decltype(::openService)* openService;
  decltype(::openServiceById)* openServiceById;
  decltype(::selectCommandMode)* selectCommandMode;
  decltype(::selectInterface)* selectInterfaceExport;
  decltype(::sendFile)* sendFile;
  decltype(::setDataEvent)* setDataEvent;
  decltype(::setKeepNetworkConnection)* setKeepNetworkConnection;
  decltype(::setOutputCompletedEvent)* setOutputCompletedEvent;
  decltype(::setReadMode)* setReadMode;
  decltype(::setStatusUpdateEvent)* setStatusUpdateEvent;
  decltype(::setTransaction)* setTransaction;
};

// What the application's callbacks received, for waiting on in tests. The
// waits end when the event comes; their limits only end a failing test.
struct CallbackLog {
  static CallbackLog& instance();
  static void onData(const char16_t* text);
  static void onStatus(int32_t status);

  std::vector<std::u16string> texts();
  std::vector<int32_t> statuses();
  bool waitForText(const std::u16string& text, int timeoutMs = 30000);
  // Waits until the latest status reported is `status`.
  bool waitForLastStatus(int32_t status, int timeoutMs = 30000);
  void clear();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::u16string> texts_;
  std::vector<int32_t> statuses_;
};
