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
