#pragma once
// The label printer controller against the emulated label printer on
// loopback: the bare printer in raw command mode, or the printer at id 2
// behind the emulated hub.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KvlCommandKLAN.h"
#include "TarnControllerLabelPrinter.h"
#include "mac/controllers/ControllerTestSupport.h"
#include "tarn/emulator/Emulator.h"

namespace tarn::test {

inline constexpr uint8_t kLabelId = 2;

struct LabelRoute {
  const char* name;
  bool hub;
};

inline const LabelRoute kLabelRoutes[] = {{"bare", false}, {"hub_id_2", true}};

template <class Printer, class Base = ::testing::Test>
class LabelLoopback : public Base {
 protected:
  using Bytes = std::vector<uint8_t>;

  // `emulated` false: nothing answers at the printer's id.
  void start(const std::string& model, bool emulated = true, bool hub = true) {
    hub_ = hub;
    emu::Options options;
    options.labelPrinter = emulated;
    options.labelModel = model;
    if (hub)
      options.attached = {kLabelId};
    else
      options.hubMode = false;
    emulator_ = std::make_unique<emu::Emulator>(options);
    emulator_->start();
    ASSERT_EQ(printer_.selectInterface(TARN_INTERFACE_WIRED_LAN, emulator_->address()), TARN_SUCCESS);
    ASSERT_EQ(printer_.selectCommandMode(hub ? 0 : 1), TARN_SUCCESS);
    // Room for a loaded machine: 10 s for the open's answer.
    ASSERT_EQ(printer_.setTimeout(10), TARN_SUCCESS);
  }
  void open(const std::string& model = "KAVELOR_LE202", bool hub = true) {
    start(model, true, hub);
    // The bare printer reads the forwarding probe that the open sends first
    // as the head of its next line, so that line's query goes unanswered.
    if (!hub) emulator_->answerRaw(0, Bytes{'^', 'P', 'I', '0'}, bytesOf(model + "\r\n"));
    ASSERT_EQ(printer_.openService(), TARN_SUCCESS);
    if (hub) {
      ASSERT_EQ(printer_.deviceId(), kLabelId);
    }
    emulator_->clearRecords();
  }
  void TearDown() override { printer_.closeService(0); }

  static Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

  // The lines the printer read at the controller's id, in order.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    const uint8_t id = hub_ ? kLabelId : 0;
    for (const auto& line : emulator_->labelLines())
      if (line.id == id) out.push_back(line.text);
    return out;
  }
  bool printerRead(const std::string& text) {
    return emulator_->waitFor([&] {
      const auto all = lines();
      return std::find(all.begin(), all.end(), text) != all.end();
    });
  }
  // A builder's bytes as the controller's route carries them.
  Bytes framed(KvlCommandKLAN& builder) { return hub_ ? builder.getBufferWithDeviceID(kLabelId) : builder.getBuffer(); }
  // What `call` appends to the job buffer.
  template <class Call>
  Bytes appended(Call call, int64_t* result = nullptr) {
    const Bytes before = printer_.printData();
    const int64_t r = call();
    if (result) *result = r;
    const Bytes after = printer_.printData();
    return Bytes(after.begin() + static_cast<long>(before.size()), after.end());
  }

  // Real time: the printer's answers must never race a wait the clock has
  // shrunk on a busy machine. A test that waits out a silent printer speeds
  // the clock up around that wait only.
  std::shared_ptr<ScaledClock> speed_ = std::make_shared<ScaledClock>(1);
  platform::ScopedClock clock_{speed_};
  std::unique_ptr<emu::Emulator> emulator_;
  Printer printer_;
  bool hub_ = true;
};

}  // namespace tarn::test
