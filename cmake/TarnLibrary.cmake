# tarn_write_if_changed(<path> <content>)
# Writes the file only when its content differs, so that a repeated configure
# leaves its time stamp alone and nothing that depends on it is rebuilt.
function(tarn_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

# tarn_add_c_library(<name> SOURCES ... EXPORTS sym... [LIBS ...])
#
# Builds lib<name>.so exporting exactly the listed C symbols. Static code linked
# in stays private to the library (--exclude-libs, -Bsymbolic), so every library
# loaded into one process keeps its own copy of the framework's static state.
# Adds a ctest that checks the dynamic symbol table against the list. The
# library is installed with the kit (cmake/TarnInstall.cmake).
function(tarn_add_c_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXPORTS;LIBS" ${ARGN})
  if(NOT ARG_EXPORTS)
    message(FATAL_ERROR "tarn_add_c_library(${name}): EXPORTS is empty")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  set(body "{\n  global:\n")
  set(names "")
  foreach(sym ${ARG_EXPORTS})
    string(APPEND body "    ${sym};\n")
    string(APPEND names "${sym}\n")
  endforeach()
  string(APPEND body "  local:\n    *;\n};\n")
  tarn_write_if_changed(${script} "${body}")
  tarn_write_if_changed(${list} "${names}")

  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${script})
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${script} -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)
  if(ARG_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY TARN_C_LIBRARIES ${name})

  if(BUILD_TESTING)
    add_test(NAME exports.${name}
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-exports $<TARGET_FILE:${name}> ${list})
  endif()
endfunction()

# tarn_add_gtest(<name> SOURCES ... [LIBS ...] [PROCESSORS <n>])
# One test executable; its cases are listed to ctest when the tests run,
# labelled with the executable's name (ctest -L picks suites by it).
# PROCESSORS: the cores each case keeps busy, so that a parallel ctest run
# leaves the other cases the room their waits assume. Such cases start first,
# so that none of them is left to run alone at the end. A tree whose runs take
# several cases per core (TARN_TEST_SLOTS_PER_CORE) scales the claim with them.
# Parameterized cases are named by their generators alone: the printed
# parameter would put raw object bytes into the name.
option(TARN_UNITY_TESTS "Build each test program in batches of a few files" ON)
set(TARN_TEST_SLOTS_PER_CORE 1 CACHE STRING "ctest cases per core in this tree's test runs")
function(tarn_add_gtest name)
  cmake_parse_arguments(ARG "" "PROCESSORS" "SOURCES;LIBS" ${ARGN})
  set(cost 0)
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  elseif(ARG_PROCESSORS GREATER 1)
    set(cost 1000)
    math(EXPR ARG_PROCESSORS "${ARG_PROCESSORS} * ${TARN_TEST_SLOTS_PER_CORE}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(TARN_UNITY_TESTS)
    # Test files share their heavy headers: a few per compiler run. The kit's
    # own sources some tests compile stay alone, built as the libraries build them.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
    foreach(source IN LISTS ARG_SOURCES)
      get_filename_component(path ${source} ABSOLUTE)
      if(NOT path MATCHES "^${PROJECT_SOURCE_DIR}/tests/")
        set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Logs of the libraries under test stay in the build tree.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT 120 PROCESSORS ${ARG_PROCESSORS} COST ${cost} LABELS ${name} ENVIRONMENT "XDG_STATE_HOME=${PROJECT_BINARY_DIR}/test-state")
endfunction()
