#include "signer.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>

namespace tool {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct P8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct SigFree {
    void operator()(X509_SIG* p) const { X509_SIG_free(p); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// i2d output as bytes; the OpenSSL copy is wiped when it held a secret.
Bytes take_der(unsigned char* der, int n, bool secret) {
    if (n <= 0 || der == nullptr) return Bytes();
    Bytes out(der, der + n);
    if (secret) OPENSSL_clear_free(der, static_cast<size_t>(n));
    else OPENSSL_free(der);
    return out;
}

// The key kinds beside rsa:BITS: what --key names, and how OpenSSL makes it.
struct KeyKind {
    const char* name;
    const char* type;   // OpenSSL key type
    const char* curve;  // EC
};
const KeyKind kKinds[] = {
    {"ec:P-256", "EC", "P-256"}, {"ec:P-384", "EC", "P-384"}, {"ec:P-521", "EC", "P-521"},
    {"ed25519", "ED25519", nullptr}, {"ed448", "ED448", nullptr}, {"sm2", "SM2", nullptr},
};

// The signature schemes: the key family and digest that make each of the
// library's algorithm numbers. The first row of a family is its default,
// except where default_for names a curve's own.
struct SchemeRow {
    const char* family;  // OpenSSL key type
    const char* digest;  // --digest name, "" for EdDSA
    const char* md;      // OpenSSL digest name
    long algorithm;
};
const SchemeRow kSchemes[] = {
    {"RSA", "sha256", "SHA256", KOA_ALG_SHA256_RSA},   {"RSA", "sha384", "SHA384", KOA_ALG_SHA384_RSA},
    {"RSA", "sha512", "SHA512", KOA_ALG_SHA512_RSA},   {"EC", "sha256", "SHA256", KOA_ALG_ECDSA_SHA256},
    {"EC", "sha384", "SHA384", KOA_ALG_ECDSA_SHA384},  {"EC", "sha512", "SHA512", KOA_ALG_ECDSA_SHA512},
    {"ED25519", "", "", KOA_ALG_ED25519},              {"ED448", "", "", KOA_ALG_ED448},
    {"SM2", "sm3", "SM3", KOA_ALG_SM2_SM3},
    // Only for peers that know nothing newer, and for the WTLS format.
    {"RSA", "sha1", "SHA1", KOA_ALG_SHA1_RSA},
};

const char* family_of(EVP_PKEY* key) {
    // SM2 first: an SM2 key is also an EC key to OpenSSL.
    for (const char* f : {"SM2", "RSA", "EC", "ED25519", "ED448"})
        if (EVP_PKEY_is_a(key, f)) return f;
    return nullptr;
}

// The NIST name of the curve ("P-256"), or OpenSSL's for another.
std::string curve_of(EVP_PKEY* key) {
    char name[64] = {0};
    size_t n = 0;
    if (EVP_PKEY_get_utf8_string_param(key, "group", name, sizeof(name), &n) != 1) return std::string();
    const char* nist = EC_curve_nid2nist(OBJ_sn2nid(name));
    return nist != nullptr ? nist : name;
}

// The default digest of a key: its curve's size for the NIST curves.
std::string default_digest(EVP_PKEY* key, const char* family) {
    if (std::strcmp(family, "EC") == 0) {
        const std::string curve = curve_of(key);
        if (curve == "P-384") return "sha384";
        if (curve == "P-521") return "sha512";
    }
    for (const SchemeRow& r : kSchemes)
        if (std::strcmp(r.family, family) == 0) return r.digest;
    return std::string();
}

}  // namespace

const char kKeyKinds[] = "rsa:2048|rsa:3072|rsa:4096|ec:P-256|ec:P-384|ec:P-521|ed25519|ed448|sm2";
const char kDigests[] = "sha256|sha384|sha512|sm3";
const char kDefaultKey[] = "rsa:2048";

Pkey generate_key(const std::string& kind) {
    unsigned bits = 0;
    char tail = 0;
    if (std::sscanf(kind.c_str(), "rsa:%u%c", &bits, &tail) == 1 && bits >= 1024 && bits <= 16384) {
        Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
        if (!key) fail("cannot make a " + kind + " key: " + openssl_error());
        return key;
    }
    for (const KeyKind& k : kKinds) {
        if (kind != k.name) continue;
        Pkey key(k.curve != nullptr ? EVP_PKEY_Q_keygen(nullptr, nullptr, k.type, k.curve)
                                    : EVP_PKEY_Q_keygen(nullptr, nullptr, k.type));
        if (!key) fail("cannot make a " + kind + " key: " + openssl_error());
        return key;
    }
    fail("unknown key kind " + kind + " (one of " + kKeyKinds + ")");
}

Scheme scheme_for(EVP_PKEY* key, const std::string& digest) {
    const char* family = family_of(key);
    if (family == nullptr) fail("a key of a kind the tool does not sign with");
    const std::string want = digest.empty() ? default_digest(key, family) : digest;
    for (const SchemeRow& r : kSchemes) {
        if (std::strcmp(r.family, family) != 0 || want != r.digest) continue;
        Scheme s;
        s.algorithm = r.algorithm;
        s.digest = r.md;
        return s;
    }
    if (std::strcmp(family, "ED25519") == 0 || std::strcmp(family, "ED448") == 0)
        fail("--digest does not apply to " + key_description(key) + " keys, which hash on their own");
    fail("a " + key_description(key) + " key does not sign with --digest " + digest);
}

std::string digest_name(const Scheme& scheme) {
    for (const SchemeRow& r : kSchemes)
        if (r.algorithm == scheme.algorithm) return r.digest;
    return std::string();
}

std::string key_description(EVP_PKEY* key) {
    const char* family = family_of(key);
    if (family == nullptr) return "unknown";
    if (std::strcmp(family, "RSA") == 0) return "RSA " + std::to_string(EVP_PKEY_get_bits(key));
    if (std::strcmp(family, "EC") == 0) return "EC " + curve_of(key);
    if (std::strcmp(family, "ED25519") == 0) return "Ed25519";
    if (std::strcmp(family, "ED448") == 0) return "Ed448";
    return family;
}

// SM2 signs with OpenSSL's default distinguishing ID, the one `openssl
// verify` and `openssl req -verify` check with.
Bytes sign(EVP_PKEY* key, const Scheme& scheme, const Bytes& data) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    const char* md = scheme.digest.empty() ? nullptr : scheme.digest.c_str();
    size_t n = 0;
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, md, nullptr, nullptr, key, nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &n, data.data(), data.size()) != 1)
        fail("cannot sign: " + openssl_error());
    Bytes sig(n);
    if (EVP_DigestSign(ctx.get(), sig.data(), &n, data.data(), data.size()) != 1) fail("cannot sign: " + openssl_error());
    sig.resize(n);
    return sig;
}

Bytes spki_of(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key, &der);
    Bytes out = take_der(der, n, false);
    if (out.empty()) fail("cannot write the public key: " + openssl_error());
    return out;
}

Bytes key_id_of_spki(const Bytes& spki) {
    Peek outer(spki);
    Tlv seq, alg, bits;
    if (!outer.next(&seq) || seq.identifier != 0x30) return Bytes();
    Peek inner(seq);
    if (!inner.next(&alg) || !inner.next(&bits) || bits.identifier != 0x03 || bits.length < 1) return Bytes();
    Bytes md(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (EVP_Digest(bits.content + 1, bits.length - 1, md.data(), &n, EVP_sha1(), nullptr) != 1) return Bytes();
    md.resize(n);
    return md;
}

bool is_rsa(EVP_PKEY* key) { return EVP_PKEY_is_a(key, "RSA") == 1; }

Bytes private_key_bytes(EVP_PKEY* key, long* type) {
    static const struct {
        const char* family;
        long type;
    } kTypes[] = {{"RSA", KOA_KEY_RSA_PRIVATE},         {"EC", KOA_KEY_EC_PRIVATE},
                  {"SM2", KOA_KEY_EC_PRIVATE},          {"ED25519", KOA_KEY_ED25519_PRIVATE},
                  {"ED448", KOA_KEY_ED448_PRIVATE}};
    const char* family = family_of(key);
    *type = 0;
    for (const auto& t : kTypes)
        if (family != nullptr && std::strcmp(t.family, family) == 0) *type = t.type;
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(EVP_PKEY2PKCS8(key));
    unsigned char* der = nullptr;
    const int n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der) : 0;
    struct Wiped {
        Bytes b;
        ~Wiped() {
            if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
        }
    } info{take_der(der, n, true)};
    // A returned copy is the caller's to wipe; this one goes here.
    if (*type == 0 || info.b.empty()) fail("cannot read the private key: " + openssl_error());
    if (*type != KOA_KEY_RSA_PRIVATE) return info.b;  // the whole PrivateKeyInfo
    // PrivateKeyInfo ::= SEQUENCE { version, privateKeyAlgorithm, privateKey OCTET STRING, ... }
    Peek outer(info.b);
    Tlv seq, version, alg, octets;
    if (!outer.next(&seq)) fail("cannot read the private key");
    Peek fields(seq);
    if (!fields.next(&version) || !fields.next(&alg) || !fields.next(&octets) || octets.identifier != 0x04)
        fail("cannot read the private key");
    return Bytes(octets.content, octets.content + octets.length);
}

const int kKeyFileIterations = 100000;

Bytes encrypted_key_pem(EVP_PKEY* key, Secret& password) {
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(EVP_PKEY2PKCS8(key));
    if (!p8) fail("cannot write the private key: " + openssl_error());
    std::unique_ptr<X509_SIG, SigFree> sealed(
        PKCS8_encrypt_ex(-1, EVP_aes_256_cbc(), password.c_str(), static_cast<int>(password.text().size()), nullptr,
                         0, kKeyFileIterations, p8.get(), nullptr, nullptr));
    Bio bio(BIO_new(BIO_s_mem()));
    if (!sealed || !bio || PEM_write_bio_PKCS8(bio.get(), sealed.get()) != 1)
        fail("cannot encrypt the private key: " + openssl_error());
    char* text = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &text);
    return Bytes(text, text + n);
}

Pkey read_key_file(const std::string& path, Secret& password) {
    Bytes pem;
    std::string error;
    if (!read_file(path, 1u << 20, &pem, &error)) fail(path + ": " + error);
    static const char kHead[] = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
    if (pem.size() < sizeof(kHead) - 1 || std::memcmp(pem.data(), kHead, sizeof(kHead) - 1) != 0)
        fail(path + ": not an encrypted PKCS#8 key file");
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<X509_SIG, SigFree> sealed(bio ? PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!sealed) fail(path + ": not an encrypted PKCS#8 key file");
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(
        PKCS8_decrypt(sealed.get(), password.c_str(), static_cast<int>(password.text().size())));
    if (!p8) {
        ERR_clear_error();
        fail(path + ": wrong password, or a damaged key file");
    }
    Pkey key(EVP_PKCS82PKEY(p8.get()));
    if (!key) fail(path + ": " + openssl_error());
    return key;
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
