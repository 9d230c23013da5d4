# libFuzzer target for received mDNS packets: the DNS codec built with
# coverage instrumentation and sanitizers, fed arbitrary bytes.
include(${PROJECT_SOURCE_DIR}/ov_sdk_client/mdns/codec_sources.cmake)

set(ov_dns_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
add_executable(ov_dns_fuzzer
  ${CMAKE_CURRENT_LIST_DIR}/dns_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/tests/mdns/dns_roundtrip.cpp
  ${OV_MDNS_CODEC_SOURCES}
)
# The codec promises C++20; hold it to that here.
set_target_properties(ov_dns_fuzzer PROPERTIES CXX_STANDARD 20)
target_include_directories(ov_dns_fuzzer PRIVATE
  ${PROJECT_SOURCE_DIR}/ov_sdk_client/mdns/include
  ${PROJECT_SOURCE_DIR}/tests/mdns)
target_compile_options(ov_dns_fuzzer PRIVATE ${ov_dns_fuzz_flags})
target_link_options(ov_dns_fuzzer PRIVATE ${ov_dns_fuzz_flags})
ov_warnings(ov_dns_fuzzer)

add_test(NAME ov_dns_fuzz
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_fuzzer $<TARGET_FILE:ov_dns_fuzzer>
          ${CMAKE_CURRENT_LIST_DIR}/corpus/dns
          ${CMAKE_CURRENT_LIST_DIR}/regressions/dns)
