# Installs the Python package where Debian's python3 looks: under the prefix
# /usr (and so in the Debian package) in lib/python3/dist-packages, as
# Debian's own packages do; under any other prefix in
# lib/python3.X/dist-packages, the folder Debian's python3 reads below
# /usr/local. The prefix is known only at install time, hence the CODE.
# A link beside the package leads to the library installed with it, and a
# .dist-info folder beside it carries the distribution's metadata, so
# importlib.metadata and pip list see the package.
set(ov_python_minor 3.11)
if(EXISTS /usr/bin/python3)
  execute_process(COMMAND /usr/bin/python3 -c "import sys; print('%d.%d' % sys.version_info[:2])"
    OUTPUT_VARIABLE ov_python_minor OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?$\")
    set(OV_PYTHON_SITE lib/python3/dist-packages)
  else()
    set(OV_PYTHON_SITE lib/python${ov_python_minor}/dist-packages)
  endif()" COMPONENT python)
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/ov_api
  DESTINATION "\${OV_PYTHON_SITE}"
  COMPONENT python
  PATTERN __pycache__ EXCLUDE)
install(CODE "
  file(RELATIVE_PATH ov_python_to_library
    \"\${CMAKE_INSTALL_PREFIX}/\${OV_PYTHON_SITE}/ov_api\"
    \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libov_api.so.0\")
  set(ov_python_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${OV_PYTHON_SITE}/ov_api/libov_api.so.0\")
  message(STATUS \"Installing: \${ov_python_link} -> \${ov_python_to_library}\")
  file(CREATE_LINK \"\${ov_python_to_library}\" \"\${ov_python_link}\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/\${OV_PYTHON_SITE}/ov_api/libov_api.so.0\")
  " COMPONENT python)

# One version for the library, the Python distribution and its __version__:
# a release that changes one and not the others stops at configure time.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/pyproject.toml ov_python_dist_version
  REGEX "^version = \"[^\"]*\"$" LIMIT_COUNT 1)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/ov_api/__init__.py ov_python_module_version
  REGEX "^__version__ = \"[^\"]*\"$" LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/pyproject.toml ${CMAKE_CURRENT_LIST_DIR}/ov_api/__init__.py)
foreach(declared IN ITEMS ov_python_dist_version ov_python_module_version)
  string(REGEX REPLACE ".*\"(.*)\"$" "\\1" ${declared} "${${declared}}")
  if(NOT ${declared} STREQUAL OV_API_VERSION)
    message(FATAL_ERROR "python/ declares version '${${declared}}' (${declared}), "
      "the library is ${OV_API_VERSION}: they are released together")
  endif()
endforeach()

# The metadata of an installed wheel, less RECORD: without it pip will not
# uninstall files that the installer (dpkg, or whoever ran cmake --install)
# owns. INSTALLER names that owner.
set(ov_dist_info ov_api-${OV_API_VERSION}.dist-info)
set(ov_dist_info_dir ${CMAKE_CURRENT_BINARY_DIR}/python/${ov_dist_info})
file(CONFIGURE OUTPUT ${ov_dist_info_dir}/METADATA CONTENT "Metadata-Version: 2.1
Name: ov-api
Version: ${OV_API_VERSION}
Summary: Python access to Nembra devices through the ov_api C library
Requires-Python: >=3.11
Classifier: Programming Language :: Python :: 3
Classifier: Operating System :: POSIX :: Linux
Classifier: Typing :: Typed
")
file(CONFIGURE OUTPUT ${ov_dist_info_dir}/top_level.txt CONTENT "ov_api\n")
install(FILES ${ov_dist_info_dir}/METADATA ${ov_dist_info_dir}/top_level.txt
  DESTINATION "\${OV_PYTHON_SITE}/${ov_dist_info}"
  COMPONENT python)
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?$\")
    set(ov_installer debian)
  else()
    set(ov_installer cmake)
  endif()
  set(ov_installer_file \"\${OV_PYTHON_SITE}/${ov_dist_info}/INSTALLER\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${ov_installer_file}\")
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${ov_installer_file}\" \"\${ov_installer}\\n\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/\${ov_installer_file}\")
  " COMPONENT python)
