# The DNS codec on its own: also compiled by the fuzz build, which has no
# C++23 standard library (so these files stay within C++20).
set(OV_MDNS_CODEC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/dns_builder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/dns_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/dns_parse.cpp
)
