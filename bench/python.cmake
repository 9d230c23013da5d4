# Get-name round trips through the Python package beside the same calls in a
# C loop, on one simulated device in the same process and run. The benchmark
# is a Python program; bin/python_bench runs it with this build's library
# under Debian's python3, and re-runs itself in a private network namespace.
add_library(ov_bench_get_name_loop SHARED ${CMAKE_CURRENT_LIST_DIR}/python_get_name_loop.c)
ov_warnings(ov_bench_get_name_loop)
target_link_libraries(ov_bench_get_name_loop PRIVATE ov_api)

file(GENERATE OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/python_bench
  CONTENT "#!/bin/sh
exec env OV_API_LIBRARY='$<TARGET_FILE:ov_api>' /usr/bin/python3 '${CMAKE_CURRENT_LIST_DIR}/python_bench.py' \\
  --package '${PROJECT_SOURCE_DIR}/python' --simulator '$<TARGET_FILE:ov_device_sim>' \\
  --loop-library '$<TARGET_FILE:ov_bench_get_name_loop>' --netns-run '${PROJECT_SOURCE_DIR}/tests/netns_run' \"$@\"
"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(python_bench DEPENDS ov_api ov_device_sim ov_bench_get_name_loop)
