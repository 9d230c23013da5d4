# Debian package of everything `cmake --install` installs: the programs and
# the C interface library with its development files, as one package.
#   cpack --config <build>/CPackConfig.cmake -G DEB

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ov-sdk)
set(CPACK_PACKAGE_VENDOR "ov_sdk project")
set(CPACK_PACKAGE_CONTACT "ov_sdk maintainers <ov-sdk@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Tools and C library to manage networked Ethernet devices")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debug information stays in the build tree; the package carries the code.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# A shlibs file, so packages built against libov_api depend on this one.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Dependencies as the binaries' own dynamic sections give them; without
# dpkg-shlibdeps, the libraries they load by design: the C and C++ runtimes
# and libedit (fmt is compiled in).
find_program(OV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(OV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libedit2")
endif()
# One package holding every install component.
set(CPACK_DEB_COMPONENT_INSTALL OFF)

include(CPack)
