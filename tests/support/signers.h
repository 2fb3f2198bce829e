// A signer for every signature algorithm of the table: a key that makes it
// and the EVP calls a caller makes to sign with it, and the public key
// record a caller fills from OpenSSL's SubjectPublicKeyInfo.
#ifndef KOAENC_TESTS_SUPPORT_SIGNERS_H
#define KOAENC_TESTS_SUPPORT_SIGNERS_H

#include <string>
#include <vector>

#include "support/test_util.h"

namespace koatest {

// A key of one kind, made once per process and kept: "rsa2048", "rsa-pss",
// "rsa-pss-sha256" (restricted to PSS with SHA-256, parameters in its
// SubjectPublicKeyInfo), "dsa2048", "p256", "p384", "p521", "sm2",
// "ed25519", "ed448", "x25519" (outside the table).
EVP_PKEY* test_key(const std::string& kind);

// The kind of key that makes the algorithm (rsa2048 for the RSA rows, p384
// for ECDSA with SHA-384, ...).
std::string key_kind_for(long algorithm);
// The digest the algorithm signs with, NULL for EdDSA.
const EVP_MD* digest_for(long algorithm);

// Signs data as a caller does for the algorithm: PKCS#1 v1.5, PSS with MGF1
// of the same hash and salt length the hash length, ECDSA, EdDSA, SM2 with
// the default distinguishing ID, DSA. Throws when OpenSSL refuses.
Bytes sign_as(long algorithm, EVP_PKEY* key, const Bytes& data);

// A self-signed-looking certificate that OpenSSL makes and signs for the
// algorithm with key_kind_for's key, for the subject key given (no
// extensions; for reading, not for verifying a chain).
Bytes openssl_signed_cert(long algorithm, EVP_PKEY* subject);

// The public key record of an OpenSSL key, filled as a caller fills it from
// i2d_PUBKEY: the type of the key's algorithm, the subjectPublicKey bits, and
// the DER of the AlgorithmIdentifier's parameters (none for RSA, whose NULL
// the library writes itself).
struct PublicKey {
    explicit PublicKey(EVP_PKEY* key);
    PublicKey(const PublicKey&) = delete;
    PublicKey& operator=(const PublicKey&) = delete;
    key_struct* get() { return &rec; }
    Bytes bits;
    Bytes params;
    buffer_struct bits_buffer;
    buffer_struct params_buffer;
    key_struct rec;
};

// The key_struct type of an OpenSSL public key (1, 4, 256, 258, 260, 262).
long key_type_of(EVP_PKEY* key);

// DER to PEM with the given label ("CERTIFICATE").
std::string pem(const Bytes& der, const std::string& label);

}  // namespace koatest

#endif
