# Every third-party library, found once for the whole tree.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(simdjson REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
# Model downloads and their checksums.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
# Playback away from 1x: the sound stretched in time with its pitch kept.
pkg_check_modules(SOUNDTOUCH REQUIRED IMPORTED_TARGET soundtouch)

# The pocketsphinx and sphinxbase .pc files name include folders that the Debian
# packages do not install, so the headers and libraries are found directly.
find_path(POCKETSPHINX_INCLUDE_DIR pocketsphinx.h PATH_SUFFIXES pocketsphinx REQUIRED)
find_path(SPHINXBASE_INCLUDE_DIR sphinxbase/cmd_ln.h PATHS /usr/include/${CMAKE_LIBRARY_ARCHITECTURE} REQUIRED)
find_library(POCKETSPHINX_LIBRARY pocketsphinx REQUIRED)
find_library(SPHINXBASE_LIBRARY sphinxbase REQUIRED)
add_library(kotovane_pocketsphinx INTERFACE)
target_include_directories(kotovane_pocketsphinx SYSTEM INTERFACE
  ${POCKETSPHINX_INCLUDE_DIR} ${SPHINXBASE_INCLUDE_DIR} ${SPHINXBASE_INCLUDE_DIR}/sphinxbase)
target_link_libraries(kotovane_pocketsphinx INTERFACE ${POCKETSPHINX_LIBRARY} ${SPHINXBASE_LIBRARY})
set(KOTOVANE_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model/en-us" CACHE PATH
    "Folder of the en-US acoustic model, language model and dictionary")

find_package(Eigen3 REQUIRED NO_MODULE)
pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET fftw3f)

if(KOTOVANE_BUILD_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Multimedia MultimediaWidgets Test)
  set(CMAKE_AUTOMOC ON)
endif()
# kotovane_optional_part(SWITCH PACKAGE TARGET): resolves an ON/OFF/AUTO switch to ON or
# OFF (a plain variable that hides the cached AUTO from here on) and finds PACKAGE,
# which must provide TARGET, when the part is built. AUTO builds the part only when
# both are there; ON makes a missing one an error.
macro(kotovane_optional_part switch package target)
  string(TOUPPER "${${switch}}" _kotovane_value)
  if(_kotovane_value STREQUAL "AUTO")
    find_package(${package} QUIET)
    if(TARGET ${target})
      set(${switch} ON)
    else()
      set(${switch} OFF)
      message(STATUS "${target} not found: ${switch} is OFF")
    endif()
  elseif(${switch})
    set(${switch} ON)
    find_package(${package} REQUIRED)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "${switch} is ON, but ${package} does not provide ${target}")
    endif()
  else()
    set(${switch} OFF)
  endif()
endmacro()

kotovane_optional_part(KOTOVANE_BUILD_TESTS GTest GTest::gmock)
if(KOTOVANE_SANITIZE)
  set(KOTOVANE_BUILD_BENCH OFF)
endif()
kotovane_optional_part(KOTOVANE_BUILD_BENCH benchmark benchmark::benchmark)
