# Installs Corvane the way Linux programs are installed: the plug-in bundles into the
# folders hosts search (lib/vst3, lib/lv2), the tools into bin, the manual pages and the
# documents into share. Included only in builds that have the tools. Everything is in the component "corvane"; the Debian package
# adds its copyright file and changelog as the component "debian", which a plain
# `cmake --install` leaves out.
include(GNUInstallDirs)

# Not CMAKE_INSTALL_LIBDIR: under /usr that is the multiarch folder, where VST3 hosts do
# not look.
set(CORVANE_INSTALL_VST3_DIR lib/vst3)
set(CORVANE_INSTALL_LV2_DIR lib/lv2)
set(CORVANE_INSTALL_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/corvane")

# The bundles are whole folders that JUCE builds; they go in as built.
foreach(format VST3 LV2)
    get_target_property(_bundle Corvane_${format} JUCE_PLUGIN_ARTEFACT_FILE)
    install(DIRECTORY "${_bundle}"
        DESTINATION "${CORVANE_INSTALL_${format}_DIR}"
        USE_SOURCE_PERMISSIONS
        COMPONENT corvane)
endforeach()

# Only the tools meant for users; the demo generator, the probe and the picture tool
# stay in the build.
install(TARGETS corvane corvane-lv2-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT corvane)

# What CMake does for the shared libraries it installs itself, done for the bundles' too:
# a stripping install (`cmake --install --strip`, the package) strips them as dh_strip
# would, and where shared libraries go without execute permission (Debian:
# CMAKE_INSTALL_SO_NO_EXE) theirs is taken away. The tools lose their .comment section.
install(CODE "
    set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(GLOB_RECURSE _libraries
        \"\${_root}/${CORVANE_INSTALL_VST3_DIR}/Corvane.vst3/*.so\"
        \"\${_root}/${CORVANE_INSTALL_LV2_DIR}/Corvane.lv2/*.so\")
    foreach(_library IN LISTS _libraries)
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note \"\${_library}\" COMMAND_ERROR_IS_FATAL ANY)
        endif()
        if(CMAKE_INSTALL_SO_NO_EXE)
            file(CHMOD \"\${_library}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        endif()
    endforeach()
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(_tool corvane corvane-lv2-render)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note \"\${_root}/${CMAKE_INSTALL_BINDIR}/\${_tool}\" COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()"
    COMPONENT corvane)

# Manual pages and the changelog are compressed as Debian wants them (gzip -n: no name or
# time stamp, so the package is reproducible). The file stays; its .gz is made beside it.
find_program(CORVANE_GZIP gzip REQUIRED)
function(corvane_gzip file)
    execute_process(COMMAND "${CORVANE_GZIP}" -9 -n -f -k "${file}" RESULT_VARIABLE _gzip_result)
    if(NOT _gzip_result EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${file}")
    endif()
endfunction()

set(_pages "")
foreach(page corvane corvane-lv2-render)
    set(_page "${PROJECT_BINARY_DIR}/packaging/${page}.1")
    configure_file("${PROJECT_SOURCE_DIR}/packaging/${page}.1" "${_page}" @ONLY)
    corvane_gzip("${_page}")
    list(APPEND _pages "${_page}.gz")
endforeach()
install(FILES ${_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT corvane)

install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
    DESTINATION "${CORVANE_INSTALL_DOC_DIR}"
    COMPONENT corvane)

configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog" "${PROJECT_BINARY_DIR}/packaging/changelog" COPYONLY)
corvane_gzip("${PROJECT_BINARY_DIR}/packaging/changelog")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
    DESTINATION "${CORVANE_INSTALL_DOC_DIR}"
    COMPONENT debian
    EXCLUDE_FROM_ALL)

# The Debian package: `cpack -G DEB` in the build folder (scripts/package.sh).
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Velmora Audio")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-microphone blend plug-in (VST3, LV2) and tools")
set(CPACK_PACKAGE_INSTALL_DIRECTORY corvane)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};Corvane;corvane;/"
    "${PROJECT_BINARY_DIR};Corvane;debian;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# cpack installs without building; building is ./scripts/build.sh's job.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CORVANE_PACKAGE_MAINTAINER "Velmora Audio <packages@velmora.audio>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack puts the summary above this long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Corvane blends two microphone recordings of one source into one mono sound:
blend position and law, an offset of microphone B of up to 10 ms either way,
a polarity flip of B, and Align, which listens to both microphones for three
seconds, measures their offset and polarity and sets them. Input and output
gain, a latency-matched bypass and true-peak level meters sit around it.
.
This package holds the VST3 and LV2 plug-ins, the corvane command-line tool,
which aligns and renders audio files with the same processing, and
corvane-lv2-render, which renders files through the LV2 plug-in.")
include(CPack)
