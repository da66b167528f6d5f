# kotovane_library(NAME SOURCES... [DEPS libs...] [PRIVATE_DEPS libs...])
# One static library per subsystem; headers are included as "folder/Header.h".
#
# The layers are enforced by the include path: a library's include folder holds one
# entry, a link named after its source folder, so a file sees the headers of its own
# folder and of the libraries it links, and nothing else. DEPS are the libraries whose
# headers this library's headers include (its users see them too); PRIVATE_DEPS are
# used by its sources only and stay hidden from its users.
function(kotovane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(kotovane_${name} STATIC ${ARG_SOURCES})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(include ${PROJECT_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${include})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${include}/${folder} SYMBOLIC)
  target_include_directories(kotovane_${name} PUBLIC ${include})
  target_link_libraries(kotovane_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# kotovane_helper_program(NAME SOURCES...)
# A program the application starts. It is built into the build tree's libexec folder,
# where the installed layout has it, so one rule finds it from either.
function(kotovane_helper_program name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${KOTOVANE_INSTALL_LIBEXECDIR})
  install(TARGETS ${name} RUNTIME DESTINATION ${KOTOVANE_INSTALL_LIBEXECDIR})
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
