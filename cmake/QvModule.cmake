# Helpers shared by every module's CMakeLists.txt.
#
# qv_warnings(target)            our warning set, errors on our code
# qv_library(name [DIRS sub...] [DEPS targets...])
#     static library of one module: every *.cpp directly in the module folder
#     and in the listed subfolders
# qv_tests(module LIBS ...)      the test programs of tests/*_test.cpp:
#     <name>_test.cpp             label unit
#     <name>_integration_test.cpp label integration
#     <name>_peer_test.cpp        label peer
#     <name>_gui_test.cpp         label gui
#   The plain unit tests (not THREADED, no RESOURCE_LOCKS) are compiled into
#   one program, <module>_unit_tests, in unity batches of
#   QV_TEST_UNITY_BATCH_SIZE files: the GoogleTest and standard library
#   templates the files share are instantiated once per batch. Each of their
#   tests is still its own ctest entry, run in a process of its own. Every
#   other test file is a program of its own, <module>_<name>.
#   A name a test file defines at file level (in its anonymous namespace too)
#   must therefore be unique among the module's unit test files:
#   scripts/check_test_names.py finds the ones that are not.
#   tests/*_helpers.cpp are compiled once into <module>_test_support, which
#   every test program of the module links; GoogleTest's header is
#   precompiled there once and reused by the module's test programs.
#   Integration and peer tests run through scripts/private_network.sh, each
#   in a network namespace of its own, so fixed ports need no lock.
#   SECOND_ADDRESS stem ...       integration tests whose namespace needs a
#     second local address (members of the service's group on 127.0.0.x).
#   RESOURCE_LOCKS stem:lock ...  test programs (by file stem) whose tests must
#     not run at the same time as others holding the same lock.
#   THREADED stem ...             test programs that start threads, which
#     ThreadSanitizer must see too: label unit-threaded or
#     integration-threaded ("-L unit" and "-L integration" select them as
#     well). A unit test that starts no thread has nothing to race, so the
#     ThreadSanitizer run leaves it out: list every test program that starts
#     a thread (its own, or one of the code under test) here.
# qv_test_program(out module stem)  the program tests/<stem>.cpp is compiled
#     into, for module CMakeLists.txt that add libraries or dependencies to it.
# qv_fuzz_targets(module LIBS ...)  one libFuzzer program per fuzz/*_fuzz.cpp,
#     built only with QV_FUZZ; its seed corpus is fuzz/corpus/<name>/.
#
# Aggregate targets: qv_tsan_tests (the test programs listed as THREADED) and
# qv_fuzz_all (every fuzz target), so a build can stop at what it runs.

function(qv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

function(qv_tests module)
  cmake_parse_arguments(ARG "" "" "LIBS;RESOURCE_LOCKS;THREADED;SECOND_ADDRESS" ${ARGN})
  if(NOT QV_TESTS OR QV_FUZZ)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB helper_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_helpers.cpp)

  # What the module's tests share, compiled once.
  set(support ${module}_test_support)
  if(NOT helper_sources)
    # No helpers yet: an empty source still gives the module's test programs
    # a precompiled GoogleTest header to share.
    set(helper_sources ${CMAKE_CURRENT_BINARY_DIR}/${support}_empty.cpp)
    file(CONFIGURE OUTPUT ${helper_sources} CONTENT "// The precompiled header's carrier.\n")
  endif()
  add_library(${support} STATIC ${helper_sources})
  set(scope PUBLIC)
  target_link_libraries(${support} ${scope} ${ARG_LIBS} GTest::gtest Threads::Threads)
  target_include_directories(${support} ${scope} ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(${support} ${scope}
    QV_BUILD_DIR="${CMAKE_BINARY_DIR}"
    QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  qv_warnings(${support})
  target_precompile_headers(${support} PRIVATE <gtest/gtest.h>)
  # A precompiled header serves only code compiled the same way: the test
  # programs are position-independent executables, so this is compiled as
  # one too (-fPIE rather than a library's -fPIC).
  set_target_properties(${support} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${support} PRIVATE -fPIE)

  set(unit_sources)
  set(unit_stems)
  foreach(source ${test_sources})
    get_filename_component(name ${source} NAME_WE)
    set(label unit)
    if(name MATCHES "_integration_test$")
      set(label integration)
    elseif(name MATCHES "_peer_test$")
      set(label peer)
    elseif(name MATCHES "_gui_test$")
      set(label gui)
    endif()
    if(name IN_LIST ARG_THREADED)
      set(label ${label}-threaded)
    endif()
    set(lock_properties)
    foreach(entry ${ARG_RESOURCE_LOCKS})
      string(REPLACE ":" ";" pair ${entry})
      list(GET pair 0 stem)
      list(GET pair 1 lock)
      if(stem STREQUAL name)
        set(lock_properties RESOURCE_LOCK ${lock})
      endif()
    endforeach()
    if(label STREQUAL "unit" AND NOT lock_properties)
      list(APPEND unit_sources ${source})
      list(APPEND unit_stems ${name})
      continue()
    endif()
    set(target ${module}_${name})
    add_executable(${target} ${source})
    # One source file each: a unity batch of one saves nothing, and compiling
    # the file itself lets ccache share its object with builds without batches.
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    if(NOT label MATCHES "^(unit|gui)")
      # Each test of processes and sockets gets a network namespace of its
      # own: its own port 3069, nothing beyond it reached.
      set(runner ${CMAKE_SOURCE_DIR}/scripts/private_network.sh)
      if(name IN_LIST ARG_SECOND_ADDRESS)
        list(APPEND runner --second-address)
      endif()
      set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${runner}")
    endif()
    if(label MATCHES "-threaded$")
      set_property(GLOBAL APPEND PROPERTY QV_TSAN_TESTS ${target})
    elseif(label STREQUAL "unit")
      set_property(GLOBAL APPEND PROPERTY QV_UNTHREADED_UNIT_TESTS ${target})
    endif()
    qv_test_program_setup(${target} ${support} ${label} ${lock_properties})
  endforeach()

  set_property(GLOBAL PROPERTY QV_UNIT_TEST_STEMS_${module} ${unit_stems})
  if(unit_sources)
    set(target ${module}_unit_tests)
    add_executable(${target} ${unit_sources})
    set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${QV_TEST_UNITY_BATCH_SIZE})
    # GCC takes a file a batch includes for a header and warns when a test
    # class derives from a fixture in the file's anonymous namespace; each
    # file is included once, so the class has one definition all the same.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    set_property(GLOBAL APPEND PROPERTY QV_UNTHREADED_UNIT_TESTS ${target})
    foreach(source ${unit_sources})
      set_property(GLOBAL APPEND PROPERTY QV_UNIT_TEST_SOURCES "${target} ${source}")
    endforeach()
    qv_test_program_setup(${target} ${support} unit)
  endif()
endfunction()

# What every test program shares: its output folder, the module's test
# support and precompiled header, and one ctest entry per test.
function(qv_test_program_setup target support label)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${support} GTest::gtest_main)
  qv_warnings(${target})
  target_precompile_headers(${target} REUSE_FROM ${support})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    # Cases carry names of their own; their bytes stay out of the names.
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${label} TIMEOUT 300 ENVIRONMENT QV_FORBID_SYSTEM_SHUTDOWN=1 ${ARGN})
endfunction()

function(qv_test_program out module stem)
  get_property(unit_stems GLOBAL PROPERTY QV_UNIT_TEST_STEMS_${module})
  if(stem IN_LIST unit_stems)
    set(${out} ${module}_unit_tests PARENT_SCOPE)
  else()
    set(${out} ${module}_${stem} PARENT_SCOPE)
  endif()
endfunction()

function(qv_fuzz_targets module)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT QV_FUZZ)
    return()
  endif()
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(source ${fuzz_sources})
    get_filename_component(name ${source} NAME_WE)
    set(target ${module}_${name})
    add_executable(${target} ${source})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz UNITY_BUILD OFF)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    qv_warnings(${target})
    set_property(GLOBAL APPEND PROPERTY QV_FUZZ_PROGRAMS ${target})
    # The runner finds each target's seeds next to its source.
    set_property(GLOBAL APPEND PROPERTY QV_FUZZ_TARGETS "${target}|${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name}")
  endforeach()
  get_property(all GLOBAL PROPERTY QV_FUZZ_TARGETS)
  string(REPLACE ";" "\n" lines "${all}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${lines}\n")
endfunction()

# Called once at the end of the top-level CMakeLists.txt.
function(qv_aggregate_targets)
  # scripts/check_threaded_tests.sh proves that these start no thread.
  get_property(unthreaded GLOBAL PROPERTY QV_UNTHREADED_UNIT_TESTS)
  string(REPLACE ";" "\n" lines "${unthreaded}")
  file(WRITE ${CMAKE_BINARY_DIR}/unthreaded_unit_tests.txt "${lines}\n")
  # scripts/check_test_names.py proves that the files compiled together into
  # one unit test program define no file-level name twice.
  get_property(unit_sources GLOBAL PROPERTY QV_UNIT_TEST_SOURCES)
  string(REPLACE ";" "\n" lines "${unit_sources}")
  file(WRITE ${CMAKE_BINARY_DIR}/unit_test_sources.txt "${lines}\n")
  get_property(tsan_tests GLOBAL PROPERTY QV_TSAN_TESTS)
  if(tsan_tests)
    add_custom_target(qv_tsan_tests DEPENDS ${tsan_tests})
  endif()
  get_property(fuzz_programs GLOBAL PROPERTY QV_FUZZ_PROGRAMS)
  if(fuzz_programs)
    add_custom_target(qv_fuzz_all DEPENDS ${fuzz_programs})
  endif()
endfunction()

# qv_library(name [DIRS subfolders...] [DEPS targets...])
# A module's static library from every *.cpp directly in the module folder
# and in the listed subfolders. Headers are included from the repository
# root: #include "platform/clock.h", #include "comm/xcp/xcp_frame.h".
function(qv_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir ${ARG_DIRS})
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    qv_warnings(${name})
  else()
    # Headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
