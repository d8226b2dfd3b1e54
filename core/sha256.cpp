// The image hash behind core_create. On Windows it is Windows CNG in a fixed
// order: open the "SHA256" provider, ask its "ObjectLength", allocate the
// hash object, create the hash on it, hash the whole block in one call and
// finish into 32 bytes; the hash, the provider and the hash object are then
// released whatever happened. Elsewhere it is one EVP digest of libcrypto.
#include "core/sha256.h"

#include <climits>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#ifdef _WIN32

int sha256_digest(const uint8_t* data, uint64_t size, uint8_t* digest)
{
    if (data == nullptr || digest == nullptr || size > ULONG_MAX)
        return 0;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    PUCHAR object = nullptr;
    bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    DWORD object_length = 0;
    ULONG got = 0;
    ok = ok && BCRYPT_SUCCESS(BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH,
                                                reinterpret_cast<PUCHAR>(&object_length),
                                                sizeof object_length, &got, 0)) &&
         got == sizeof object_length && object_length != 0;
    if (ok) {
        object = static_cast<PUCHAR>(std::malloc(object_length));
        ok = object != nullptr;
    }
    ok = ok && BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, object, object_length, nullptr, 0, 0));
    ok = ok && BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0));
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, SHA256_DIGEST_SIZE, 0));
    if (hash != nullptr)
        BCryptDestroyHash(hash);
    if (algorithm != nullptr)
        BCryptCloseAlgorithmProvider(algorithm, 0);
    std::free(object);
    return ok ? 1 : 0;
}

#else

int sha256_digest(const uint8_t* data, uint64_t size, uint8_t* digest)
{
    if (data == nullptr || digest == nullptr || size > SIZE_MAX)
        return 0;
    unsigned int length = 0;
    if (EVP_Digest(data, static_cast<size_t>(size), digest, &length, EVP_sha256(), nullptr) != 1)
        return 0;
    return length == SHA256_DIGEST_SIZE ? 1 : 0;
}

#endif
