# The controller framework every controller library is built from.
set(tarn_controller_sources
  src/AnswerForm.cpp
  src/DeviceExchange.cpp
  src/CPortCommon.cpp
  src/CTarnControllerDeviceInfo.cpp
  src/CTarnControllerDevices.cpp
  src/CTarnControllerOutput.cpp
  src/CTarnControllerFrameWriter.cpp
  src/CTarnControllerReceivers.cpp
  src/CTarnControllerRegistry.cpp
  src/CTarnControllerUsbAddress.cpp
  src/CTarnPresenceTable.cpp
  src/CYhiveEmul.cpp
  src/ExportLock.cpp
  src/TarnHubFrame.cpp)
add_library(tarn_win_controller STATIC ${tarn_controller_sources})
# Tests that put the port library in-process (so it sees their fake device
# tree) build the same sources over kvlport_core.
list(TRANSFORM tarn_controller_sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE tarn_controller_paths)
set(TARN_CONTROLLER_SOURCES ${tarn_controller_paths} CACHE INTERNAL "")
target_include_directories(tarn_win_controller
  PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
set_target_properties(tarn_win_controller PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(tarn_win_controller PUBLIC tarn_win_core tarn_win_catalogue kvlport Threads::Threads)

# The sixteen exports are compiled into each library that links this target:
# code from a static archive is kept out of a library's export table.
add_library(tarn_win_controller_exports INTERFACE)
target_sources(tarn_win_controller_exports INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src/TarnControllerExports.cpp)
target_link_libraries(tarn_win_controller_exports INTERFACE tarn_win_controller)

# The sixteen names, for tarn_add_c_library(... EXPORTS ...).
set(TARN_CONTROLLER_EXPORTS
  closeService directIO getDeviceId getSDKVersion isOpen openService openServiceById
  selectCommandMode selectInterface sendFile setDataEvent setKeepNetworkConnection
  setOutputCompletedEvent setReadMode setStatusUpdateEvent setTransaction
  CACHE INTERNAL "")
