# Compiler, linker and test helpers shared by every area.

find_program(QUORVANE_CCACHE ccache)
if(QUORVANE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QUORVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QUORVANE_CCACHE})
endif()

find_program(QUORVANE_MOLD mold)
if(QUORVANE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Release is what users run and what the benchmarks measure: optimised, with
# assert() compiled out. Checks that guard data are written as always-on checks
# in the code, so they stay in every build type.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g -DNDEBUG")

# clang reports C++20 concepts as incomplete, which hides std::expected in
# libstdc++ 12; clang 16 implements everything std::expected needs.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined)
endif()

# With QUORVANE_FUZZ every library is built for libFuzzer with the sanitizers,
# and fuzz/ adds one target per reader of outside input.
option(QUORVANE_FUZZ "Build the libraries for libFuzzer and the fuzz targets under fuzz/" OFF)
if(QUORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVANE_FUZZ needs clang (16 or later): -DCMAKE_CXX_COMPILER=clang++-16")
  endif()
  # Coverage for libFuzzer in every library, without its main; each fuzz target adds that.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

option(QUORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QUORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(Threads REQUIRED)

# Warnings for our own targets only (third-party headers come in as system includes).
function(quorvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# quorvane_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [PUBLIC_HEADERS ...])
# A static library of one area folder; includes are rooted at src/.
# PUBLIC_HEADERS is the library's front door, one header a line, relative to
# the area's folder: the only headers other areas may include (their tests and
# benchmarks too). A header under tests/ there is a helper for other areas'
# tests only. scripts/check_layers.py holds every include to these lists.
function(quorvane_library target)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS;PRIVATE_DEPS;PUBLIC_HEADERS" ${ARGN})
  # A moved or renamed header must not leave its old name behind in the list.
  foreach(header IN LISTS Q_PUBLIC_HEADERS)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header} AND NOT EXISTS ${CMAKE_CURRENT_BINARY_DIR}/${header})
      message(FATAL_ERROR "${target}: public header ${header} is not in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  add_library(${target} STATIC ${Q_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(${target} PUBLIC ${Q_DEPS} fmt::fmt PRIVATE ${Q_PRIVATE_DEPS})
  quorvane_warnings(${target})
  quorvane_header_check(${target} ${Q_PUBLIC_HEADERS})
endfunction()

# Every header of a library's front door compiles on its own, twice in one
# file (so it includes what it uses and guards itself): one file per header,
# built with the library's own include paths and dependencies. Test helpers
# under tests/ are left to the tests that include them.
function(quorvane_header_check target)
  file(RELATIVE_PATH area ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(checks "")
  foreach(header IN LISTS ARGN)
    if(header MATCHES "^tests/" OR NOT header MATCHES "\\.h$")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${header}" name)
    set(check ${CMAKE_CURRENT_BINARY_DIR}/header_check/${name}.cpp)
    file(CONFIGURE OUTPUT ${check}
         CONTENT "// Generated: ${area}/${header} compiles alone.\n#include \"${area}/${header}\"\n#include \"${area}/${header}\"\n"
         @ONLY)
    list(APPEND checks ${check})
  endforeach()
  if(checks)
    add_library(${target}_header_check OBJECT ${checks})
    target_link_libraries(${target}_header_check PRIVATE ${target})
    quorvane_warnings(${target}_header_check)
  endif()
endfunction()

# quorvane_tests(<area> [LABEL <label>] [RESOURCE_LOCK <name>] SOURCES ... DEPS ...)
# One GoogleTest executable per area, every test labelled with the area's name,
# or with LABEL for an area inside another one (docking/surface runs as docking).
include(GoogleTest)
function(quorvane_tests area)
  cmake_parse_arguments(Q "" "LABEL;RESOURCE_LOCK" "SOURCES;DEPS" ${ARGN})
  string(REGEX REPLACE "[-/]" "_" name "${area}")
  if(NOT Q_LABEL)
    set(Q_LABEL ${area})
  endif()
  set(target quorvane_${name}_tests)
  add_executable(${target} ${Q_SOURCES})
  target_link_libraries(${target} PRIVATE ${Q_DEPS} quorvane_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE QUORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  quorvane_warnings(${target})
  set(properties LABELS ${Q_LABEL})
  if(Q_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${Q_RESOURCE_LOCK})
  endif()
  if(QUORVANE_SANITIZE)
    # FFTW keeps its planner's tables for the whole process by design.
    list(APPEND properties ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
  endif()
  gtest_discover_tests(${target}
    PROPERTIES ${properties}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
endfunction()

# quorvane_bench(<target> SOURCES ... DEPS ...)
function(quorvane_bench target)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${Q_SOURCES})
  target_link_libraries(${target} PRIVATE ${Q_DEPS} benchmark::benchmark)
  quorvane_warnings(${target})
endfunction()
