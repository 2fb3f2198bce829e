// The caller's side of issuing: the tool makes its keys and signs with
// OpenSSL's EVP interface, since the library signs nothing.
#ifndef KOAENC_TOOLS_SIGNER_H
#define KOAENC_TOOLS_SIGNER_H

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "tool_util.h"

namespace tool {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A fresh RSA key of bits bits (public exponent 65537); empty on failure.
Pkey rsa_generate(unsigned bits);
// The DER RSAPublicKey (the subjectPublicKey bits): key_struct type 1.
Bytes rsa_public_bits(EVP_PKEY* key);
// The DER RSAPrivateKey (the PKCS#8 privateKey octets): key_struct type 2.
// The caller wipes it after use.
Bytes rsa_private_octets(EVP_PKEY* key);
// RSA PKCS#1 v1.5 with SHA-1 over data, the library's algorithm number 6.
Bytes sign_sha1(EVP_PKEY* key, const Bytes& data);
// SHA-1 of the bytes: key identifiers are the SHA-1 of the key bits.
Bytes sha1(const Bytes& data);
// The first error OpenSSL queued, as text (queue cleared).
std::string openssl_error();

}  // namespace tool

#endif
