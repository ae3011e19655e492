# The Debian package and a .tar.gz of the same tree, built by CPack from the
# install rules (cmake/RaveltoInstall.cmake): `cpack` in the build folder
# writes packages/ravelto_<version>_amd64.deb and
# packages/ravelto-<version>-linux-amd64.tar.gz. The version is the
# project's, the one the plug-in's metadata carries too.
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME ravelto)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Ravelto")
set(CPACK_PACKAGE_CONTACT "Ravelto packages <packages@ravelto.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://ravelto.example")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ravelto plug-in for recording with other musicians from your own DAW")
# dpkg shows the description as it is written: lines of at most 80
# characters, wrapped here.
set(CPACK_PACKAGE_DESCRIPTION
    "Put the Ravelto plug-in on the tracks of your song in your DAW (VST3 or\n\
LV2; the standalone app works without a DAW). It sends each track's audio\n\
to the Ravelto companion app on your computer, notices every take you\n\
record, and plays your collaborators' parts back in time with your song.\n\
The package also holds the helper programs the companion app starts: audio\n\
file conversion (FLAC and Opus), the bridge to the Ravelto audio driver,\n\
and the helpers that hand recordings to your DAW.")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGE_FILE_NAME ravelto-${PROJECT_VERSION}-linux-amd64)

# The .deb installs under /usr, CPack's default for it; the archive holds
# the tree from its top (bin/, lib/, share/).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binaries link (libFLAC, libopus, ALSA, freetype, ...)
# become the package's dependencies through dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

include(CPack)
