# Writes a C++ source holding an ASCII text file as UTF-16LE bytes after the
# byte-order mark FF FE: the form the adapter's XML resources take. With
# -DCRLF=ON every line ends in CR LF, whatever the checked-out file has.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> [-DCRLF=ON] -P embed_utf16le.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1,0x00," bytes "${hex}")
if(CRLF)
  # Each code unit is one "0x..,0x00," group, so these only match whole characters.
  string(REPLACE "0x0d,0x00,0x0a,0x00," "0x0a,0x00," bytes "${bytes}")
  string(REPLACE "0x0a,0x00," "0x0d,0x00,0x0a,0x00," bytes "${bytes}")
endif()
if(bytes MATCHES "0x([89a-f][0-9a-f])")
  message(FATAL_ERROR "${INPUT}: not ASCII (byte 0x${CMAKE_MATCH_1})")
endif()
string(REGEX REPLACE "((0x..,0x00,){8})" "\\1\n" bytes "${bytes}")
# A name of this run's own: two builds at once never write one file.
string(RANDOM LENGTH 12 run)
file(WRITE "${OUTPUT}.${run}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstdint>\n#include <span>\n\n"
  "namespace lld {\n\nextern const std::uint8_t ${SYMBOL}[] = {0xFF,0xFE,\n${bytes}};\n"
  "extern const std::size_t ${SYMBOL}Size = sizeof(${SYMBOL});\n\n}  // namespace lld\n")
file(RENAME "${OUTPUT}.${run}.tmp" "${OUTPUT}")
