// The password-based cryptography of PKCS#12 files: the password forms, the
// encryption schemes (PKCS#12 PBE, PBES2 with PBKDF2) and the MAC.
//
// One OpenSSL library context with the default and legacy providers serves
// the whole process. It is made on first use, once, and is then only read:
// its ciphers and its DRBG are fetched with it and kept. The key
// derivations (the PKCS#12 KDF, PBKDF2 and HMAC) run over OpenSSL's SHA
// functions directly, since they hash thousands of times per file, and each
// thread draws salts and IVs from a DRBG of its own, so a file is read and
// written without a fetch or a lock. Schemes outside the tables go to
// OpenSSL's PBE machinery in the same context.
#ifndef KOAENC_SRC_CONTAINER_PKCS12_CRYPTO_H
#define KOAENC_SRC_CONTAINER_PKCS12_CRYPTO_H

#include <cstddef>

#include "foundation/codec.h"
#include "foundation/der.h"

namespace koa {
namespace p12 {

// The digests of MACs and PBKDF2's HMAC.
enum Digest : int { kSha1, kSha224, kSha256, kSha384, kSha512, kDigestCount };
// The digest of a MAC DigestInfo's AlgorithmIdentifier OID; -1 when unknown.
int digest_of(const DerElement& oid);
OidBytes digest_oid(int digest);
size_t digest_size(int digest);

// The password in the forms the schemes take.
//  - raw: the bytes as given (PBES2 takes them as they are);
//  - PKCS#12's BMPString form, for the PKCS#12 PBEs and the MAC: text that
//    is valid UTF-8 as the big-endian UTF-16 of its characters, anything
//    else as one character per byte (as OpenSSL does), then 00 00.
// `bytewise` forces the second reading for every password: the form that
// files written by older versions of this library (and by old OpenSSL) use
// for a UTF-8 password.
class Password {
public:
    Password(const char* text, bool bytewise);
    ~Password();
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;

    const unsigned char* raw() const { return raw_; }
    size_t raw_length() const { return raw_len_; }
    const unsigned char* bmp() const { return bmp_; }
    size_t bmp_length() const { return bmp_len_; }
    // Whether the bytewise reading gives other BMP bytes (valid UTF-8 text
    // with a character beyond ASCII).
    bool has_bytewise_form() const { return two_readings_; }
    bool bytewise() const { return bytewise_; }

private:
    const unsigned char* raw_;
    size_t raw_len_;
    unsigned char bmp_[256] = {};  // room for 63 bytes in either reading
    size_t bmp_len_ = 0;
    bool two_readings_ = false;
    bool bytewise_;
};

// Bytes that held plaintext key material: wiped on release.
class SecretBytes {
public:
    SecretBytes() = default;
    ~SecretBytes();
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    bool allocate(size_t n);
    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    size_t size() const { return size_; }
    void set_size(size_t n) { size_ = n; }

private:
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t room_ = 0;
};

// Whether the process's context could be made (false only when OpenSSL's
// default provider cannot be loaded).
bool available();
// Fresh random bytes from the calling thread's own DRBG (a CTR-DRBG of the
// shared context seeded from the operating system). False on failure.
bool random_bytes(unsigned char* out, size_t n);

// The schemes that Encode writes.
enum Scheme : int {
    kPbeSha1TripleDes,  // pbeWithSHA1And3-KeyTripleDES-CBC
    kPbeSha1Rc2Bits40,  // pbeWithSHA1And40BitRC2-CBC
    kPbes2Aes256Sha256  // PBES2, PBKDF2 with hmacWithSHA256, aes256-CBC
};
// The block size of the scheme's cipher (for the sealed length of a
// measuring Encode).
size_t scheme_block(Scheme s);
// Writes the scheme's AlgorithmIdentifier with a fresh salt (and IV); a
// measuring writer gets zero bytes of the same length. False on a failure
// of the random generator.
bool put_scheme(DerWriter& w, Scheme s, long iterations);

// Runs the scheme of the AlgorithmIdentifier element (alg, alg_len) over
// `in`, into `out`. -1 when the scheme or its parameters are not usable or
// the decryption fails (wrong password, damaged data); -3 on memory.
long pbe_crypt(const Password& pw, const unsigned char* alg, size_t alg_len, const unsigned char* in, size_t n,
               bool encrypt, SecretBytes* out);

// HMAC under the PKCS#12 MAC key (ID 3) of the password. -1 for an iteration
// count below 1 or a failure.
long mac(const Password& pw, int digest, const unsigned char* salt, size_t salt_len, long iterations,
         const unsigned char* data, size_t n, unsigned char* out, size_t* out_len);

// The key derivations themselves (exposed for the tests that compare them
// with OpenSSL's).
bool pkcs12_kdf(int digest, const unsigned char* pass, size_t pass_len, const unsigned char* salt, size_t salt_len,
                int id, long iterations, unsigned char* out, size_t n);
bool pbkdf2(int digest, const unsigned char* pass, size_t pass_len, const unsigned char* salt, size_t salt_len,
            long iterations, unsigned char* out, size_t n);

}  // namespace p12
}  // namespace koa

#endif
