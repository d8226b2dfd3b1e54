// SHA-256 of a byte block, through Windows CNG on Windows and OpenSSL's
// libcrypto elsewhere. Only the 32-byte digest matters to the caller.
#pragma once

#include <cstdint>

inline constexpr uint32_t SHA256_DIGEST_SIZE = 32;

// Hash size bytes at data into digest (32 bytes). 1 on success; 0 when a
// pointer is null, the block is too large for one hashing call, or any step
// of the hash fails (digest then holds nothing meaningful). Allocates only
// the hash object of the call, freed before it returns.
int sha256_digest(const uint8_t* data, uint64_t size, uint8_t* digest);
