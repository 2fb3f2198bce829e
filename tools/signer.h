// The caller's side of issuing: the tool makes its keys, keeps them in
// encrypted files and signs with OpenSSL's EVP interface, since the library
// signs nothing.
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

// ---- key kinds and signature schemes ---------------------------------------------

// The key kinds of --key, one row each: "rsa:2048", "ec:P-256", "ed25519",
// "sm2", ... The list for the help texts.
extern const char kKeyKinds[];
extern const char kDigests[];
extern const char kDefaultKey[];

// A fresh key of the kind named (also rsa:BITS for 1024..16384 bits);
// throws Failed for an unknown name.
Pkey generate_key(const std::string& kind);

// How a key signs: the library's algorithm number and OpenSSL's digest
// (empty for EdDSA, which hashes on its own).
struct Scheme {
    long algorithm = 0;
    std::string digest;  // "SHA256", "SM3", or "" for EdDSA
};

// The scheme of a key with the digest named by --digest ("" for the key's
// default: SHA-256, SHA-384 for P-384, SHA-512 for P-521, SM3 for SM2, none
// for EdDSA). Throws Failed for a digest the key does not sign with.
Scheme scheme_for(EVP_PKEY* key, const std::string& digest);
// The --digest name of a scheme, as stored with a CA ("sha256", "" for EdDSA).
std::string digest_name(const Scheme& scheme);
// "RSA 2048", "EC P-256", "Ed25519", "SM2": for messages and the list.
std::string key_description(EVP_PKEY* key);

// Signs data; throws Failed when OpenSSL refuses.
Bytes sign(EVP_PKEY* key, const Scheme& scheme, const Bytes& data);

// ---- key bytes -------------------------------------------------------------------

// The DER SubjectPublicKeyInfo of a key.
Bytes spki_of(EVP_PKEY* key);
// The key identifier of RFC 5280 4.2.1.2 (1): the SHA-1 of the
// subjectPublicKey bits of a SubjectPublicKeyInfo. Empty when it does not read.
Bytes key_id_of_spki(const Bytes& spki);
// A private key as the library's PKCS#12 class takes it, with its key
// type: the RSAPrivateKey of an RSA key, the whole PKCS#8 PrivateKeyInfo of
// the others. The caller wipes the bytes after use.
Bytes private_key_bytes(EVP_PKEY* key, long* type);
// RSA keys of this size and smaller fit the WTLS format.
bool is_rsa(EVP_PKEY* key);

// ---- key files -----------------------------------------------------------------

// The key as an encrypted PKCS#8 PEM (PBES2: AES-256-CBC with PBKDF2-HMAC-
// SHA256, a random salt and kKeyFileIterations); throws Failed.
extern const int kKeyFileIterations;
Bytes encrypted_key_pem(EVP_PKEY* key, Secret& password);
// Reads an encrypted PKCS#8 PEM; throws Failed naming the file, also for a
// wrong password or a key in the clear.
Pkey read_key_file(const std::string& path, Secret& password);

// The first error OpenSSL queued, as text (queue cleared).
std::string openssl_error();

}  // namespace tool

#endif
