# Writes OUTPUT, a C++ source defining web_assets(), from the files the
# manifest MANIFEST lists (one per line: file, path, content type), each
# file's bytes as hexadecimal escapes so that no text in it can end a literal.
# Run as `cmake -DMANIFEST=... -DOUTPUT=... -P embed_assets.cmake`.
get_filename_component(folder "${MANIFEST}" DIRECTORY)
file(STRINGS "${MANIFEST}" lines REGEX "^[^#]")
set(bodies "")
set(table "")
set(number 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([^ ]+) +([^ ]+) +(.+)$")
    message(FATAL_ERROR "${MANIFEST}: cannot read the line \"${line}\"")
  endif()
  set(file "${CMAKE_MATCH_1}")
  set(path "${CMAKE_MATCH_2}")
  set(type "${CMAKE_MATCH_3}")
  file(READ "${folder}/${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # 40 bytes a line keeps the generated file readable in a debugger.
  set(escaped "")
  foreach(offset RANGE 0 ${digits} 80)
    string(SUBSTRING "${hex}" ${offset} 80 piece)
    if(piece STREQUAL "")
      break()
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" piece "${piece}")
    string(APPEND escaped "\n    \"${piece}\"")
  endforeach()
  if(escaped STREQUAL "")
    set(escaped " \"\"")
  endif()
  string(APPEND bodies "// ${file}\nconstexpr char body_${number}[] =${escaped};\n\n")
  string(APPEND table "    WebAsset{\"${path}\", \"${type}\", std::string_view(body_${number}, ${size})},\n")
  math(EXPR number "${number} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from ${MANIFEST} at build time; edit the files it names.
#include \"web_assets.hpp\"

#include <array>

namespace ov_client::serve {
namespace {

${bodies}constexpr std::array assets{
${table}};

}  // namespace

std::span<const WebAsset> web_assets() { return assets; }

}  // namespace ov_client::serve
")
# Unchanged output keeps its time stamp, so nothing recompiles needlessly.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
