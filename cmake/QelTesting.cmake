# qel_add_test(<name> SOURCES ... LIBS ...)
# One GoogleTest program per folder; its tests are discovered when CTest runs
# so that building stays cheap. Tests never touch the real user's registry
# hives: they default to a folder in the build tree. Every test program links
# the shared test support (testing/).
function(qel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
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
    PROPERTIES ENVIRONMENT "QEL_TEST=1;QEL_REGISTRY_DIR=${CMAKE_BINARY_DIR}/test-registry"
    DISCOVERY_TIMEOUT 60)
endfunction()
