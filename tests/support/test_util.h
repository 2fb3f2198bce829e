// Helpers shared by the tests: byte vectors and hex, the Encode protocol,
// and OpenSSL as the caller's signer and as the peer that judges our DER.
#ifndef KOAENC_TESTS_SUPPORT_TEST_UTIL_H
#define KOAENC_TESTS_SUPPORT_TEST_UTIL_H

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "koaenc.h"
#include "support/der_builder.h"

namespace koatest {

// What a memory BIO holds, as text; the BIO is freed.
inline std::string bio_text(BIO* bio) {
    char* text = nullptr;
    const long n = BIO_get_mem_data(bio, &text);
    std::string out(text != nullptr && n > 0 ? text : "", n > 0 ? static_cast<size_t>(n) : 0);
    BIO_free(bio);
    return out;
}

using Bytes = std::vector<unsigned char>;

// "30 0D 06 09" (spaces, colons and line breaks ignored) to bytes.
Bytes hex(const std::string& text);
std::string to_hex(const unsigned char* p, size_t n);
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }
Bytes bytes_of(const buffer_struct* b);
inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes concat(std::initializer_list<Bytes> parts);

// A buffer_struct view over a vector, for passing to setters (which copy).
struct View {
    explicit View(const Bytes& b) : rec{static_cast<long>(b.size()), const_cast<unsigned char*>(b.data())} {}
    explicit View(const std::string& s)
        : rec{static_cast<long>(s.size()), reinterpret_cast<unsigned char*>(const_cast<char*>(s.data()))} {}
    buffer_struct* get() { return &rec; }
    operator buffer_struct*() { return &rec; }
    buffer_struct rec;
};

// Runs the Encode protocol: a length query, then the write into a buffer of
// that length. Fails the test when the two disagree. A negative or zero
// result is returned in *rc with an empty vector.
template <class T>
Bytes encoded(T& obj, long* rc = nullptr) {
    const long n = obj.Encode(nullptr);
    if (rc != nullptr) *rc = n;
    if (n <= 0) return Bytes();
    Bytes out(static_cast<size_t>(n) + 16, 0xEE);
    const long m = obj.Encode(out.data());
    EXPECT_EQ(n, m) << "Encode(NULL) and Encode(out) disagree";
    for (size_t i = static_cast<size_t>(n); i < out.size(); ++i)
        EXPECT_EQ(0xEE, out[i]) << "Encode wrote past the length it reported";
    out.resize(static_cast<size_t>(n));
    return out;
}

template <class T>
long decode(T& obj, const Bytes& der) {
    return obj.Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data()));
}
// The one class that takes the data first.
inline long decode(C_KOA_TemplateName& obj, const Bytes& der) {
    return obj.Decode(const_cast<unsigned char*>(der.data()), static_cast<long>(der.size()));
}

// ---- OpenSSL as the caller's signer and as the peer ----------------------

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Keys made once with the openssl command (tests/data).
Pkey load_key(const std::string& name);  // "rsa1024", "rsa2048", "dsa2048", "ec256"

// The subjectPublicKey bits (an RSAPublicKey for RSA) and the algorithm of
// the key, as a key_struct holds them.
Bytes public_key_bits(EVP_PKEY* key);
// The full SubjectPublicKeyInfo DER.
Bytes spki_der(EVP_PKEY* key);
// The PKCS#8 privateKey octets (RSAPrivateKey / DSA private INTEGER).
Bytes private_key_octets(EVP_PKEY* key);
// Signs data with the key's digest-with-SHA-1 algorithm (RSA PKCS#1 v1.5 or
// DSA), as a caller signs a to-be-signed part.
Bytes sign_sha1(EVP_PKEY* key, const Bytes& data);
bool verify_sha1(EVP_PKEY* key, const Bytes& data, const Bytes& signature);
// A PKCS#10 request of these CertificationRequestInfo bytes, signed by
// signer with sha1WithRSA (C_KOA_CertReq, algorithm 6).
Bytes sign_request(const Bytes& info, EVP_PKEY* signer);

// The DER that an OpenSSL i2d function writes for the object (empty when
// the object is NULL or the function fails).
template <class T, class I2d>
Bytes i2d_bytes(T* object, I2d i2d) {
    unsigned char* out = nullptr;
    const int n = object != nullptr ? i2d(object, &out) : 0;
    Bytes der(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return der;
}

// Runs a shell command and returns its standard output; *status gets its exit
// status.
std::string run(const std::string& command, int* status = nullptr);
// A fresh temporary directory, removed by the destructor.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
    std::string file(const std::string& name) const { return path + "/" + name; }
};
void write_file(const std::string& path, const Bytes& data);
Bytes read_file(const std::string& path);

}  // namespace koatest

#endif
