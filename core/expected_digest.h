// The SHA-256 of the one image a build accepts: a build constant, defined in
// a translation unit of its own outside the core library so that every
// executable links the digest of the image it was built for.
//
// The program build links the digest of the image the generated program was
// made from; a test build links the digest of the test image it assembles
// (generated/expected_digest_image.cpp, compiled once per image); a build
// without an image links generated/expected_digest_none.cpp, whose
// expected_digest_present is 0, so that every image is refused.
#pragma once

#include <cstdint>

inline constexpr uint32_t EXPECTED_DIGEST_SIZE = 32;

// The 32 digest bytes in the order SHA-256 produces them, never null.
// Without an image they are all 0, a value that is never compared (see below).
extern const uint8_t* const expected_digest_sha256;
// 1 when expected_digest_sha256 is the digest of a real image; 0 in a build
// without an image, where no image may match.
extern const uint8_t expected_digest_present;
