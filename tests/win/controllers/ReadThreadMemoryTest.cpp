// The port's read thread when memory runs short: a scanner code whose text
// cannot be made is dropped, and the thread, the link and the next codes go
// on; the process does not end.
#include <gtest/gtest.h>

#include "ControllerLibrary.h"
#include "FailingAllocations.h"
#include "tarn/emulator/Emulator.h"

namespace {

TEST(ReadThreadMemory, ACodeWhoseTextCannotBeMadeIsDroppedAndTheNextArrives) {
  CallbackLog::instance().clear();
  ControllerLibrary lib{"TarnControllerScanner"};
  tarn::emu::Options options;
  options.attached = {40};
  tarn::emu::Emulator hub(options);
  hub.start();
  const int32_t key = lib.selectInterface(kWiredNetwork, hub.address16().c_str());
  ASSERT_EQ(lib.setDataEvent(key, &CallbackLog::onData), 0);
  ASSERT_EQ(lib.openService(key), 0);
  ASSERT_EQ(lib.setDataEvent(key, &CallbackLog::onData), 0);

  // A 60,000-character code: its UTF-16 text is the read thread's only
  // allocation of this size.
  const std::vector<uint8_t> code(60000, '7');
  {
    const tarn::test::FailingAllocations failing(2 * code.size() + 1, "kvlrd-");
    hub.pushData(40, code);
    hub.pushData(40, {'O', 'K'});
    EXPECT_TRUE(CallbackLog::instance().waitForText(u"OK"));
    EXPECT_EQ(tarn::test::failedAllocations(), 1);
  }
  EXPECT_EQ(CallbackLog::instance().texts(), std::vector<std::u16string>{u"OK"});

  // The link is still up, and a long code now arrives whole.
  hub.pushData(40, code);
  EXPECT_TRUE(CallbackLog::instance().waitForText(std::u16string(code.size(), u'7')));
  EXPECT_EQ(lib.closeService(key, 0), 0);
}

}  // namespace
