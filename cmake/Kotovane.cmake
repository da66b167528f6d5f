# kotovane_library(NAME SOURCES... [DEPS libs...] [PRIVATE_DEPS libs...])
# One static library per subsystem; headers are included as "folder/Header.h".
#
# DEPS are the libraries whose headers this library's headers include (its users see
# them too); PRIVATE_DEPS are used by its sources only and stay hidden from its users.
# The layers are enforced twice:
# - by the include path: a library's include folder holds one entry, a link named
#   after its source folder, so a file sees the headers of its own folder and of the
#   libraries it links (with their DEPS), and nothing else;
# - by a check that the build runs before the library compiles
#   (cmake/CheckIncludes.cmake): every "folder/Header.h" its files include must name
#   its own folder or a declared library, so a header that a dependency's public
#   header happens to make visible cannot be used without declaring its library.
# tests/layers builds, for every library, a file that includes an undeclared one and
# expects the build to fail.
function(kotovane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(kotovane_${name} STATIC ${ARG_SOURCES})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(include ${PROJECT_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${include})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${include}/${folder} SYMBOLIC)
  target_include_directories(kotovane_${name} PUBLIC ${include})
  target_link_libraries(kotovane_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})

  set(allowed ${folder})
  set(public "")
  foreach(dep IN LISTS ARG_DEPS ARG_PRIVATE_DEPS)
    if(TARGET ${dep})
      get_target_property(dep_folder ${dep} KOTOVANE_FOLDER)
      if(dep_folder)
        list(APPEND allowed ${dep_folder})
      endif()
    endif()
  endforeach()
  set_target_properties(kotovane_${name} PROPERTIES
    KOTOVANE_FOLDER ${folder}
    KOTOVANE_ALLOWED "${allowed}"
    KOTOVANE_PUBLIC_DEPS "${ARG_DEPS}")
  set_property(GLOBAL APPEND PROPERTY KOTOVANE_LIBRARIES ${name})

  set(files "")
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    cmake_path(IS_PREFIX CMAKE_CURRENT_SOURCE_DIR ${source} NORMALIZE inside)
    if(inside)
      list(APPEND files ${source})
    endif()
  endforeach()
  kotovane_include_check(kotovane_${name} ${name} ${CMAKE_CURRENT_SOURCE_DIR} "${allowed}" "${files}")
endfunction()

# kotovane_include_check(TARGET LIBRARY FOLDER ALLOWED FILES)
# Makes TARGET wait for the include check of FILES (see kotovane_library).
function(kotovane_include_check target library folder allowed files)
  file(GLOB headers CONFIGURE_DEPENDS ${folder}/*.h)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.includes)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=${library} -DFOLDER=${folder}
            -DROOT=${PROJECT_SOURCE_DIR}/src "-DALLOWED=${allowed}" "-DFILES=${files}"
            -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    DEPENDS ${files} ${headers} ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    COMMENT "Checking the includes of kotovane_${library}"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()

# kotovane_helper_program(NAME SOURCES... [COMPONENT component])
# A program the application starts. It is built into the build tree's libexec folder,
# where the installed layout has it, so one rule finds it from either; it is installed
# with the command line unless another component is named.
function(kotovane_helper_program name)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${KOTOVANE_INSTALL_LIBEXECDIR})
  if(NOT ARG_COMPONENT)
    set(ARG_COMPONENT ${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME})
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${KOTOVANE_INSTALL_LIBEXECDIR} COMPONENT ${ARG_COMPONENT})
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
