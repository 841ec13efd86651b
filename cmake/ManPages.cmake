# Manual pages are installed gzip-compressed, as man-db and Debian expect.
# gzip -n leaves out the file's name and time, so a build of the same page
# gives the same bytes whenever and wherever it runs.
find_program(ORVANE_GZIP gzip REQUIRED)
include(GNUInstallDirs)

# orvane_man_page(<program target> <source page>): compressed at build time
# into the build folder, whenever the program is built (so a build of the
# program alone can be installed), and installed into man/man<section>, the
# section taken from the page's suffix.
function(orvane_man_page program source)
  get_filename_component(page ${source} NAME)
  string(REGEX REPLACE "^.*\\.([1-9])$" "\\1" section ${page})
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${CMAKE_BINARY_DIR}/man/${page}
    COMMAND ${ORVANE_GZIP} -9nf ${CMAKE_BINARY_DIR}/man/${page}
    # gzip gives the result the page's time; the build needs it newer.
    COMMAND ${CMAKE_COMMAND} -E touch ${compressed}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  add_custom_target(man-${page} DEPENDS ${compressed})
  add_dependencies(${program} man-${page})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
