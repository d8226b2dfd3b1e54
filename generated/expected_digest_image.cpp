// The expected digest of a build made for one image. The build compiles this
// file once per image, naming the generated header that holds the image's
// SHA-256 (PORTAVEL_IMAGE_HEADER, e.g. "power_on_image.h") and the array in
// it (PORTAVEL_IMAGE_SHA256, e.g. power_on_image_sha256).
#include "core/expected_digest.h"

#if !defined(PORTAVEL_IMAGE_HEADER) || !defined(PORTAVEL_IMAGE_SHA256)
#error "PORTAVEL_IMAGE_HEADER and PORTAVEL_IMAGE_SHA256 name the image whose digest this build expects"
#endif

#include PORTAVEL_IMAGE_HEADER

static_assert(sizeof(PORTAVEL_IMAGE_SHA256) == EXPECTED_DIGEST_SIZE);

extern const uint8_t* const expected_digest_sha256 = PORTAVEL_IMAGE_SHA256;
extern const uint8_t expected_digest_present = 1;
