# What `cmake --install` puts in place, and the packages CPack makes of it
# (`cpack --preset deb`, `cpack --preset windows-zip`; see CMakePresets.json).
#
# Linux: kobrat and kobrat-check in bin/, their man pages, gzipped, in
# share/man/man1/, the copyright (docs/copyright) and the changelog
# (docs/changelog, gzipped) in share/doc/kobrat/. The Debian package
# installs them under /usr and declares the shared libraries the two
# programs load (readline, libc), as dpkg-shlibdeps finds them.
#
# Windows: kobrat.exe, kobrat-check.exe, README.txt, copyright.txt and
# changelog.txt side by side in one folder, zipped.

if(WIN32)
  install(TARGETS kobrat kobrat-check RUNTIME DESTINATION .)
  # The README for Windows users, with CR LF line ends for Notepad.
  configure_file(${PROJECT_SOURCE_DIR}/docs/README-windows.txt
    ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE WIN32)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  # The copyright and the changelog of the Debian package, likewise.
  foreach(document copyright changelog)
    configure_file(${PROJECT_SOURCE_DIR}/docs/${document}
      ${PROJECT_BINARY_DIR}/${document}.txt @ONLY NEWLINE_STYLE WIN32)
    install(FILES ${PROJECT_BINARY_DIR}/${document}.txt DESTINATION .)
  endforeach()
else()
  include(GNUInstallDirs)
  install(TARGETS kobrat kobrat-check
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The man pages and the changelog are installed gzipped, as man(1) reads
  # the pages and as Debian keeps a changelog: gzip -9 -n, no name or time
  # in the header, so that the same text gives the same bytes.
  set(gzipped_files "")
  function(kobrat_gzipped source output)
    cmake_path(GET output PARENT_PATH folder)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND sh -c "gzip -9 -n -c \"$1\" >\"$2\"" sh ${source} ${output}
      DEPENDS ${source}
      COMMENT "Compressing ${source}"
      VERBATIM)
    set(gzipped_files ${gzipped_files} ${output} PARENT_SCOPE)
  endfunction()
  foreach(page kobrat.1 kobrat-check.1)
    kobrat_gzipped(${PROJECT_SOURCE_DIR}/docs/${page}
      ${PROJECT_BINARY_DIR}/man/${page}.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  # A package whose version has no Debian revision keeps its changelog as
  # changelog.gz.
  kobrat_gzipped(${PROJECT_SOURCE_DIR}/docs/changelog
    ${PROJECT_BINARY_DIR}/doc/changelog.gz)
  add_custom_target(gzipped_documents ALL DEPENDS ${gzipped_files})
  install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz
    ${PROJECT_SOURCE_DIR}/docs/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME kobrat)
set(CPACK_PACKAGE_VENDOR "KOBRAT")
set(CPACK_PACKAGE_CONTACT "KOBRAT developers <kobrat@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "turns lines of text into length-prefixed records, and checks such files")
# In lines of under 80 characters, as the package's control file shows them.
set(CPACK_PACKAGE_DESCRIPTION
  "kobrat converts a text file of CR LF or LF lines into records of four
ASCII digits giving the record's length, the text, and CR LF, the form a
mainframe-style record reader expects. kobrat-check checks files of such
records and turns them back into text.")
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
