# kotovane_library(NAME SOURCES... [DEPS libs...])
# One static library per subsystem; headers are included as "subsystem/Header.h".
function(kotovane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(kotovane_${name} STATIC ${ARG_SOURCES})
  target_include_directories(kotovane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kotovane_${name} PUBLIC ${ARG_DEPS})
endfunction()

# kotovane_test(NAME SOURCES... [DEPS libs...])
# One GoogleTest executable per subsystem, each case a CTest test.
function(kotovane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    KOTOVANE_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    KOTOVANE_BUILD_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
