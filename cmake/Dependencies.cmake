# Every third-party library, found once for the whole tree.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(simdjson REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
# Model downloads and their checksums.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)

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
if(KOTOVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KOTOVANE_BUILD_BENCH AND NOT KOTOVANE_SANITIZE)
  find_package(benchmark REQUIRED)
endif()
