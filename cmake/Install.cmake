# What `cmake --install` puts where: the programs in bin/, the plug-in, its
# colour enabler, the host's file writers, the drivers and the platform library side by side in the
# library folder (a library loaded by bare name is found beside the module
# that loads it), the camera interface header with the platform headers it
# needs, a pkg-config file, the manual pages of the host and the Alpaca server,
# and the host's bash completion.
include(GNUInstallDirs)

set(VANTRY_INSTALL_PROGRAMS vantry-host vantry-alpaca regsvr)
set(VANTRY_INSTALL_LIBRARIES platform Vantry Tincture VantryHostFiles VantrySimulator DriverHelperChooser VantryIndi
  VantryAlpaca)

# Built with the search path they are installed with: an install that
# rewrote a longer path into the build's would pad the build's with empty
# entries, which the loader takes for the current folder (a library there
# would be loaded, and every start looks for each library in it). A program
# finds its libraries beside it in the build tree and in the library folder
# once installed; a library finds the others beside it in both.
set_target_properties(${VANTRY_INSTALL_PROGRAMS} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
  INSTALL_RPATH "$ORIGIN:$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
set_target_properties(${VANTRY_INSTALL_LIBRARIES} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")

install(TARGETS ${VANTRY_INSTALL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${VANTRY_INSTALL_LIBRARIES}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/plugin/include/vantry/cam_api.h
              ${PROJECT_SOURCE_DIR}/plugin/include/vantry/thread_annotations.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantry)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/platform ${PROJECT_SOURCE_DIR}/platform/portable/include/platform
                  ${PROJECT_SOURCE_DIR}/owners/include/owners
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

file(RELATIVE_PATH VANTRY_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VANTRY_PC_TO_PREFIX "${VANTRY_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vantry.pc.in ${CMAKE_BINARY_DIR}/vantry.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vantry.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${CMAKE_BINARY_DIR}/share/man/man1/vantry-host.1 ${CMAKE_BINARY_DIR}/share/man/man1/vantry-alpaca.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/share/bash-completion/completions/vantry-host
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
