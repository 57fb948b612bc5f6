# What `cmake --install` puts in place, and the packages CPack makes of it
# (`cpack --preset deb`, `cpack --preset windows-zip`; see CMakePresets.json).
#
# Linux: kobrat and kobrat-check in bin/, their man pages, gzipped, in
# share/man/man1/. The Debian package installs them under /usr and declares
# the shared libraries the two programs load (readline, libc, ...), as
# dpkg-shlibdeps finds them.
#
# Windows: kobrat.exe, kobrat-check.exe and README.txt side by side in one
# folder, zipped.

if(WIN32)
  install(TARGETS kobrat kobrat-check RUNTIME DESTINATION .)
  # The README for Windows users, with CR LF line ends for Notepad.
  configure_file(${PROJECT_SOURCE_DIR}/docs/README-windows.txt
    ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE WIN32)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
else()
  include(GNUInstallDirs)
  install(TARGETS kobrat kobrat-check
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The man pages are installed gzipped (gzip -n: no name or time in the
  # header, so the same page gives the same bytes), as man(1) reads them.
  set(man_pages "")
  foreach(page kobrat.1 kobrat-check.1)
    set(gzipped ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${gzipped}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND sh -c "gzip -9 -n -c \"$1\" >\"$2\"" sh
        ${PROJECT_SOURCE_DIR}/docs/${page} ${gzipped}
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page}
      COMMENT "Compressing the man page ${page}"
      VERBATIM)
    list(APPEND man_pages ${gzipped})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME kobrat)
set(CPACK_PACKAGE_VENDOR "KOBRAT")
set(CPACK_PACKAGE_CONTACT "KOBRAT developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "turns lines of text into length-prefixed records, and checks such files")
set(CPACK_PACKAGE_DESCRIPTION
  "kobrat converts a text file of CR LF or LF lines into records of four \
ASCII digits giving the record's length, the text, and CR LF. kobrat-check \
checks files of such records and turns them back into text.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
