# cmake -DPROGRAM=<path> -DARGS="<args>" -DOUTPUT=<file> -P run_to_file.cmake
# Runs PROGRAM with the blank-separated ARGS and writes its standard output
# to OUTPUT, replacing it only when the run succeeded.
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND "${PROGRAM}" ${args}
  OUTPUT_FILE "${OUTPUT}.part"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "${PROGRAM} ${ARGS} failed: ${result}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
