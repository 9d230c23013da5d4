# Pack and unpack cost of representative protocol frames, beside a memcpy of
# the same bytes and a bare loopback TCP round trip measured in the same run.
add_executable(protocol_bench ${CMAKE_CURRENT_LIST_DIR}/protocol_bench.cpp)
ov_warnings(protocol_bench)
target_link_libraries(protocol_bench PRIVATE
  ov_sdk_protocol benchmark::benchmark ov_fmt Threads::Threads)
