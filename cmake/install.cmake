# Installing like a Linux program: the programs, a man page for each made
# from its --help by help2man, and the sample production under
# share/tessera/demo; `cpack` turns the same install into a .deb.
include(GNUInstallDirs)

install(TARGETS tessera tessera-remote tessera-edit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The production as the build assembled it: scripts, generated pictures,
# models, music and the font atlas; its hidden stamps stay behind.
install(DIRECTORY ${CMAKE_BINARY_DIR}/demo/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tessera/demo
        PATTERN ".*" EXCLUDE PATTERN "video" EXCLUDE PATTERN "screen[0-9][0-9].tga" EXCLUDE)

find_program(HELP2MAN help2man REQUIRED)
set(TESSERA_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(TESSERA_MAN_PAGES)
foreach(program tessera tessera-remote tessera-edit)
  if(program STREQUAL "tessera")
    set(summary "real-time visuals engine that plays scripted audiovisual productions")
  elseif(program STREQUAL "tessera-remote")
    set(summary "remote control for a tessera engine in slave mode")
  else()
    set(summary "timeline editor for tessera productions, in the browser")
  endif()
  set(page ${TESSERA_MAN_DIR}/${program}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TESSERA_MAN_DIR}
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section 1 --name ${summary} --output ${page}
            $<TARGET_FILE:${program}>
    COMMAND gzip -9 -n -f ${page}
    DEPENDS ${program}
    COMMENT "Writing the man page of ${program}")
  list(APPEND TESSERA_MAN_PAGES ${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${TESSERA_MAN_PAGES})
install(FILES ${TESSERA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessera)
set(CPACK_PACKAGE_VENDOR "Tessera")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time visuals engine for scripted audiovisual productions")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessera plays a scripted audiovisual production: a timeline of sections (images, 3D models, particles, "
    "cameras, lights, screen effects, shaders, music with beat detection) drawn in layer order in time with "
    "the music. It renders productions into video files, reloads saved files live and can be driven by a "
    "remote editor. The sample production is in /usr/share/tessera/demo.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tessera developers <tessera@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The libraries the programs link, found by dpkg-shlibdeps, and the GL
# driver (llvmpipe where there is no GPU) that the GL library loads.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1-mesa-dri")
# Rendering to video, without a display, and across cores.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, xvfb, xauth")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "parallel")
include(CPack)
