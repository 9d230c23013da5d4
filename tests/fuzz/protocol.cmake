# libFuzzer target for received protocol frames: the packet layer built with
# coverage instrumentation and sanitizers, fed arbitrary bytes.
include(${PROJECT_SOURCE_DIR}/ov_sdk_protocol/src/packet/sources.cmake)

set(ov_protocol_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
add_executable(ov_protocol_frame_fuzzer
  ${CMAKE_CURRENT_LIST_DIR}/protocol_frame_fuzzer.cpp
  ${OV_PROTOCOL_PACKET_SOURCES}
)
target_include_directories(ov_protocol_frame_fuzzer PRIVATE
  ${PROJECT_SOURCE_DIR}/ov_sdk_protocol/include)
target_compile_options(ov_protocol_frame_fuzzer PRIVATE ${ov_protocol_fuzz_flags})
target_link_options(ov_protocol_frame_fuzzer PRIVATE ${ov_protocol_fuzz_flags})
ov_warnings(ov_protocol_frame_fuzzer)

add_test(NAME ov_protocol_frame_fuzz
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_fuzzer $<TARGET_FILE:ov_protocol_frame_fuzzer>
          ${CMAKE_CURRENT_LIST_DIR}/corpus/protocol
          ${CMAKE_CURRENT_LIST_DIR}/regressions/protocol)
