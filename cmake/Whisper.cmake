# whisper.cpp, built from source as part of this build for the helper program
# kotovane-whisper, which links its library statically.
#
# Where the source comes from, in this order:
#   1. KOTOVANE_WHISPER_SOURCE (cache variable or environment): a source folder or a
#      .tar.gz of the release;
#   2. <deps>/whisper.cpp-<version>.tar.gz, after its SHA-256 is checked against the
#      SHA256SUMS beside it (machines without access to a code host), where <deps> is
#      KOTOVANE_DEPS_DIR (environment) or else <source>/../shared/deps;
#   3. the public repository at the release's commit (git checks the commit).
# Only the libraries whisper and ggml are built, as shared libraries beside the helper
# (libexec/kotovane, where the build tree has them too; the helper's run path is
# $ORIGIN), with ggml's tiled matrix products (GGML_LLAMAFILE: the encoder's products of
# 16-bit weights take about 30 % less time than with its plain dot products), in this
# build's type and without our warning or sanitizer flags: it is someone else's code,
# and an instrumented encoder would make the sanitizer build far slower.
#
# The processor code of ggml is one library per level of x86-64 (libggml-cpu-x64.so,
# -sse42, -sandybridge, -haswell, -skylakex, … -sapphirerapids: GGML_BACKEND_DL with
# GGML_CPU_ALL_VARIANTS), and the helper loads the best one this processor runs, so one
# package runs on any x86-64 processor and still uses AVX2 or AVX-512 where they are.
# KOTOVANE_NATIVE_CPU builds instead static libraries for the processor of the
# building machine alone (GGML_NATIVE, -march=native; ggml does not load native code
# at run time): quicker to build, but the helper may stop with SIGILL on another one.
#
# No path of the building machine goes into the libraries (-ffile-prefix-map, and the
# run path is $ORIGIN), so two builds of one source in two folders give the same bytes.
include(ExternalProject)

set(KOTOVANE_WHISPER_VERSION 1.9.3)
set(KOTOVANE_WHISPER_COMMIT 371b5a7561823ab2bb32142d2751e35e7534727b)
set(KOTOVANE_WHISPER_REPOSITORY https://github.com/ggml-org/whisper.cpp.git)
option(KOTOVANE_NATIVE_CPU
       "Build whisper.cpp for this machine's processor only (-march=native), not for any x86-64" OFF)

if(NOT DEFINED CACHE{KOTOVANE_WHISPER_SOURCE})
  set(KOTOVANE_WHISPER_SOURCE "$ENV{KOTOVANE_WHISPER_SOURCE}" CACHE STRING
      "whisper.cpp source: a folder or a .tar.gz of the release (empty: see cmake/Whisper.cmake)")
endif()

set(KOTOVANE_DEPS_DIR "${PROJECT_SOURCE_DIR}/../shared/deps")
if(DEFINED ENV{KOTOVANE_DEPS_DIR} AND NOT "$ENV{KOTOVANE_DEPS_DIR}" STREQUAL "")
  set(KOTOVANE_DEPS_DIR "$ENV{KOTOVANE_DEPS_DIR}")
endif()
set(_kotovane_whisper_archive
    "${KOTOVANE_DEPS_DIR}/whisper.cpp-${KOTOVANE_WHISPER_VERSION}.tar.gz")
if(KOTOVANE_WHISPER_SOURCE)
  get_filename_component(_kotovane_whisper_given "${KOTOVANE_WHISPER_SOURCE}" ABSOLUTE)
  if(IS_DIRECTORY "${_kotovane_whisper_given}")
    set(_kotovane_whisper_from SOURCE_DIR "${_kotovane_whisper_given}")
  elseif(EXISTS "${_kotovane_whisper_given}" AND _kotovane_whisper_given MATCHES "\\.tar\\.gz$")
    set(_kotovane_whisper_from URL "${_kotovane_whisper_given}")
  else()
    message(FATAL_ERROR
      "KOTOVANE_WHISPER_SOURCE is neither a folder nor a .tar.gz: ${KOTOVANE_WHISPER_SOURCE}")
  endif()
  message(STATUS "whisper.cpp: ${_kotovane_whisper_given}")
elseif(EXISTS "${_kotovane_whisper_archive}")
  get_filename_component(_kotovane_whisper_archive "${_kotovane_whisper_archive}" REALPATH)
  get_filename_component(_kotovane_whisper_deps "${_kotovane_whisper_archive}" DIRECTORY)
  set(_kotovane_whisper_sha "")
  if(EXISTS "${_kotovane_whisper_deps}/SHA256SUMS")
    file(STRINGS "${_kotovane_whisper_deps}/SHA256SUMS" _kotovane_whisper_sums
         REGEX "^[0-9a-f]+ +\\*?whisper\\.cpp-${KOTOVANE_WHISPER_VERSION}\\.tar\\.gz$")
    if(_kotovane_whisper_sums MATCHES "^([0-9a-f]+)")
      set(_kotovane_whisper_sha "${CMAKE_MATCH_1}")
    endif()
  endif()
  string(LENGTH "${_kotovane_whisper_sha}" _kotovane_whisper_sha_length)
  if(NOT _kotovane_whisper_sha_length EQUAL 64)
    message(FATAL_ERROR "No SHA-256 for ${_kotovane_whisper_archive} in "
                        "${_kotovane_whisper_deps}/SHA256SUMS")
  endif()
  # Checked here, so that a wrong archive stops the configuration with its path.
  file(SHA256 "${_kotovane_whisper_archive}" _kotovane_whisper_actual)
  if(NOT _kotovane_whisper_actual STREQUAL _kotovane_whisper_sha)
    message(FATAL_ERROR "${_kotovane_whisper_archive} has SHA-256 ${_kotovane_whisper_actual}, "
                        "SHA256SUMS says ${_kotovane_whisper_sha}")
  endif()
  set(_kotovane_whisper_from URL "${_kotovane_whisper_archive}"
      URL_HASH SHA256=${_kotovane_whisper_sha})
  message(STATUS "whisper.cpp: ${_kotovane_whisper_archive} (SHA-256 checked)")
else()
  set(_kotovane_whisper_from GIT_REPOSITORY ${KOTOVANE_WHISPER_REPOSITORY}
      GIT_TAG ${KOTOVANE_WHISPER_COMMIT} GIT_SHALLOW OFF GIT_PROGRESS OFF)
  message(STATUS "whisper.cpp: ${KOTOVANE_WHISPER_REPOSITORY} at ${KOTOVANE_WHISPER_COMMIT}")
endif()

set(_kotovane_whisper_build "${PROJECT_BINARY_DIR}/whisper.cpp/build")
set(_kotovane_whisper_source "${PROJECT_BINARY_DIR}/whisper.cpp/src/whisper_cpp")
if(DEFINED _kotovane_whisper_from AND _kotovane_whisper_from MATCHES "^SOURCE_DIR;")
  set(_kotovane_whisper_source "${_kotovane_whisper_given}")
endif()
# The helper and the libraries it loads, side by side in the build tree's libexec folder.
set(_kotovane_whisper_beside "${PROJECT_BINARY_DIR}/${KOTOVANE_INSTALL_LIBEXECDIR}")
if(KOTOVANE_NATIVE_CPU)
  set(_kotovane_whisper_libraries
      "${_kotovane_whisper_build}/src/libwhisper.a"
      "${_kotovane_whisper_build}/ggml/src/libggml.a"
      "${_kotovane_whisper_build}/ggml/src/libggml-cpu.a"
      "${_kotovane_whisper_build}/ggml/src/libggml-base.a")
  set(_kotovane_whisper_cpu -DBUILD_SHARED_LIBS=OFF -DGGML_BACKEND_DL=OFF -DGGML_NATIVE=ON)
  set(_kotovane_whisper_install INSTALL_COMMAND "")
else()
  set(_kotovane_whisper_libraries
      "${_kotovane_whisper_beside}/libwhisper.so"
      "${_kotovane_whisper_beside}/libggml.so"
      "${_kotovane_whisper_beside}/libggml-base.so")
  set(_kotovane_whisper_cpu
      -DBUILD_SHARED_LIBS=ON -DGGML_BACKEND_DL=ON -DGGML_NATIVE=OFF -DGGML_CPU_ALL_VARIANTS=ON)
  # Its libraries (with their version links) beside the helper.
  set(_kotovane_whisper_install
      INSTALL_COMMAND ${CMAKE_COMMAND} -DFROM=<BINARY_DIR>/bin -DTO=${_kotovane_whisper_beside}
                      -P ${PROJECT_SOURCE_DIR}/cmake/CopyLibraries.cmake)
endif()
set(_kotovane_whisper_type "${CMAKE_BUILD_TYPE}")
if(NOT _kotovane_whisper_type)
  set(_kotovane_whisper_type RelWithDebInfo)
endif()
# With debug information, but optimised as its release build is: ggml's loops are
# written for the compiler's vectoriser, and at -O2 the encoder takes twice as long.
set(_kotovane_whisper_optimised "-O3 -g -DNDEBUG")
# ggml names in its library the commit of the git repository its source is in, which
# for a release archive unpacked in a build folder is whatever repository holds that
# folder (this one's, in a build inside the source tree): "unknown" instead, given a git
# that answers nothing.
find_program(_kotovane_true true REQUIRED)
set(_kotovane_whisper_prefix_map
    "-ffile-prefix-map=${_kotovane_whisper_source}=whisper.cpp -ffile-prefix-map=${_kotovane_whisper_build}=whisper.cpp")

ExternalProject_Add(whisper_cpp
  ${_kotovane_whisper_from}
  PREFIX "${PROJECT_BINARY_DIR}/whisper.cpp"
  BINARY_DIR "${_kotovane_whisper_build}"
  DOWNLOAD_EXTRACT_TIMESTAMP ON
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=${_kotovane_whisper_type}
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=${_kotovane_whisper_optimised}"
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=${_kotovane_whisper_optimised}"
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
    -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    ${_kotovane_whisper_cpu}
    -DGGML_OPENMP=ON
    -DGIT_EXE=${_kotovane_true}
    -DGGML_LLAMAFILE=ON
    -DWHISPER_BUILD_TESTS=OFF
    -DWHISPER_BUILD_EXAMPLES=OFF
    -DWHISPER_BUILD_SERVER=OFF
    -DWHISPER_CURL=OFF
    -DWHISPER_SDL2=OFF
    -DWHISPER_ALL_WARNINGS=OFF
  CMAKE_CACHE_ARGS
    "-DCMAKE_C_FLAGS:STRING=${_kotovane_whisper_prefix_map}"
    "-DCMAKE_CXX_FLAGS:STRING=${_kotovane_whisper_prefix_map}"
    "-DCMAKE_BUILD_WITH_INSTALL_RPATH:BOOL=ON"
    "-DCMAKE_INSTALL_RPATH:STRING=$ORIGIN"
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
  ${_kotovane_whisper_install}
  BUILD_BYPRODUCTS ${_kotovane_whisper_libraries}
  USES_TERMINAL_BUILD ON)
ExternalProject_Get_Property(whisper_cpp SOURCE_DIR)
set(_kotovane_whisper_source_dir "${SOURCE_DIR}")
# The include folders must exist when the target is defined, before the source is there.
file(MAKE_DIRECTORY "${_kotovane_whisper_source_dir}/include"
                    "${_kotovane_whisper_source_dir}/ggml/include")

find_package(Threads REQUIRED)
add_library(kotovane_whisper_cpp INTERFACE)
add_dependencies(kotovane_whisper_cpp whisper_cpp)
target_include_directories(kotovane_whisper_cpp SYSTEM INTERFACE
  "${_kotovane_whisper_source_dir}/include" "${_kotovane_whisper_source_dir}/ggml/include")
target_link_libraries(kotovane_whisper_cpp INTERFACE ${_kotovane_whisper_libraries} Threads::Threads)
if(KOTOVANE_NATIVE_CPU)
  find_package(OpenMP REQUIRED COMPONENTS C CXX)
  target_link_libraries(kotovane_whisper_cpp INTERFACE OpenMP::OpenMP_CXX m)
else()
  # Installed beside the helper: the libraries under their version names, and ggml's
  # processor libraries, which have none.
  install(DIRECTORY "${_kotovane_whisper_beside}/" DESTINATION ${KOTOVANE_INSTALL_LIBEXECDIR}
          FILES_MATCHING REGEX "/lib(whisper|ggml|ggml-base)\\.so\\.[0-9.]+$" REGEX "/libggml-cpu[a-z0-9_-]*\\.so$")
  # install(DIRECTORY) is not stripped with the programs (cmake --install --strip, CPack):
  # these are, when they are.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      file(GLOB _libraries LIST_DIRECTORIES false
           \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KOTOVANE_INSTALL_LIBEXECDIR}/lib*.so*\")
      foreach(_library IN LISTS _libraries)
        if(NOT IS_SYMLINK \"\${_library}\")
          execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${_library}\"
                          RESULT_VARIABLE _stripped)
          if(NOT _stripped EQUAL 0)
            message(FATAL_ERROR \"${CMAKE_STRIP} could not strip \${_library}\")
          endif()
        endif()
      endforeach()
    endif()")
endif()

# The folder of the source, for the models that come with it (the voice-activity model,
# the weightless test models).
set(KOTOVANE_WHISPER_SOURCE_DIR "${_kotovane_whisper_source_dir}")
