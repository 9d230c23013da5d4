# Debian packages, one per install component, split as Debian splits a
# library and its programs:
#   libov-api0      component runtime  the shared library, in /usr/lib/<triplet>
#   libov-api-dev   component dev      header, libov_api.so, pkg-config and CMake files
#   ov-client       component tools    ov_client and ov_device_sim, their manual
#                                      pages and shell completions, and the
#                                      Wireshark dissector
#   python3-ov-api  component python   the Python package over the library
# Each carries /usr/share/doc/<package>/copyright and changelog.gz (from
# cmake/debian/). Built from a build configured for the prefix /usr, where
# GNUInstallDirs puts libraries in the multiarch directory:
#   cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build-package && cpack --config build-package/CPackConfig.cmake
# tests/package/install_test.sh does that and checks the packages installed.

set(ov_deb_dir ${CMAKE_CURRENT_LIST_DIR}/debian)
# Component, package name, Section.
set(ov_deb_packages
  runtime libov-api0 libs
  dev libov-api-dev libdevel
  tools ov-client net
  python python3-ov-api python)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME ov-sdk)
set(CPACK_DEBIAN_PACKAGE_SOURCE ov-sdk)
set(CPACK_PACKAGE_VENDOR "ov_sdk project")
set(CPACK_PACKAGE_CONTACT "ov_sdk maintainers <ov-sdk@nembra.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Debug information stays in the build tree; the packages carry the code.
set(CPACK_STRIP_FILES ON)
# Dependencies of every ELF file as dpkg-shlibdeps reads them; fmt is
# compiled in, so it is not among them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file, so packages built against libov_api depend on libov-api0
# of at least the version they were built with. Only libov-api0 holds a
# shared library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader's cache is refreshed by dpkg's trigger, as Debian's libraries
# do it. (CPack still adds its own ldconfig call to postinst and postrm.)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${ov_deb_dir}/libov-api0/triggers)

set(CPACK_COMPONENTS_ALL "")
while(ov_deb_packages)
  list(POP_FRONT ov_deb_packages component package section)
  string(TOUPPER ${component} upper)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  # Installed only when a component is asked for by name, as cpack does:
  # a plain `cmake --install` leaves /usr/share/doc alone.
  install(FILES ${ov_deb_dir}/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component}
    EXCLUDE_FROM_ALL)
endwhile()

set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libov-api0 (= ${CPACK_PACKAGE_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "libov-api0 (= ${CPACK_PACKAGE_VERSION}), python3 (>= 3.11)")

set(ov_summary "manage Nembra networked Ethernet devices")
set(ov_about
  "Nembra devices are found on the local networks by mDNS service discovery.
Their device and interface settings (speed, duplex, leader/follower role,
auto-negotiation, TC10 sleep/wake) can be read and changed, and their
firmware replaced.")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "C library to ${ov_summary}
${ov_about}

This package holds the shared library libov_api.so.0, whose C interface
serves programs in any language that can call C.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "C library to ${ov_summary} - development files
${ov_about}

This package holds what building a program against libov_api needs: the
header ov_api.h, the link libov_api.so, a pkg-config file (ov_api) and a
CMake package (find_package(ov_api)).")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tool to ${ov_summary}
${ov_about}

This package holds ov_client, which runs one command per call or an
interactive shell and shows a firmware update's progress, and
ov_device_sim, which serves simulated devices on loopback TCP ports for
trying ov_client and developing without hardware, and a Wireshark dissector
of the device protocol, among Wireshark's global Lua plugins.")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python 3 interface to ${ov_summary}
${ov_about}

This package holds the Python module ov_api: typed classes over the C
library libov_api.so.0 through ctypes, with exceptions for its failures,
for test automation, scripts, pytest and Jupyter.")

# The changelog ships compressed, reproducibly (no name, no timestamp).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ov_deb_dir}/changelog)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/debian)
execute_process(COMMAND gzip -9n -c ${ov_deb_dir}/changelog
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/debian/changelog.gz
  RESULT_VARIABLE ov_gzip_result)
if(NOT ov_gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${ov_deb_dir}/changelog")
endif()

# What would make the packages wrong stops cpack, with the reason; an
# ordinary build and install go on.
set(ov_package_problems "")
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  list(APPEND ov_package_problems
    "the build's prefix is ${CMAKE_INSTALL_PREFIX}, but Debian packages come from a build configured with -DCMAKE_INSTALL_PREFIX=/usr, which puts the library in the multiarch directory")
endif()
file(STRINGS ${ov_deb_dir}/changelog ov_changelog_head LIMIT_COUNT 1)
if(NOT ov_changelog_head MATCHES "^ov-sdk \\(${PROJECT_VERSION}\\) ")
  list(APPEND ov_package_problems
    "the latest entry of ${ov_deb_dir}/changelog is not for version ${PROJECT_VERSION}: ${ov_changelog_head}")
endif()
list(JOIN ov_package_problems "\n  " ov_package_problems)
string(REPLACE "\"" "\\\"" ov_package_problems "${ov_package_problems}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/debian/package_checks.cmake)
if(ov_package_problems)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
    "message(FATAL_ERROR \"Cannot build the Debian packages:\n  ${ov_package_problems}\")\n")
else()
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "")
endif()

include(CPack)
