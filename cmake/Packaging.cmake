# SPDX-License-Identifier: GPL-3.0-or-later
# Desktop integration files and the Debian package.
#
# Every program file installs itself where it is defined (src/app installs
# orv-search into the bin directory); a further executable needs only its own
# install(TARGETS) rule, and the package picks it up together with the
# libraries it links, because its dependencies are read from the installed
# binaries.

set(ORV_DIST_DIR ${PROJECT_SOURCE_DIR}/dist)

# orv_gzip_file(SOURCE NAME OUT_VAR): compresses SOURCE at build time into
# NAME in the build tree, as Debian wants documentation compressed: gzip -9n
# (no name, no time stamp), so that the same source gives the same bytes.
find_program(ORV_GZIP gzip REQUIRED)
function(orv_gzip_file source name out_var)
    set(output ${PROJECT_BINARY_DIR}/dist/${name})
    string(REGEX REPLACE "\\.gz$" "" copy ${output})
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
        COMMAND ${ORV_GZIP} -9nf ${copy}
        DEPENDS ${source} VERBATIM)
    string(MAKE_C_IDENTIFIER ${name} target)
    add_custom_target(orv_dist_${target} ALL DEPENDS ${output})
    set(${out_var} ${output} PARENT_SCOPE)
endfunction()

# Where freedesktop desktops (and AppStream software centres) look.
if(UNIX AND NOT APPLE)
    install(FILES ${ORV_DIST_DIR}/${ORV_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${ORV_DIST_DIR}/${ORV_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${ORV_DIST_DIR}/icons/${ORV_APP_ID}.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    install(FILES ${ORV_DIST_DIR}/icons/${ORV_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
    # Debian's places for the licence in machine-readable form and the
    # changelog of the package.
    install(FILES ${ORV_DIST_DIR}/debian/copyright
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orv-search)
    orv_gzip_file(${ORV_DIST_DIR}/debian/changelog changelog.gz orv_changelog)
    install(FILES ${orv_changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orv-search)
    # A manual page for each program, named after it.
    file(GLOB orv_man_pages CONFIGURE_DEPENDS ${ORV_DIST_DIR}/man/*.1)
    foreach(page IN LISTS orv_man_pages)
        get_filename_component(name ${page} NAME)
        orv_gzip_file(${page} ${name}.gz orv_page)
        install(FILES ${orv_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endforeach()
endif()

# cpack -G DEB in the build directory makes orv-search_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME orv-search)
set(CPACK_PACKAGE_VENDOR "ORV Text Search developers")
set(CPACK_PACKAGE_CONTACT "ORV Text Search developers <maintainers@orv-search.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find local documents by their text")
set(CPACK_PACKAGE_DESCRIPTION [[
ORV Text Search reads the text of the PDFs, office documents (DOCX, XLSX,
PPTX, ODT, ODS, ODP), EPUB e-books and plain-text files in the folders its
user registers into a local full-text index, and answers a typed query with
a short list of files, ranked by how closely their names and text resemble
the query. A click on a file name opens the file.

The index stays on the computer. The user interface is German.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
# Directories in the package get 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# dpkg-shlibdeps computes Depends from the libraries the installed binaries
# link, so the package asks for exactly the runtime libraries it needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the binaries need but do not link, added to the computed Depends:
# Qt's German texts for the standard buttons and dialogs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
# The emoji on the folder heading and the cancel button, and xdg-open, with
# which Qt opens a found file (without it a click does nothing).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
