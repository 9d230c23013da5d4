# Files a program of this build prints at build time: completion scripts and
# manual pages, generated from the same command tree the parser uses.

# ov_capture_output(<output file> <target> [args...])
# Runs the built <target> with [args...] whenever it changes and keeps its
# standard output in <output file>; a failed run fails the build.
function(ov_capture_output output target)
  string(JOIN " " args ${ARGN})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DARGS=${args}
            -DOUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/run_to_file.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/run_to_file.cmake
    COMMENT "Generating ${output}"
    VERBATIM)
endfunction()

# ov_gzip(<file>): <file>.gz beside it, as Debian ships manual pages
# (best compression, no name or time stamp inside).
function(ov_gzip file)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND gzip -9nkf ${file}
    DEPENDS ${file}
    VERBATIM)
endfunction()

# ov_manual_page(<page name> <generator target>): man/<page name>.1 written
# by the (uninstalled) generator at build time, gzipped, installed with the
# programs, and listed for the manual-page checks.
function(ov_manual_page name generator)
  set(manual ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.1)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man)
  ov_capture_output(${manual} ${generator})
  ov_gzip(${manual})
  add_custom_target(${name}_manual_page ALL DEPENDS ${manual} ${manual}.gz)
  install(FILES ${manual}.gz DESTINATION share/man/man1 COMPONENT tools)
  set_property(GLOBAL APPEND PROPERTY OV_MANUAL_PAGES ${manual})
endfunction()
