# SPDX-License-Identifier: MIT
# Install rules and packages.
#
#   cmake --install build --prefix P
#       P/bin/vorlan, P/share/man/man1/vorlan.1, P/share/doc/vorlan/ (README.md,
#       LICENSE, the sample map with its name files) and
#       P/share/bash-completion/completions/vorlan.
#
#   Linux, configured with -DVORLAN_DEBIAN=ON, then cpack -G DEB
#       the same files under /usr in the layout Debian asks for: the program
#       in /usr/games (the package is in section games), the man page
#       gzipped, and copyright and changelog.gz beside the documentation.
#
#   mingw-w64 build, then cpack -G ZIP
#       vorlan.exe with README.txt (doc/README-windows.txt and the messages
#       of README.md) and LICENSE.txt in CR LF, and the sample map
#       with its name files, all in one folder.
#
# scripts/package.sh builds both packages.

include(GNUInstallDirs)

# Installed files and folders get the usual modes, whatever the umask of the
# machine that builds the package.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(VORLAN_SAMPLE_FILES
    ${PROJECT_SOURCE_DIR}/samples/square.wad
    ${PROJECT_SOURCE_DIR}/samples/TEXTURES.txt
    ${PROJECT_SOURCE_DIR}/samples/FLATS.txt)

set(VORLAN_SUMMARY "Doom map converter for PSX Doom and PSX Final Doom")
# Lines of at most 72 characters: the Debian description shows them as they
# are.
set(VORLAN_DESCRIPTION
    "vorlan rewrites one map in a WAD file between the map formats of PC
Doom, PSX Doom and PSX Final Doom, and compresses or expands every lump
of a WAD with the LZ codec of the PlayStation releases of Doom, so that
their loaders can read the result. It is a console tool for map makers.")

if(WIN32)
    # Windows users read text files in Notepad and the like: CR LF line ends
    # and a .txt name. README.txt is written for them (a console in the
    # unzipped folder, no package manager): doc/README-windows.txt, then the
    # messages of README.md.
    file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
    string(FIND "${readme}" "### Messages" from)
    string(SUBSTRING "${readme}" ${from} -1 messages)
    string(FIND "${messages}" "\n## " to)
    string(SUBSTRING "${messages}" 0 ${to} messages)
    file(READ ${PROJECT_SOURCE_DIR}/doc/README-windows.txt windows)
    set(README_text "${windows}${messages}\n")
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE LICENSE_text)
    foreach(base README LICENSE)
        set(text "${${base}_text}")
        string(REPLACE "\r\n" "\n" text "${text}")
        string(REPLACE "\n" "\r\n" text "${text}")
        file(WRITE ${PROJECT_BINARY_DIR}/${base}.txt "${text}")
        install(FILES ${PROJECT_BINARY_DIR}/${base}.txt DESTINATION .)
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md
                 ${PROJECT_SOURCE_DIR}/doc/README-windows.txt ${PROJECT_SOURCE_DIR}/LICENSE)
    install(TARGETS vorlan RUNTIME DESTINATION .)
    # Beside the exe, so that the sample converts in the unzipped folder as
    # it is.
    install(FILES ${VORLAN_SAMPLE_FILES} DESTINATION .)

    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
else()
    option(VORLAN_DEBIAN "Install in the layout of a Debian package" OFF)

    # Debian's section games keeps its programs in /usr/games, which is on
    # the PATH of every user there but root; bin/ everywhere else.
    if(VORLAN_DEBIAN)
        set(bindir games)
    else()
        set(bindir ${CMAKE_INSTALL_BINDIR})
    endif()
    install(TARGETS vorlan RUNTIME DESTINATION ${bindir})
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
                  ${VORLAN_SAMPLE_FILES}
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/doc/vorlan.bash-completion
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME vorlan)

    if(VORLAN_DEBIAN)
        # Debian keeps man pages and changelogs gzipped, without a time stamp
        # in the gzip header so that a rebuild gives the same bytes.
        set(gzipped)
        foreach(pair "doc/vorlan.1:vorlan.1.gz" "doc/changelog:changelog.gz")
            string(REPLACE ":" ";" pair ${pair})
            list(GET pair 0 in)
            list(GET pair 1 out)
            add_custom_command(
                OUTPUT ${PROJECT_BINARY_DIR}/${out}
                COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${in}
                        -DOUT=${PROJECT_BINARY_DIR}/${out} -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
                DEPENDS ${PROJECT_SOURCE_DIR}/${in} ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
                VERBATIM)
            list(APPEND gzipped ${PROJECT_BINARY_DIR}/${out})
        endforeach()
        add_custom_target(vorlan_gzipped_docs ALL DEPENDS ${gzipped})
        install(FILES ${PROJECT_BINARY_DIR}/vorlan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        install(FILES ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_SOURCE_DIR}/doc/copyright
                DESTINATION ${CMAKE_INSTALL_DOCDIR})
    else()
        install(FILES ${PROJECT_SOURCE_DIR}/doc/vorlan.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION games)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(VORLAN_MAINTAINER "The vorlan authors <vorlan@users.noreply.example.org>"
        CACHE STRING "Maintainer field of the Debian package")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VORLAN_MAINTAINER})
    # The Description field: CPACK_PACKAGE_DESCRIPTION_SUMMARY as its
    # synopsis, CPACK_PACKAGE_DESCRIPTION as the extended text.
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The vorlan authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${VORLAN_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION ${VORLAN_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
include(CPack)
