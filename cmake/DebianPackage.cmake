# The Debian package (cpack -G DEB): the three programs, their manual pages
# (compressed, as Debian's policy asks), the copyright file, a changelog, and
# the lintian override that states why the module is statically linked.
# The version is the project's; the maintainer and homepage can be set for a
# build with -DDEVADE_MAINTAINER=... and -DDEVADE_HOMEPAGE=....
set(DEVADE_MAINTAINER "DEVADE developers <devade@devade.example.org>" CACHE STRING "Maintainer of the Debian package")
set(DEVADE_HOMEPAGE "https://devade.example.org/" CACHE STRING "The project's home page")

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/devade)
configure_file(${CMAKE_CURRENT_LIST_DIR}/../packaging/copyright ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${doc_dir})
# Debian's changelog format wants an RFC 5322 date; SOURCE_DATE_EPOCH, when
# set, fixes it for a reproducible package.
string(TIMESTAMP DEVADE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/../packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(devade_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${doc_dir})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME devade)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME devade)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${DEVADE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DEVADE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DEVADE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting ZUK archives: extraction module, packing and reading tools")
# CPack puts the summary in front as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "devade is the extraction module of a self-extracting archive in the ZUK
format: with an archive appended to it, it lists, tests and extracts the
files it carries, with their time stamps and attributes.  devade-pack packs
files and directory trees into such self-extractors, and devade-unpack
lists, tests and extracts any ZUK archive or self-extractor, old MS-DOS
ones included, the way Linux archive tools do.
The module is linked statically, so a self-extractor runs on any Linux
machine of its processor without further libraries.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
