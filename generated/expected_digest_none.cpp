// The expected digest of a build without an image: 32 zero bytes, marked as
// absent. The static core refuses every image in such a build as the wrong
// one, an image whose digest were all zero included.
#include "core/expected_digest.h"

namespace {
constexpr uint8_t kNoDigest[EXPECTED_DIGEST_SIZE] = {};
}

extern const uint8_t* const expected_digest_sha256 = kNoDigest;
extern const uint8_t expected_digest_present = 0;
