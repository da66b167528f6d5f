# Desktop integration and the Debian packages: kotovane-cli, the command line with
# its engines, helpers and data (no Qt), and kotovane, the window, which needs it.
install(FILES resources/kotovane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT window)
install(FILES resources/icons/kotovane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT window)
install(FILES resources/io.github.kotovane.Kotovane.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
install(FILES resources/completion/kotovane.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kotovane)

# kotovane_gzip(FILE): FILE.gz beside it, compressed as Debian keeps manual pages and
# changelogs (-n: no time stamp, so the same text gives the same bytes).
function(kotovane_gzip file)
  execute_process(COMMAND gzip -9 -n -f -k ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${file}")
  endif()
endfunction()

# The manual page. configure_file makes a changed page re-run this.
configure_file(resources/man/kotovane.1 ${PROJECT_BINARY_DIR}/man/kotovane.1 @ONLY)
kotovane_gzip(${PROJECT_BINARY_DIR}/man/kotovane.1)
install(FILES ${PROJECT_BINARY_DIR}/man/kotovane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Each package's copyright and changelog, where Debian looks for them.
# A package built here is native (no Debian revision), so its changelog is changelog.gz.
configure_file(resources/debian/changelog ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
kotovane_gzip(${PROJECT_BINARY_DIR}/debian/changelog)
foreach(_kotovane_package IN ITEMS cli:kotovane-cli window:kotovane)
  string(REPLACE ":" ";" _kotovane_package "${_kotovane_package}")
  list(GET _kotovane_package 0 _kotovane_component)
  list(GET _kotovane_package 1 _kotovane_name)
  install(FILES resources/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_kotovane_name} COMPONENT ${_kotovane_component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kotovane)
set(CPACK_PACKAGE_VENDOR "Kotovane")
set(CPACK_PACKAGE_CONTACT "Kotovane developers <kotovane@users.noreply.github.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Each package's description below starts with its own summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli window)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_WINDOW_DEPENDS cli)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# Shared-library dependencies are read off the binaries (whisper.cpp's, beside its
# helper, are the package's own); the data and plugins the programs load at run time
# are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CPACK_PACKAGING_INSTALL_PREFIX}/${KOTOVANE_INSTALL_LIBEXECDIR}")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME kotovane-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "pocketsphinx-en-us")
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "On-device transcription of recordings: the command line
Kotovane transcribes local audio and video files (WAV, MP3, M4A, MP4, MOV)
entirely on this machine: English with PocketSphinx, Japanese with the bundled
whisper.cpp, which runs on any x86-64 processor and uses AVX2 or AVX-512 where
the processor has them, and speakers told apart by its own engine.

This package holds the kotovane command and its engines: transcribe, list,
export, batch (on one machine or as a Slurm job array), models and engines. It
needs no graphical libraries, so it runs on servers and cluster nodes.")

# The interface is Japanese, so a font that covers it is needed, not just recommended:
# without one every label is a row of boxes.
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME kotovane)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS
    "qt6-qpa-plugins, gstreamer1.0-plugins-good, gstreamer1.0-libav, qt6-translations-l10n, fonts-noto-cjk | fonts-japanese-gothic")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "On-device transcription of recordings: the window
Kotovane transcribes local audio and video files (WAV, MP3, M4A, MP4, MOV)
entirely on this machine: English with PocketSphinx, Japanese with the bundled
whisper.cpp, and speakers told apart by its own engine.

This package holds the window (Qt), opened by running kotovane without a
command or from the desktop: drop recordings on it, follow the transcript
while the recording plays, correct it and export it as text or subtitles.")
include(CPack)
