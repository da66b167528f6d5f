# Desktop integration and the Debian package.
install(FILES resources/kotovane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/icons/kotovane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES resources/io.github.kotovane.Kotovane.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES resources/completion/kotovane.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kotovane)

# The manual page, compressed as Debian keeps them (-n: no time stamp, so the same
# page gives the same bytes). configure_file makes a changed page re-run this.
configure_file(resources/man/kotovane.1 ${PROJECT_BINARY_DIR}/man/kotovane.1 @ONLY)
execute_process(
  COMMAND gzip -9 -n -f -k ${PROJECT_BINARY_DIR}/man/kotovane.1
  RESULT_VARIABLE _kotovane_gzip)
if(NOT _kotovane_gzip EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${PROJECT_BINARY_DIR}/man/kotovane.1")
endif()
install(FILES ${PROJECT_BINARY_DIR}/man/kotovane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kotovane)
set(CPACK_PACKAGE_VENDOR "Kotovane")
set(CPACK_PACKAGE_CONTACT "Kotovane developers <kotovane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "On-device transcription of local audio and video recordings")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# Shared-library dependencies are read off the binaries; the data and plugins the
# program loads at run time are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The interface is Japanese, so a font that covers it is needed, not just recommended:
# without one every label is a row of boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "pocketsphinx-en-us, qt6-qpa-plugins, gstreamer1.0-plugins-good, gstreamer1.0-libav, qt6-translations-l10n, bash, fonts-noto-cjk | fonts-japanese-gothic")
include(CPack)
