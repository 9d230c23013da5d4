# Sources of the packet layer (plain C-callable functions, no <expected>):
# shared by the library and the clang-built fuzz targets.
set(OV_PROTOCOL_PACKET_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/status_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/field_writers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/field_readers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf8.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v1_device_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v1_interface_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v1_firmware_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/v2_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_dispatch.cpp
)
