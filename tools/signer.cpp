#include "signer.h"

#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string.h>

namespace tool {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// i2d output as bytes; the OpenSSL copy is wiped when it held a secret.
Bytes take_der(unsigned char* der, int n, bool secret) {
    if (n <= 0 || der == nullptr) return Bytes();
    Bytes out(der, der + n);
    if (secret) OPENSSL_clear_free(der, static_cast<size_t>(n));
    else OPENSSL_free(der);
    return out;
}

}  // namespace

Pkey rsa_generate(unsigned bits) { return Pkey(EVP_RSA_gen(bits)); }

Bytes rsa_public_bits(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int n = i2d_PublicKey(key, &der);  // RSAPublicKey for an RSA key
    return take_der(der, n, false);
}

Bytes rsa_private_octets(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int n = i2d_PrivateKey(key, &der);  // RSAPrivateKey for an RSA key
    return take_der(der, n, true);
}

Bytes sign_sha1(EVP_PKEY* key, const Bytes& data) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    size_t n = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &n, data.data(), data.size()) != 1)
        return Bytes();
    Bytes sig(n);
    if (EVP_DigestSign(ctx.get(), sig.data(), &n, data.data(), data.size()) != 1) return Bytes();
    sig.resize(n);
    return sig;
}

Bytes sha1(const Bytes& data) {
    Bytes md(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), md.data(), &n, EVP_sha1(), nullptr) != 1) return Bytes();
    md.resize(n);
    return md;
}

std::string openssl_error() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(e, text, sizeof(text));
    return text;
}

}  // namespace tool
