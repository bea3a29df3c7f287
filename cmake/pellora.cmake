# Project-wide compile flags and the helpers every package uses.

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
if(PELLORA_WERROR)
  add_compile_options(-Werror)
  # GCC 12 at -O3 warns falsely on "literal" + std::string (its bug 105651)
  # and on std::string members of aggregate tables (maybe-uninitialized);
  # keep the warnings but do not fail an optimised build on them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-error=restrict -Wno-error=maybe-uninitialized)
  endif()
endif()

if(PELLORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The thread checks: programs that run several threads, driven by the tests
# labelled "threads".
if(PELLORA_TSAN)
  if(PELLORA_SANITIZE)
    message(FATAL_ERROR "PELLORA_TSAN and PELLORA_SANITIZE cannot be combined")
  endif()
  # -Wno-tsan: Asio's handler memory recycling uses a fence, which the
  # sanitizer does not model; GCC warns about every use of it.
  add_compile_options(-fsanitize=thread -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

# The fuzz targets: libFuzzer from clang (CC=clang-19 CXX=clang++-19, see
# scripts/build). Every object is compiled with libFuzzer's edge counters and
# comparison tracing, so a fuzz target is guided by the coverage of the
# libraries it tests; the unit tests link the same objects, and the sanitizer
# runtime gives them no-op hooks. Only the fuzz targets link the engine.
if(PELLORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT PELLORA_SANITIZE)
    message(FATAL_ERROR "PELLORA_FUZZ needs clang and PELLORA_SANITIZE (scripts/build asan)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# pellora_library(<package> SOURCES ... LIBS ...): the library target
# pellora_<package>, with the source root on its include path so that headers
# are included as "base/error.h", "session/session.h".
function(pellora_library pkg)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(pellora_${pkg} STATIC ${ARG_SOURCES})
  target_include_directories(pellora_${pkg} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(pellora_${pkg} PUBLIC ${ARG_LIBS})
endfunction()

# pellora_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s]): a
# GoogleTest executable registered with CTest. Tests labelled "unit" also run
# in the address sanitizer build and those labelled "threads" in the thread
# sanitizer build; "e2e" and "root" tests run only in the main build.
function(pellora_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if("unit" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY PELLORA_UNIT_TARGETS ${name})
  endif()
  if("threads" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY PELLORA_THREAD_TARGETS ${name})
  endif()
endfunction()

# pellora_fuzz(<name> SOURCES ... LIBS ... [SECONDS n] [SEEDS dir]): a
# libFuzzer target (LLVMFuzzerTestOneInput) built only with PELLORA_FUZZ, run
# for a short time by CTest with the label "fuzz", starting from the seed
# inputs in SEEDS (read only; new inputs go to the build tree).
# scripts/fuzz-long runs the same commands for longer.
function(pellora_fuzz name)
  cmake_parse_arguments(ARG "" "SECONDS;SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT PELLORA_FUZZ)
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 20)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
           COMMAND ${name} -use_value_profile=1 -max_len=65536 -timeout=10
                   -rss_limit_mb=2048 -max_total_time=${ARG_SECONDS} ${corpus} ${ARG_SEEDS})
  math(EXPR limit "${ARG_SECONDS} + 120")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${limit})
  set_property(GLOBAL APPEND PROPERTY PELLORA_UNIT_TARGETS ${name})
endfunction()
