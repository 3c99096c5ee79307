# USB address resolution on a fake device tree. The framework and the port
# library are built into the test itself, so both see the tree it points at.
add_library(tarn_win_controller_inprocess STATIC ${TARN_CONTROLLER_SOURCES})
target_include_directories(tarn_win_controller_inprocess
  PUBLIC ${CMAKE_SOURCE_DIR}/win/core/include
  PRIVATE ${CMAKE_SOURCE_DIR}/win/core/src)
target_link_libraries(tarn_win_controller_inprocess PUBLIC tarn_win_core tarn_win_catalogue kvlport_core)

tarn_add_gtest(tarn_win_usb_address_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UsbAddressTest.cpp ${CMAKE_SOURCE_DIR}/win/core/src/TarnControllerExports.cpp
  LIBS tarn_win_controller_inprocess tarn_emulator)
target_include_directories(tarn_win_usb_address_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/win/platform ${CMAKE_SOURCE_DIR}/tests/win/core)
