# qel_add_test(<name> SOURCES ... LIBS ...)
# One GoogleTest program per folder; its tests are discovered when CTest runs
# so that building stays cheap. Every test program links the shared test
# support (testing/).
#
# Every test runs with the environment in QEL_TEST_ENVIRONMENT: the registry
# hives in a folder of this build tree and named objects under a prefix of
# this build tree, so that tests never touch the user's hives or another
# checkout's objects; sanitizer builds add the sanitizers' options. Each
# test process then takes a run of its own (testing/test_run.cpp is built into
# every test program): the prefix followed by its process id, and its own
# temporary folder and registry hives, so that tests that run at the same
# time never meet.
#
# The window test programs (those that link the window layer's test kit)
# run a second time on a real X display: CTest entries "xcb.<program>.<i>"
# (label "xcb") run the program's tests one process per test under
# testing/xdisplay/with-display (a private Xvfb with a window manager, the
# xcb platform), in QEL_DISPLAY_SHARDS shards each.

string(MD5 qel_build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${qel_build_hash}" 0 8 qel_build_hash)
set(QEL_TEST_ENVIRONMENT
  "QEL_TEST=1"
  "QEL_REGISTRY_DIR=${CMAKE_BINARY_DIR}/test-registry"
  "QEL_OBJECT_NAMESPACE=qeltest-${qel_build_hash}-")
if(QEL_SANITIZE)
  # Leaks inside third-party libraries that the suite cannot free (font
  # caches under Qt), and reports from inside them, are listed in named
  # files.
  set(qel_sanitizer_dir ${CMAKE_SOURCE_DIR}/testing/sanitizers)
  list(APPEND QEL_TEST_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1:suppressions=${qel_sanitizer_dir}/asan.supp"
    "LSAN_OPTIONS=suppressions=${qel_sanitizer_dir}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=suppressions=${qel_sanitizer_dir}/tsan.supp:second_deadlock_stack=1:halt_on_error=1")
endif()

# Sets QEL_TEST_ENVIRONMENT on the tests that CTest discovers in `name`, and
# the program's name as their label (ctest -L test_win32 runs one program's
# tests). gtest_discover_tests hands its PROPERTIES through several list
# expansions, so an environment of more than one variable given there
# reaches CTest as its first variable only; a CTest script that runs after
# the discovery sets the whole list instead.
function(qel_set_test_environment name)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${script}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${QEL_TEST_ENVIRONMENT}]==]\n"
    "                       LABELS ${name})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

function(qel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/testing/test_run.cpp)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} qeltesting GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Tests load the real resource modules from the output folder.
  add_dependencies(${name} resources)
  target_compile_definitions(${name} PRIVATE
    QEL_TESTDATA_DIR="${QEL_TESTDATA_DIR}"
    QEL_OUT_DIR="${QEL_OUT_DIR}"
    QEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QEL_TESTS_BIN_DIR="${CMAKE_BINARY_DIR}/tests")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    TEST_LIST ${name}_TESTS
    DISCOVERY_TIMEOUT 60)
  qel_set_test_environment(${name})
  if(qeluitest IN_LIST T_LIBS)
    qel_add_display_runs(${name})
  endif()
endfunction()

set(QEL_DISPLAY_SHARDS 3 CACHE STRING "CTest entries per window test program on the X display")

# The CTest entries that run the program's tests on a private X display.
function(qel_add_display_runs name)
  set(display ${CMAKE_SOURCE_DIR}/testing/xdisplay)
  math(EXPR last "${QEL_DISPLAY_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME xcb.${name}.${i}
      COMMAND ${display}/with-display ${display}/run-tests --shard ${i}/${QEL_DISPLAY_SHARDS} $<TARGET_FILE:${name}>
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    # The entry runs many tests one after another: its limit is that of
    # many tests (run-tests ends a single test after 600 s).
    set_tests_properties(xcb.${name}.${i} PROPERTIES
      ENVIRONMENT "${QEL_TEST_ENVIRONMENT}"
      LABELS xcb
      TIMEOUT 3600)
  endforeach()
endfunction()
