# Device information queries and the output trace on a framework controller
# against the emulator.
tarn_add_gtest(tarn_win_deviceinfo_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceInfoTest.cpp
  LIBS tarn_win_controller tarn_emulator)
