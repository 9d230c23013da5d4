# What `cmake --install` gives people who link against ov_api: the library
# with its SONAME link (component runtime), and for building against it the
# link libov_api.so, the header, a pkg-config file and a CMake package with
# the imported target ov_api::ov_api (component dev).
include(CMakePackageConfigHelpers)

set(ov_api_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ov_api)
set(ov_api_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS ov_api EXPORT ov_api_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT ov_api_targets
  NAMESPACE ov_api::
  FILE ov_apiTargets.cmake
  DESTINATION ${ov_api_cmake_dir}
  COMPONENT dev)

configure_package_config_file(cmake/ov_apiConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ov_apiConfig.cmake
  INSTALL_DESTINATION ${ov_api_cmake_dir})
# Functions are only ever added to libov_api.so.0, never changed: a program
# written for 0.3 builds against any later 0.x.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ov_apiConfigVersion.cmake
  VERSION ${OV_API_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/ov_apiConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ov_apiConfigVersion.cmake
  DESTINATION ${ov_api_cmake_dir}
  COMPONENT dev)

# The .pc file finds its prefix relative to itself, so it stays right for
# any --prefix given at install time. A build for /usr (the Debian packages)
# names it plainly instead: only then does pkg-config recognise the system's
# own folders and leave them out of the flags.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(ov_api_pc_prefix /usr)
else()
  file(RELATIVE_PATH ov_api_pc_to_prefix
    /${ov_api_pkgconfig_dir} /)
  string(REGEX REPLACE "/$" "" ov_api_pc_to_prefix "${ov_api_pc_to_prefix}")
  set(ov_api_pc_prefix "\${pcfiledir}/${ov_api_pc_to_prefix}")
endif()
configure_file(cmake/ov_api.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ov_api.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ov_api.pc
  DESTINATION ${ov_api_pkgconfig_dir}
  COMPONENT dev)
