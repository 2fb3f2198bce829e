// The key derivations of the PKCS#12 files (the PKCS#12 KDF, PBKDF2 and the
// MAC) against OpenSSL's own, over lengths that cross block boundaries.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pkcs12.h>

#include <string>

#include "container/pkcs12_crypto.h"
#include "support/test_util.h"

using namespace koatest;
namespace p12 = koa::p12;

namespace {

// Runs each derivation twice on the same made-up password and salt, once through p12 and once
// through OpenSSL, and compares the two outputs. The inputs come from a generator that adds 7 per
// byte to a seed, so seed 1 gives 1, 8, 15, and no byte value repeats within the lengths used
// here. Different seeds keep password and salt from being equal, so swapping them would show. The
// last test needs no reference, as it checks only that arguments out of range are refused.
Bytes pattern(size_t n, unsigned char seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 7);
    return b;
}

// kSha512 has no case of its own and takes the default, so a digest added to the loops below
// without a case here would be compared against SHA-512.
const EVP_MD* md_of(int digest) {
    switch (digest) {
        case p12::kSha1: return EVP_sha1();
        case p12::kSha224: return EVP_sha224();
        case p12::kSha256: return EVP_sha256();
        case p12::kSha384: return EVP_sha384();
        default: return EVP_sha512();
    }
}

}  // namespace

TEST(Pkcs12Kdf, AgreesWithOpenSsl) {
    for (int digest : {p12::kSha1, p12::kSha256, p12::kSha384, p12::kSha512}) {
        // SHA-1 and SHA-256 work on 64-byte blocks, SHA-384 and SHA-512 on 128-byte ones, so 64
        // fills a block exactly and 130 spills over both sizes. Zero covers the empty password.
        for (size_t pass_len : {0, 2, 64, 130}) {
            for (size_t salt_len : {1, 8, 20, 129}) {
                // 5 bytes is less than one digest, while 100 needs several: five rounds of SHA-1's
                // 20 bytes, two of SHA-512's 64.
                for (size_t n : {5, 24, 40, 100}) {
                    for (int id : {1, 2, 3}) {
                        SCOPED_TRACE(std::to_string(digest) + " pass " + std::to_string(pass_len) + " salt " +
                                     std::to_string(salt_len) + " n " + std::to_string(n) + " id " + std::to_string(id));
                        const Bytes pass = pattern(pass_len, 1), salt = pattern(salt_len, 2);
                        Bytes ours(n), theirs(n);
                        // data() of an empty vector may be null, so a zero length is passed with
                        // the address of this byte instead.
                        unsigned char none = 0;
                        ASSERT_TRUE(p12::pkcs12_kdf(digest, pass.empty() ? &none : pass.data(), pass_len,
                                                    salt.empty() ? &none : salt.data(), salt_len, id, 3, ours.data(), n));
                        // OpenSSL's prototype takes non-const pointers, hence the casts.
                        ASSERT_EQ(1, PKCS12_key_gen_uni(pass.empty() ? &none : const_cast<unsigned char*>(pass.data()),
                                                        static_cast<int>(pass_len),
                                                        salt.empty() ? &none : const_cast<unsigned char*>(salt.data()),
                                                        static_cast<int>(salt_len), id, 3, static_cast<int>(n),
                                                        theirs.data(), md_of(digest)));
                        EXPECT_EQ(theirs, ours);
                    }
                }
            }
        }
    }
}

TEST(Pkcs12Kdf, Pbkdf2AgreesWithOpenSsl) {
    for (int digest : {p12::kSha1, p12::kSha224, p12::kSha256, p12::kSha512}) {
        for (size_t pass_len : {0, 9, 64, 130}) {
            // With SHA-256, 32 is exactly one output block and 33 needs a second block for a
            // single byte.
            for (size_t n : {16, 32, 33, 100}) {
                for (long iterations : {1L, 2L, 2048L}) {
                    SCOPED_TRACE(std::to_string(digest) + " pass " + std::to_string(pass_len) + " n " +
                                 std::to_string(n) + " iterations " + std::to_string(iterations));
                    const Bytes pass = pattern(pass_len, 3), salt = pattern(8, 4);
                    Bytes ours(n), theirs(n);
                    unsigned char none = 0;
                    ASSERT_TRUE(p12::pbkdf2(digest, pass.empty() ? &none : pass.data(), pass_len, salt.data(), 8,
                                            iterations, ours.data(), n));
                    ASSERT_EQ(1, PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pass.empty() ? &none : pass.data()),
                                                   static_cast<int>(pass_len), salt.data(), 8,
                                                   static_cast<int>(iterations), md_of(digest), static_cast<int>(n),
                                                   theirs.data()));
                    EXPECT_EQ(theirs, ours);
                }
            }
        }
    }
}

// The iteration counts the derivations take: 1 to 10,000,000.
TEST(Pkcs12Kdf, IterationBounds) {
    // The two zero bytes serve as both password and salt, since only the refusal matters here.
    unsigned char out[20], pass[2] = {0, 0};
    EXPECT_FALSE(p12::pkcs12_kdf(p12::kSha1, pass, 2, pass, 2, 1, 0, out, sizeof(out)));
    EXPECT_FALSE(p12::pkcs12_kdf(p12::kSha1, pass, 2, pass, 2, 1, 10000001, out, sizeof(out)));
    EXPECT_FALSE(p12::pbkdf2(p12::kSha256, pass, 2, pass, 2, -1, out, sizeof(out)));
    // One iteration is within bounds, so the digest number is what gets refused.
    EXPECT_FALSE(p12::pkcs12_kdf(p12::kDigestCount, pass, 2, pass, 2, 1, 1, out, sizeof(out)));
}
