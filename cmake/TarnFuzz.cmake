# tarn_add_fuzz(<name> TEST <test name> TARGET <fuzz target source>
#               CODE <sources under test> INCLUDES <dirs> DEPENDS <headers>
#               [REPLAY_LIBS <libs>] [FUZZ_LIBS <link items>] RUNS <n> MAX_LEN <n>
#               [MAX_TIME <s>] [EXTRA <libFuzzer flags>])
# Every build replays the seed corpus (corpus/ beside the caller) through the
# target under the build's sanitizers (test "<test name>_corpus"; linked with
# REPLAY_LIBS, else compiled with CODE). With clang++ at hand the libFuzzer
# binary <name> is built too (by clang++ itself when the build uses another
# compiler) and test "<test name>" runs it from the corpus.
# How long a timed fuzz run lasts in the test suite; give a longer run by
# hand, e.g. -DTARN_FUZZ_SECONDS=600.
set(TARN_FUZZ_SECONDS 10 CACHE STRING "Seconds of each timed fuzz run in the test suite")

function(tarn_add_fuzz name)
  cmake_parse_arguments(ARG "" "TEST;TARGET;RUNS;MAX_LEN;MAX_TIME" "CODE;INCLUDES;DEPENDS;REPLAY_LIBS;FUZZ_LIBS;EXTRA" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  file(GLOB seeds CONFIGURE_DEPENDS ${corpus}/*)

  set(replay_sources ${ARG_TARGET} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
  if(NOT ARG_REPLAY_LIBS)
    list(APPEND replay_sources ${ARG_CODE})
  endif()
  add_executable(${name}_replay ${replay_sources})
  target_include_directories(${name}_replay PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${name}_replay PRIVATE ${ARG_REPLAY_LIBS})
  add_test(NAME ${ARG_TEST}_corpus COMMAND ${name}_replay ${seeds})

  set(fuzz_sources ${ARG_TARGET} ${ARG_CODE})
  set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
    -fsanitize-ignorelist=${TARN_SANITIZER_IGNORELIST})
  find_program(TARN_CLANGXX NAMES clang++)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${fuzz_sources})
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
    target_compile_options(${name} PRIVATE ${fuzz_flags})
    target_link_options(${name} PRIVATE ${fuzz_flags})
    target_link_libraries(${name} PRIVATE ${ARG_FUZZ_LIBS})
    set(fuzzer $<TARGET_FILE:${name}>)
  elseif(TARN_CLANGXX AND TARN_TSAN AND ARG_FUZZ_LIBS)
    # The tree's own libraries carry ThreadSanitizer's calls, which an
    # AddressSanitizer fuzzer cannot link.
    message(STATUS "ThreadSanitizer build: only the corpus replay of ${name} is built")
    return()
  elseif(TARN_CLANGXX)
    set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/${name})
    list(TRANSFORM ARG_INCLUDES PREPEND -I OUTPUT_VARIABLE include_flags)
    add_custom_command(OUTPUT ${fuzzer}
      COMMAND ${TARN_CLANGXX} -std=c++20 -O1 -g ${fuzz_flags} ${include_flags} ${fuzz_sources} ${ARG_FUZZ_LIBS} -o ${fuzzer}
      DEPENDS ${fuzz_sources} ${ARG_DEPENDS}
      COMMENT "Building ${name} with clang++")
    add_custom_target(${name}_build ALL DEPENDS ${fuzzer})
  else()
    message(STATUS "clang++ not found: only the corpus replay of ${name} is built")
    return()
  endif()

  # New inputs go to the build tree, never into the seed corpus.
  set(work ${CMAKE_CURRENT_BINARY_DIR}/corpus-work)
  file(MAKE_DIRECTORY ${work})
  # A target whose inputs run slowly is timed instead of counted.
  if(ARG_MAX_TIME)
    set(budget -max_total_time=${ARG_MAX_TIME})
  else()
    set(budget -runs=${ARG_RUNS})
  endif()
  add_test(NAME ${ARG_TEST}
    COMMAND ${fuzzer} ${budget} -max_len=${ARG_MAX_LEN} ${ARG_EXTRA} -seed=1 ${work} ${corpus})
  # A timed run is among the longest tests: it starts first.
  set_tests_properties(${ARG_TEST} PROPERTIES TIMEOUT 300 COST 500)
endfunction()

# tarn_add_fuzz_target(<name> SOURCES <target.cpp> [more] LIBS ... [INCLUDES ...]
#                      [DIR <folder holding the sources and corpus/>] [TEST <test name>])
# Every build replays the seed corpus (each file and every prefix of it) under
# the build's sanitizers as the test (default fuzz.<name>); a build whose
# compiler has libFuzzer (see tests/fuzz/CMakeLists.txt) also gets the fuzzer.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
check_cxx_source_compiles(
  "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
  TARN_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)

function(tarn_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "DIR;TEST" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  endif()
  if(NOT ARG_TEST)
    set(ARG_TEST fuzz.${name})
  endif()
  set(sources "")
  foreach(source ${ARG_SOURCES})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${ARG_DIR})
    list(APPEND sources ${source})
  endforeach()
  add_executable(${name}_replay ${sources} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz ${ARG_INCLUDES})
  target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
  add_test(NAME ${ARG_TEST} COMMAND ${name}_replay ${ARG_DIR}/corpus)
  if(TARN_HAVE_LIBFUZZER)
    add_executable(${name} ${sources})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz ${ARG_INCLUDES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
endfunction()

