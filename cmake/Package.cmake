# What `cmake --install` lays out and what CPack makes of it. The help pages and the fonts travel
# inside the program's resource bundle, so the executable and its modules ("lib/tiderest-zizoz/modules",
# installed by tz_add_module) are all the program needs at run time; beside them go the menu
# entry, the icon, the manual page and the documents every Debian package carries.
include(GNUInstallDirs)

# It links only the system's shared libraries: no search path of its own (qt_standard_project_setup
# would give it $ORIGIN/../lib).
set_target_properties(tiderest-zizoz PROPERTIES INSTALL_RPATH "")
install(TARGETS tiderest-zizoz RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tiderest-zizoz.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/tiderest-zizoz.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The changelog names the version it ships; a release that forgets it would carry a wrong one.
set(tz_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tz_changelog})
file(STRINGS ${tz_changelog} tz_changelog_head LIMIT_COUNT 1)
if(NOT tz_changelog_head MATCHES "^tiderest-zizoz \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not begin with version ${PROJECT_VERSION}: ${tz_changelog_head}")
endif()
# Debian keeps it and the manual page compressed, without a time stamp in the gzip header.
find_program(TZ_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
set(tz_manual ${PROJECT_SOURCE_DIR}/packaging/tiderest-zizoz.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tz_manual})
foreach(source IN ITEMS ${tz_changelog} ${tz_manual})
  get_filename_component(name ${source} NAME)
  execute_process(COMMAND ${TZ_GZIP} -9 -n -c ${source} OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/${name}.gz
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tiderest-zizoz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/tiderest-zizoz.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: `cpack` in the release tree (scripts/build.sh package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tiderest-zizoz)
set(CPACK_PACKAGE_VENDOR "Tiderest Zizoz")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "private practice of a sand-play therapist")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Tiderest Zizoz keeps the whole practice of a sand-play therapist: the card\n"
  "file of clients, the schedule, the record of every session with voice notes\n"
  "and photographs of the sand tray, finances, albums for supervision, backups\n"
  "and sync to the therapist's own WebDAV server. All data stays in one local\n"
  "database in the user's Documents folder, guarded by a PIN. The user\n"
  "interface is in Russian.")
set(TZ_PACKAGE_MAINTAINER "Tiderest Zizoz developers <${TZ_FEEDBACK_ADDRESS}>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TZ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links are found by dpkg-shlibdeps; what it loads by name is listed
# here: the toolkit's Russian texts, the libjpeg the album loads, and the GStreamer elements the
# voice note records and plays with (Qt's player crashes without the base ones).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qt6-translations-l10n, libjpeg62-turbo, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav")
# A Secret Service keeps the AI key; the today panel shows emoji.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
