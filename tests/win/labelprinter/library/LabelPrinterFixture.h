// The label printer library through its exports against the emulated label
// printer behind the hub.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestLogFolder.h"
#include "tarn/emulator/Emulator.h"
#include "tarn/labelprinter/TarnLabelPrinterExports.h"

namespace lptest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The fatal log lines written since the watch began, as UTF-16 text.
class FatalLogWatch {
 public:
  FatalLogWatch() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec))
      if (isFatal(entry.path())) sizes_[entry.path()] = fs::file_size(entry.path(), ec);
  }

  std::u16string text() const {
    std::u16string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec)) {
      if (!isFatal(entry.path())) continue;
      const auto known = sizes_.find(entry.path());
      std::ifstream in(entry.path(), std::ios::binary);
      in.seekg(std::streamoff(known == sizes_.end() ? 0 : known->second));
      const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (size_t i = 0; i + 1 < b.size(); i += 2) text.push_back(char16_t(uint8_t(b[i]) | uint8_t(b[i + 1]) << 8));
    }
    return text;
  }

 private:
  static fs::path folder() { return tarnLogFolder(); }
  static bool isFatal(const fs::path& p) { return p.filename().string().rfind("fatal_", 0) == 0; }
  std::map<fs::path, uintmax_t> sizes_;
};

// What the status callback received.
struct StatusLog {
  static StatusLog& get() {
    static StatusLog log;
    return log;
  }
  static void onStatus(int32_t status) {
    auto& log = get();
    std::lock_guard lock(log.mutex);
    log.statuses.push_back(status);
  }
  std::vector<int32_t> take() {
    std::lock_guard lock(mutex);
    return std::exchange(statuses, {});
  }
  std::mutex mutex;
  std::vector<int32_t> statuses;
};

class LabelPrinterTest : public ::testing::Test {
 protected:
  // Starts the emulated hub with a label printer at id 1 and opens it over
  // the wired network.
  void open(const std::string& model = "KAVELOR_LE202", int32_t interfaceType = 2) {
    tarn::emu::Options o;
    o.labelPrinter = true;
    o.labelModel = model;
    o.attached = {1};
    emu = std::make_unique<tarn::emu::Emulator>(o);
    emu->start();
    key = selectInterface(interfaceType, emu->address16().c_str());
    ASSERT_GT(key, 0);
    ASSERT_EQ(openService(key), 0);
    StatusLog::get().take();
  }

  void TearDown() override {
    if (key > 0) closeService(key, 0);
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& l : emu->labelLines()) out.push_back(l.text);
    return out;
  }

  // Waits until the printer has read `count` lines.
  bool waitLines(size_t count) {
    return emu->waitFor([&] { return emu->labelLines().size() >= count; });
  }

  std::unique_ptr<tarn::emu::Emulator> emu;
  int32_t key = 0;
};

}  // namespace lptest
