# cmake -P script: writes the header that tells where a 1 MiB image lies and
# what its SHA-256 is (a test image, or the user's image whose digest a build
# expects).
# Inputs: NAME, IMAGE (path of the .sfc), HEADER (path to write), PATH_PREFIX.

file(SIZE ${IMAGE} size)
if(NOT size EQUAL 1048576)
  message(FATAL_ERROR "${IMAGE} is ${size} bytes, not 1,048,576")
endif()

file(SHA256 ${IMAGE} digest)
string(SUBSTRING ${digest} 0 32 first_half)
string(SUBSTRING ${digest} 32 32 second_half)
set(rows "")
foreach(half ${first_half} ${second_half})
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " row ${half})
  string(STRIP "${row}" row)
  string(APPEND rows "    ${row}\n")
endforeach()

file(WRITE ${HEADER}
"// Generated at build time from ${IMAGE}; do not edit.
#pragma once
#include <cstdint>

// Where the 1 MiB ${NAME} image lies (a path the test executable can open),
// and the SHA-256 of its bytes.
inline constexpr char ${NAME}_image_path[] = \"${PATH_PREFIX}${IMAGE}\";
inline constexpr std::uint8_t ${NAME}_image_sha256[32] = {
${rows}};
")
