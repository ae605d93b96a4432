# Man pages of the four programs, made at build time by help2man from each program's --help and
# --version output (the one source of the option texts) and docs/man/<program>.h2m (name line,
# files, environment, see also); installed into share/man/man1.
include(GNUInstallDirs)
find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(STATUS "help2man not found: no man pages")
  return()
endif()

set(man_pages)
foreach(program velotone velotone-render velotone-sf2 velotone-sign)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(include_file ${CMAKE_SOURCE_DIR}/docs/man/${program}.h2m)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    # No display, so velotone never tries its window; in sanitizer builds a leak report at exit
    # must not fail the build for a page.
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY LC_ALL=C ASAN_OPTIONS=detect_leaks=0
            ${HELP2MAN} --no-info --section=1
            --include=${include_file} --output=${page} $<TARGET_FILE:${program}>
    DEPENDS ${program} ${include_file}
    COMMENT "Man page ${program}.1"
    VERBATIM)
  list(APPEND man_pages ${page})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
