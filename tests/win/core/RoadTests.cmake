# Unit tests of the controller framework's pieces (frames, replies, presence
# table, the answer forms and the port wrapper's reply reader).
tarn_add_gtest(tarn_win_road_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ControllerFrameworkTest.cpp ${CMAKE_CURRENT_LIST_DIR}/AnswerFormTest.cpp
  LIBS tarn_win_controller tarn_emulator)
target_include_directories(tarn_win_road_tests PRIVATE ${CMAKE_SOURCE_DIR}/win/core/src
  ${CMAKE_SOURCE_DIR}/tests/kvlport)

# The frame writer under allocation failure and short port writes: calloc and
# the port library's Write are wrapped in this binary.
tarn_add_gtest(tarn_win_road_alloc_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FrameWriterAllocTest.cpp ${CMAKE_CURRENT_LIST_DIR}/FrameWriterCountTest.cpp
  LIBS tarn_win_controller tarn_emulator)
target_link_options(tarn_win_road_alloc_tests PRIVATE -Wl,--wrap=calloc -Wl,--wrap=Write)
