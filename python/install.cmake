# Installs the Python package where Debian's python3 looks: under the prefix
# /usr (and so in the Debian package) in lib/python3/dist-packages, as
# Debian's own packages do; under any other prefix in
# lib/python3.X/dist-packages, the folder Debian's python3 reads below
# /usr/local. The prefix is known only at install time, hence the CODE.
# A link beside the package leads to the library installed with it.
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
