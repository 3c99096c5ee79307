# tarn_add_fuzz(<name> TEST <test name> TARGET <fuzz target source>
#               CODE <sources under test> INCLUDES <dirs> DEPENDS <headers>
#               [REPLAY_LIBS <libs>] RUNS <n> MAX_LEN <n>)
# Every build replays the seed corpus (corpus/ beside the caller) through the
# target under the build's sanitizers (test "<test name>_corpus"; linked with
# REPLAY_LIBS, else compiled with CODE). With clang++ at hand the libFuzzer
# binary <name> is built too (by clang++ itself when the build uses another
# compiler) and test "<test name>" runs it from the corpus.
function(tarn_add_fuzz name)
  cmake_parse_arguments(ARG "" "TEST;TARGET;RUNS;MAX_LEN" "CODE;INCLUDES;DEPENDS;REPLAY_LIBS" ${ARGN})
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
  set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  find_program(TARN_CLANGXX NAMES clang++)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${fuzz_sources})
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
    target_compile_options(${name} PRIVATE ${fuzz_flags})
    target_link_options(${name} PRIVATE ${fuzz_flags})
    set(fuzzer $<TARGET_FILE:${name}>)
  elseif(TARN_CLANGXX)
    set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/${name})
    list(TRANSFORM ARG_INCLUDES PREPEND -I OUTPUT_VARIABLE include_flags)
    add_custom_command(OUTPUT ${fuzzer}
      COMMAND ${TARN_CLANGXX} -std=c++20 -O1 -g ${fuzz_flags} ${include_flags} ${fuzz_sources} -o ${fuzzer}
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
  add_test(NAME ${ARG_TEST}
    COMMAND ${fuzzer} -runs=${ARG_RUNS} -max_len=${ARG_MAX_LEN} -seed=1 ${work} ${corpus})
  set_tests_properties(${ARG_TEST} PROPERTIES TIMEOUT 300)
endfunction()
