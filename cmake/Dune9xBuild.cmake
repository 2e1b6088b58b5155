# Shared build rules: warnings, sanitizer and fuzz lanes, test and benchmark helpers.

set(DUNE9X_SANITIZE "" CACHE STRING "Sanitizer lane: empty, 'address' (ASan+UBSan) or 'thread'")
option(DUNE9X_FUZZ "Build libFuzzer targets (needs clang)" OFF)
option(DUNE9X_BENCH "Build Google Benchmark targets" ON)
option(DUNE9X_TESTS "Build the GoogleTest suites" ON)
set(DUNE9X_FUZZ_SECONDS 15 CACHE STRING "Seconds each fuzz target runs in CI")
set(DUNE9X_TEST_LABELS "" CACHE STRING
    "Labels of the test programs a plain build makes (empty: all); the others are built only when named")

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Fuzz lane only; keep g++'s warning set authoritative.
  add_compile_options(-Wno-unused-command-line-argument)
endif()

if(DUNE9X_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(DUNE9X_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT DUNE9X_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown DUNE9X_SANITIZE value '${DUNE9X_SANITIZE}'")
endif()

if(DUNE9X_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "DUNE9X_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(DUNE9X_FUZZ)
  add_custom_target(fuzzers)
endif()

if(DUNE9X_X86)
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    message(FATAL_ERROR "DUNE9X_X86 needs the 32-bit toolchain (cmake/x86-toolchain.cmake) in a fresh build folder")
  endif()
  # Debian ships GoogleTest as a 64-bit library and as sources: build the
  # sources with this lane's flags.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
if(DUNE9X_BENCH)
  find_package(benchmark REQUIRED)
endif()
find_package(Threads REQUIRED)

# dune9x_add_gtest(<target> SOURCES ... [LIBS ...] [LABELS ...]
#                  [DEFINITIONS ...] [DEPENDS ...] [TIMEOUT seconds] [NO_SHUFFLE])
# DEFINITIONS are compile definitions of the test (paths of build outputs it
# installs); DEPENDS are targets that must be built before it runs; TIMEOUT
# (120 s unless given) is for suites whose cases scan many whole pages.
# One executable per test folder; every test case runs in its own process, so
# process-wide state (a machine root, a logging core) never leaks between cases.
function(dune9x_add_gtest target)
  cmake_parse_arguments(ARG "NO_SHUFFLE" "TIMEOUT" "SOURCES;LIBS;LABELS;DEFINITIONS;DEPENDS" ${ARGN})
  if(NOT DUNE9X_TESTS)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} dune9x_test_support GTest::gmock GTest::gtest_main Threads::Threads)
  if(ARG_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  # One label per suite: gtest_discover_tests splits list-valued properties.
  # Threaded suites are labelled "threaded" (they also run under TSan).
  set(labels unit)
  if(ARG_LABELS)
    list(GET ARG_LABELS 0 labels)
  endif()
  # A lane that runs only some labels leaves the other programs out of its
  # build; their tests are not listed until they are built.
  if(DUNE9X_TEST_LABELS AND NOT labels IN_LIST DUNE9X_TEST_LABELS)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  set(timeout 120)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  # The thread checker's hook on dynamic TLS reads a stale block of a module
  # that was unloaded and loaded again, and then fails to map its shadow when
  # a thread starts inside the module; heap and static TLS stay checked.
  set(environment "")
  if(DUNE9X_SANITIZE STREQUAL "thread")
    set(environment "TSAN_OPTIONS=intercept_tls_get_addr=0")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${timeout} ENVIRONMENT "${environment}")
  # The whole program once more, its cases in one process in a random order
  # (the seed is printed), so no case depends on what another left behind.
  # Labelled "shuffled" besides its suite's label: the plain and gui lanes
  # run it, the other lanes leave it out. It runs long, so it starts early.
  # A program of one case (NO_SHUFFLE) has no order to shuffle.
  if(ARG_NO_SHUFFLE)
    return()
  endif()
  add_test(NAME ${target}.shuffled COMMAND ${target} --gtest_shuffle)
  set_tests_properties(${target}.shuffled PROPERTIES
    LABELS "${labels};shuffled" TIMEOUT 1800 COST 10000 ENVIRONMENT "${environment}")
endfunction()

# dune9x_add_benchmark(<target> SOURCES ... [LIBS ...])
# Benchmarks are built in the plain lane and smoke-run once with a tiny time
# budget, so they keep compiling and running; their numbers are read by hand.
function(dune9x_add_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT DUNE9X_BENCH)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark_main Threads::Threads)
  add_test(NAME ${target}.smoke COMMAND ${target} --benchmark_min_time=0.001)
  set_tests_properties(${target}.smoke PROPERTIES LABELS bench TIMEOUT 300)
endfunction()

# dune9x_add_fuzzer(<target> SOURCES ... [LIBS ...])
# Built only in the fuzz lane; CI runs each for a bounded time.
function(dune9x_add_fuzzer target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT DUNE9X_FUZZ)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${target})
  set_property(GLOBAL APPEND PROPERTY DUNE9X_FUZZERS ${target})
  # New inputs go to a corpus in the build tree; checked-in seeds stay read-only.
  set(work_corpus ${CMAKE_CURRENT_BINARY_DIR}/${target}_corpus)
  file(MAKE_DIRECTORY ${work_corpus})
  set(seeds "")
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/${target})
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/${target})
  endif()
  add_test(NAME ${target}.fuzz
    COMMAND ${target} -max_total_time=${DUNE9X_FUZZ_SECONDS} -rss_limit_mb=2048 ${work_corpus} ${seeds})
  set_tests_properties(${target}.fuzz PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# dune9x_deliverable_visibility(<target>): a shipped shared library exports only
# the entry points it marks with DUNE9X_EXPORT.
function(dune9x_deliverable_visibility target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# dune9x_module_folders(<var>): the subfolders of the current folder that have
# a CMakeLists.txt of their own, i.e. the modules of a subsystem.
function(dune9x_module_folders out)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  set(found "")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${entry} AND EXISTS ${entry}/CMakeLists.txt)
      list(APPEND found ${entry})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# dune9x_write_if_changed(<file> <content>): a file the configure step makes,
# written only when its content changes, so a configure with nothing changed
# leaves the build nothing to remake.
function(dune9x_write_if_changed file content)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${file} "${content}")
endfunction()
