# Debian packages, one per install component, split as Debian splits a
# library and its programs:
#   libov-api0      component runtime  the shared library, in /usr/lib/<triplet>
#   libov-api-dev   component dev      header, libov_api.so, pkg-config and CMake
#                                      files, the C example
#   ov-client       component tools    ov_client and ov_device_sim, their manual
#                                      pages and shell completions, and the
#                                      Wireshark dissector
#   python3-ov-api  component python   the Python package over the library
# Each carries /usr/share/doc/<package>/copyright and changelog.gz (from
# cmake/debian/).
#
# Versions: each package has the version of what it carries. The source,
# ov-sdk, has the project's version (the changelog's); ov-client carries the
# programs of that version. The library packages and python3-ov-api carry
# ov_api, versioned on its own (OV_API_VERSION), and name their source with
# its version ("Source: ov-sdk (0.2.1)"), as dpkg does for a binary package
# whose version differs from its source's. CPack gives one version per run,
# so there is one cpack configuration per version:
#   build/debian/cpack-ov-api.cmake      libov-api0, libov-api-dev, python3-ov-api
#   build/debian/cpack-ov-client.cmake   ov-client
# Built from a build configured for the prefix /usr, where GNUInstallDirs puts
# libraries in the multiarch directory, with Debian's hardening flags:
#   mapfile -t flags < <(scripts/debian_build_flags)
#   cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release \
#     -DCMAKE_INSTALL_PREFIX=/usr "${flags[@]}"
#   cmake --build build-package
#   for c in build-package/debian/cpack-*.cmake; do cpack --config "$c"; done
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
# The components that carry ov_api, and so have its version.
set(ov_deb_api_components runtime dev python)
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
# do it; the symbols file gives each exported function the version that
# brought it. CPack would also write a postinst and a postrm that call
# ldconfig themselves (lintian: maintscript-calls-ldconfig) unless the
# control files it is given include scripts of those names. The two named
# here never exist: CPack leaves a missing file out of the package, and
# libov-api0 has no maintainer scripts at all.
set(ov_no_script ${CMAKE_BINARY_DIR}/debian/libov-api0/no-maintainer-scripts)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${ov_deb_dir}/libov-api0/triggers
  ${CMAKE_BINARY_DIR}/debian/libov-api0/symbols
  ${ov_no_script}/postinst
  ${ov_no_script}/postrm)
# The Python package is byte-compiled where it is installed and its byte
# code removed before it goes, as Debian's Python packages do.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${ov_deb_dir}/python3-ov-api/postinst
  ${ov_deb_dir}/python3-ov-api/prerm)
# Control files get the modes Debian's policy gives them (scripts 0755).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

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
  if(component IN_LIST ov_deb_api_components)
    set(CPACK_DEBIAN_${upper}_PACKAGE_SOURCE "ov-sdk (${PROJECT_VERSION})")
  endif()
endwhile()
# The library may be installed for several architectures at once, as
# Debian's libraries are. CPack has no setting for the field, so it rides
# on the line before it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SOURCE "${CPACK_DEBIAN_RUNTIME_PACKAGE_SOURCE}\nMulti-Arch: same")

# What a reader of each package's documentation wants beside it.
set(ov_deb_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc)
install(FILES ${PROJECT_SOURCE_DIR}/ov_sdk_client_cffi/README.md
  DESTINATION ${ov_deb_doc}/libov-api-dev COMPONENT dev EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/ov_sdk_client_cffi/examples/list_devices.c
  DESTINATION ${ov_deb_doc}/libov-api-dev/examples COMPONENT dev EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/json.md
  DESTINATION ${ov_deb_doc}/ov-client COMPONENT tools EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/schemas/
  DESTINATION ${ov_deb_doc}/ov-client/schemas COMPONENT tools EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/python/examples/list_and_update.py
  DESTINATION ${ov_deb_doc}/python3-ov-api/examples COMPONENT python EXCLUDE_FROM_ALL)

# The symbols file: every function the version script exports, with the
# version of ov_api that brought it. None is recorded as older than the
# version that first shipped as a Debian package; later ones follow a
# "/* since X.Y.Z */" line in the script.
set(ov_api_first_packaged 0.3.1)
set(ov_api_map ${PROJECT_SOURCE_DIR}/ov_sdk_client_cffi/src/ov_api.map)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ov_api_map})
file(STRINGS ${ov_api_map} ov_api_map_lines REGEX "^    ([a-z0-9_]+;|/\\* since [0-9.]+ \\*/)$")
set(ov_api_since ${ov_api_first_packaged})
set(ov_api_exports "")
foreach(line IN LISTS ov_api_map_lines)
  if(line MATCHES "since ([0-9.]+)")
    set(ov_api_since ${CMAKE_MATCH_1})
  elseif(line MATCHES "^    ([a-z0-9_]+);$")
    list(APPEND ov_api_exports " ${CMAKE_MATCH_1}@Base ${ov_api_since}")
  endif()
endforeach()
list(JOIN ov_api_exports "\n" ov_api_exports)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/debian/libov-api0/symbols CONTENT
  "libov_api.so.${OV_API_SOVERSION} libov-api0 #MINVER#\n${ov_api_exports}\n")

set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libov-api0 (= ${OV_API_VERSION})")
# ov_client loads libedit itself when an interactive session edits lines on
# a terminal, so shlibdeps cannot see it; the version is the one that brought
# the wide-character functions it calls.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libedit2 (>= 3.1-20140620-0)")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
  "libov-api0 (= ${OV_API_VERSION}), python3 (>= 3.11)")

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
# Read by cpack after the configuration it is given: stops a run with the
# problems above, and a run of CPackConfig.cmake itself, which would give
# every package one version.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/debian/package_checks.cmake)
set(ov_package_checks "if(NOT DEFINED OV_DEB_VERSION_GROUP)
  message(FATAL_ERROR \"The Debian packages come in two versions, one cpack run each:\n  \"
    \"cpack --config ${CMAKE_BINARY_DIR}/debian/cpack-ov-api.cmake\n  \"
    \"cpack --config ${CMAKE_BINARY_DIR}/debian/cpack-ov-client.cmake\")
endif()
")
if(ov_package_problems)
  string(APPEND ov_package_checks
    "message(FATAL_ERROR \"Cannot build the Debian packages:\n  ${ov_package_problems}\")\n")
endif()
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "${ov_package_checks}")

include(CPack)

# One cpack configuration per package version (see the top of this file).
foreach(group IN ITEMS "ov-api;${OV_API_VERSION};${ov_deb_api_components}"
                       "ov-client;${PROJECT_VERSION};tools")
  list(POP_FRONT group name version)
  file(WRITE ${CMAKE_BINARY_DIR}/debian/cpack-${name}.cmake
    "# The Debian packages of version ${version}: cpack --config <this file>
include(${CMAKE_BINARY_DIR}/CPackConfig.cmake)
set(OV_DEB_VERSION_GROUP ${name})
set(CPACK_PACKAGE_VERSION ${version})
set(CPACK_COMPONENTS_ALL ${group})
")
endforeach()
