# Install rules and the Debian package.
#
#   cmake --install build --prefix /usr/local
#   cd build && cpack -G DEB
#
# The programs a sysop runs go to bin/; the door's outside programs (the
# command interpreter and the DOS-side tools it starts) to lib/reelhouse/,
# where COMSPEC and reelhous.ctl name them: their names (arj, tape, ...) must
# not shadow the system's own programs on PATH.
include(GNUInstallDirs)

set(REELHOUSE_TOOL_DIR lib/reelhouse)
set(reelhouse_programs reelhous listedit update reelview reelweb)
set(reelhouse_tools doscmd tape pkzip pkunzip arj dsz)

foreach(program ${reelhouse_programs})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
foreach(tool ${reelhouse_tools})
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${REELHOUSE_TOOL_DIR})
  endif()
endforeach()

# One page per program; the tools share one page (not one per name: arj(1)
# and the like are the system's).
set(reelhouse_man ${PROJECT_SOURCE_DIR}/docs/man)
install(FILES ${reelhouse_man}/reelhous.1 ${reelhouse_man}/listedit.1 ${reelhouse_man}/update.1
              ${reelhouse_man}/reelview.1 ${reelhouse_man}/reelweb.1 ${reelhouse_man}/reelhouse-tools.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/reelhous.ctl ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/reelhouse)

set(CPACK_PACKAGE_NAME reelhouse)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Reelhouse maintainers <reelhouse@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Bulletin-board door that hands out files from the sysop's tape library")
set(CPACK_PACKAGE_INSTALL_DIRECTORY reelhouse)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dsz runs lrzsz's senders and arj Debian's arj.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lrzsz, arj")
include(CPack)
