# The fuzz targets. Every build replays each target's seed corpus under the
# build's sanitizers as a test; a clang build that instruments the kit for
# libFuzzer (`make fuzz`'s tree, build-fuzz) also links the fuzzers themselves,
# and scripts/fuzz runs every one of them from the list this file writes.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
check_cxx_source_compiles(
  "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
  TARN_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)

if(TARN_HAVE_LIBFUZZER)
  # Builds every fuzzer of the tree.
  add_custom_target(tarn_fuzzers)
endif()

# tarn_register_fuzzer(<target> CORPUS <seed folders> [DICT <file>] [OPTIONS <libFuzzer flags>])
# Lists a libFuzzer binary for scripts/fuzz (<build>/fuzz-targets.tsv): its
# seeds, its dictionary and the flags every run of it takes.
function(tarn_register_fuzzer target)
  cmake_parse_arguments(ARG "" "DICT" "CORPUS;OPTIONS" ${ARGN})
  list(JOIN ARG_CORPUS "|" corpus)
  list(JOIN ARG_OPTIONS " " options)
  set_property(GLOBAL APPEND_STRING PROPERTY TARN_FUZZERS
    "${target}\t$<TARGET_FILE:${target}>\t${corpus}\t${ARG_DICT}\t${options}\n")
  add_dependencies(tarn_fuzzers ${target})
endfunction()

function(tarn_write_fuzzer_list)
  get_property(fuzzers GLOBAL PROPERTY TARN_FUZZERS)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets.tsv CONTENT "${fuzzers}")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tarn_write_fuzzer_list)

# tarn_add_fuzz_target(<name> SOURCES <target.cpp> [more] LIBS ... [INCLUDES ...]
#                      [DIR <folder holding the sources, corpus/ and *.dict>]
#                      [TEST <test name>] [MAX_LEN <bytes>] [OPTIONS <libFuzzer flags>])
# Every build replays the seed corpus (each file and every prefix of it) under
# the build's sanitizers as the test (default fuzz.<name>); a build whose
# compiler has libFuzzer also gets the fuzzer <name>, listed for scripts/fuzz
# with its corpus, the folder's dictionary, its longest input and its flags.
function(tarn_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "DIR;TEST;MAX_LEN" "SOURCES;LIBS;INCLUDES;OPTIONS" ${ARGN})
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
    file(GLOB dict ${ARG_DIR}/*.dict)
    set(options ${ARG_OPTIONS})
    if(ARG_MAX_LEN)
      list(APPEND options -max_len=${ARG_MAX_LEN})
    endif()
    tarn_register_fuzzer(${name} CORPUS ${ARG_DIR}/corpus DICT "${dict}" OPTIONS ${options})
  endif()
endfunction()
