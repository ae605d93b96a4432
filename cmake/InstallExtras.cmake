# What `cmake --install` puts beside the programs besides the desktop files: the systemd user
# unit of the headless player and the licence.
include(GNUInstallDirs)

# The unit names the installed program, so it is written at install time: --prefix given to
# `cmake --install` counts, not only the prefix the build was configured with.
if(TARGET velotone)
  set(unit_in ${CMAKE_SOURCE_DIR}/src/app/systemd/velotone.service.in)
  set(unit_out ${CMAKE_BINARY_DIR}/systemd/velotone.service)
  install(CODE "
    set(bindir \"${CMAKE_INSTALL_BINDIR}\")
    if(IS_ABSOLUTE \"\${bindir}\")
      set(VELOTONE_INSTALL_BINDIR \"\${bindir}\")
    else()
      set(VELOTONE_INSTALL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/\${bindir}\")
    endif()
    configure_file(\"${unit_in}\" \"${unit_out}\" @ONLY)
  ")
  # systemd looks for user units in share/systemd/user under /usr, /usr/local and ~/.local.
  install(FILES ${unit_out} DESTINATION ${CMAKE_INSTALL_DATADIR}/systemd/user)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velotone)
