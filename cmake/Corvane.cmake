# Helpers that keep every target's CMake to one line.

# Product code builds with the stricter warnings; tests, benchmarks and fuzzers keep the defaults.
set(CORVANE_STRICT_WARNINGS
  -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor -Woverloaded-virtual
  -Wold-style-cast -Wcast-qual -Wnull-dereference -Wformat=2 -Wpedantic)
function(corvane_strict target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${CORVANE_STRICT_WARNINGS}>)
endfunction()

# corvane_library(name SOURCES ... [DEPS ...]): a static library rooted at the repository top,
# so headers are included as "base/json.hpp", "app/layouts.hpp" and so on.
function(corvane_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_DEPS})
  corvane_strict(${name})
  target_compile_options(${name} PRIVATE ${CORVANE_FUZZ_OPTIONS})
endfunction()

# corvane_test(name [THREADED] SOURCES ... [DEPS ...]): one GoogleTest executable, registered with
# ctest. Cross builds run it through CMAKE_CROSSCOMPILING_EMULATOR (Wine). THREADED marks a suite
# whose code runs on more than one thread: it gets the ctest label "threaded", and the target
# threaded_tests builds all of them, which is what the tsan preset builds and runs.
if(NOT TARGET threaded_tests)
  add_custom_target(threaded_tests)
endif()
function(corvane_test name)
  cmake_parse_arguments(arg "THREADED" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_DEPS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "CORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(arg_THREADED)
    set_tests_properties(${name} PROPERTIES LABELS threaded)
    add_dependencies(threaded_tests ${name})
  endif()
endfunction()

# corvane_fuzzer(name SOURCES ... [DEPS ...]): a libFuzzer target.
function(corvane_fuzzer name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_compile_options(${name} PRIVATE ${CORVANE_FUZZ_OPTIONS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${arg_DEPS})
endfunction()

# corvane_benchmark(name SOURCES ... [DEPS ...]): a Google Benchmark executable.
function(corvane_benchmark name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_DEPS} benchmark::benchmark_main)
endfunction()
