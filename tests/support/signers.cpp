/*
 * Supplies keys, signatures and certificates made by OpenSSL for the algorithm numbers of the
 * library under test. An algorithm number leads to a key kind and a digest; test_key makes or
 * loads the key once and keeps it. sign_init puts the padding, salt and ID settings in one place,
 * so that sign_as over raw data and openssl_signed_cert over a certificate sign alike. PublicKey
 * goes the other way and takes an OpenSSL key apart into the library's key record. Failures to
 * make a key or a signature are thrown.
 */
#include "support/signers.h"

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace koatest {

namespace {

// The caller owns the result, hence release() on the loaded keys. Kinds read from a file are the
// same in every run, while the others are generated and differ each time. A NULL from a failed
// generation is turned into an exception by test_key.
EVP_PKEY* generate(const std::string& kind) {
    if (kind == "rsa2048" || kind == "dsa2048") return load_key(kind).release();
    if (kind == "p256") return load_key("ec256").release();
    if (kind == "p384") return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp384r1");
    if (kind == "p521") return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp521r1");
    if (kind == "sm2") return EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    if (kind == "ed25519") return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (kind == "ed448") return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448");
    if (kind == "x25519") return EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    if (kind == "rsa-pss" || kind == "rsa-pss-sha256") {
        // RSA-PSS keys; the restricted one carries its parameters in the
        // SubjectPublicKeyInfo.
        EVP_PKEY* key = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr);
        bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) == 1;
        // The limits must be set before the key is generated, because they become part of the key.
        // The salt of 32 octets is the length of a SHA-256 digest.
        if (ok && kind == "rsa-pss-sha256")
            ok = EVP_PKEY_CTX_set_rsa_pss_keygen_md(ctx, EVP_sha256()) == 1 &&
                 EVP_PKEY_CTX_set_rsa_pss_keygen_saltlen(ctx, 32) == 1;
        // If any setup step failed, this is skipped and key is still NULL on return.
        if (ok) EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        return key;
    }
    throw std::invalid_argument("no key kind " + kind);
}

const char kSm2Id[] = "1234567812345678";  // the default distinguishing ID (GM/T 0009)

}  // namespace

// The returned pointer is borrowed: the map owns the key until the process ends, so callers must
// not free it.
EVP_PKEY* test_key(const std::string& kind) {
    static std::mutex lock;
    static std::map<std::string, Pkey> keys;
    // Held while the key is made as well, so two threads asking for one kind cannot both generate
    // it.
    std::lock_guard<std::mutex> hold(lock);
    // A new kind gets an empty slot here. If making the key throws, the slot stays empty and the
    // next call tries again.
    Pkey& slot = keys[kind];
    if (!slot) slot.reset(generate(kind));
    if (!slot) throw std::runtime_error("cannot make a key of kind " + kind);
    return slot.get();
}

std::string key_kind_for(long algorithm) {
    switch (algorithm) {
    case KOA_ALG_DSA_SHA1:
    case KOA_ALG_DSA_SHA256: return "dsa2048";
    case KOA_ALG_ECDSA_SHA256: return "p256";
    case KOA_ALG_ECDSA_SHA384: return "p384";
    case KOA_ALG_ECDSA_SHA512: return "p521";
    case KOA_ALG_ED25519: return "ed25519";
    case KOA_ALG_ED448: return "ed448";
    case KOA_ALG_SM2_SM3: return "sm2";
    // Takes in the PSS rows too: a plain RSA key can sign with either padding. A number not listed
    // above also ends here.
    default: return "rsa2048";
    }
}

// NULL has two meanings: EdDSA, which hashes internally and must be given no digest, and a number
// the switch does not list.
const EVP_MD* digest_for(long algorithm) {
    switch (algorithm) {
    case KOA_ALG_MD5_RSA: return EVP_md5();
    case KOA_ALG_SHA1_RSA:
    case KOA_ALG_DSA_SHA1: return EVP_sha1();
    case KOA_ALG_SHA224_RSA: return EVP_sha224();
    case KOA_ALG_SHA256_RSA:
    case KOA_ALG_RSA_PSS_SHA256:
    case KOA_ALG_ECDSA_SHA256:
    case KOA_ALG_DSA_SHA256: return EVP_sha256();
    case KOA_ALG_SHA384_RSA:
    case KOA_ALG_RSA_PSS_SHA384:
    case KOA_ALG_ECDSA_SHA384: return EVP_sha384();
    case KOA_ALG_SHA512_RSA:
    case KOA_ALG_RSA_PSS_SHA512:
    case KOA_ALG_ECDSA_SHA512: return EVP_sha512();
    case KOA_ALG_SM2_SM3: return EVP_sm3();
    default: return nullptr;
    }
}

namespace {

// Readies ctx to sign for the algorithm, as a caller does.
bool sign_init(EVP_MD_CTX* ctx, long algorithm, EVP_PKEY* key) {
    // Set by EVP_DigestSignInit and owned by ctx, so it is not freed here.
    EVP_PKEY_CTX* pctx = nullptr;
    const EVP_MD* md = digest_for(algorithm);
    // A range test, which holds only while no other algorithm is numbered between the PSS rows.
    const bool pss = algorithm >= KOA_ALG_RSA_PSS_SHA256 && algorithm <= KOA_ALG_RSA_PSS_SHA512;
    bool ok = EVP_DigestSignInit(ctx, &pctx, md, nullptr, key) == 1;
    // MGF1 follows the signing digest by default; a key restricted to PSS
    // refuses having it set even to its own digest.
    if (ok && pss)
        ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
             (EVP_PKEY_is_a(key, "RSA-PSS") || EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) == 1);
    // sizeof counts the closing NUL, so 17 - 1 gives the 16 characters of the ID. It has to be set
    // before any data is signed, since SM2 hashes the ID ahead of the message.
    if (ok && algorithm == KOA_ALG_SM2_SM3) ok = EVP_PKEY_CTX_set1_id(pctx, kSm2Id, sizeof(kSm2Id) - 1) == 1;
    return ok;
}

}  // namespace

Bytes openssl_signed_cert(long algorithm, EVP_PKEY* subject) {
    // The signer follows from the algorithm, not from subject, so the certificate's own key need
    // not match its signature.
    EVP_PKEY* signer = test_key(key_kind_for(algorithm));
    X509* x = X509_new();
    // Versions count from zero: 2 means v3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 0x1234);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("koaenc"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    // Offsets in seconds from now, so the certificate is valid for one day and its bytes change
    // from run to run.
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, subject);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    Bytes der;
    // Signing comes after every field is set because the signature covers them all. On failure der
    // stays empty, which lets x be freed before the throw below.
    if (sign_init(ctx.get(), algorithm, signer) && X509_sign_ctx(x, ctx.get()) > 0) der = i2d_bytes(x, i2d_X509);
    X509_free(x);
    if (der.empty()) throw std::runtime_error("OpenSSL did not sign for algorithm " + std::to_string(algorithm));
    return der;
}

Bytes sign_as(long algorithm, EVP_PKEY* key, const Bytes& data) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const bool ok = sign_init(ctx.get(), algorithm, key);
    size_t n = 0;
    Bytes sig;
    // The one-shot call is used because EdDSA has no update and final steps. This first call only
    // asks for the largest size the signature can have.
    if (ok && EVP_DigestSign(ctx.get(), nullptr, &n, data.data(), data.size()) == 1) {
        sig.resize(n);
        // n now holds the real length. DSA and ECDSA signatures are DER with INTEGERs of varying
        // size, so it can be less than the room asked for and the vector is cut to fit.
        if (EVP_DigestSign(ctx.get(), sig.data(), &n, data.data(), data.size()) == 1)
            sig.resize(n);
        else
            sig.clear();
    }
    if (sig.empty()) throw std::runtime_error("signing failed for algorithm " + std::to_string(algorithm));
    return sig;
}

long key_type_of(EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "RSA-PSS")) return KOA_KEY_RSA_PSS_PUBLIC;
    if (EVP_PKEY_is_a(key, "RSA")) return KOA_KEY_RSA_PUBLIC;
    if (EVP_PKEY_is_a(key, "DSA")) return KOA_KEY_DSA_PUBLIC;
    // Both share a type, so only the curve in the parameters tells SM2 from P-256.
    if (EVP_PKEY_is_a(key, "EC") || EVP_PKEY_is_a(key, "SM2")) return KOA_KEY_EC_PUBLIC;
    if (EVP_PKEY_is_a(key, "ED25519")) return KOA_KEY_ED25519_PUBLIC;
    if (EVP_PKEY_is_a(key, "ED448")) return KOA_KEY_ED448_PUBLIC;
    return KOA_KEY_UNKNOWN;
}

// rec points into this object's own buffers, which is why the type cannot be copied. It must
// outlive any use of get().
PublicKey::PublicKey(EVP_PKEY* key) : bits(public_key_bits(key)), bits_buffer{}, params_buffer{}, rec{} {
    rec.type = key_type_of(key);
    const Bytes spki = spki_der(key);
    // d2i moves the pointer it is given, so p is a separate variable and spki keeps its start.
    const unsigned char* p = spki.data();
    X509_PUBKEY* pub = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    X509_ALGOR* alg = nullptr;
    // alg belongs to pub, as do the values read from it below, so pub is freed only after params
    // has been encoded.
    X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, pub);
    const ASN1_OBJECT* oid = nullptr;
    int ptype = V_ASN1_UNDEF;
    const void* pval = nullptr;
    X509_ALGOR_get0(&oid, &ptype, &pval, alg);
    if (rec.type == KOA_KEY_UNKNOWN) {
        // The whole AlgorithmIdentifier names an algorithm the table lacks.
        params = i2d_bytes(alg, i2d_X509_ALGOR);
    } else if (ptype != V_ASN1_UNDEF && rec.type != KOA_KEY_RSA_PUBLIC) {
        // Wrapping the value in an ASN1_TYPE writes it with its own tag, such as the curve OID of
        // an EC key. set1 copies the value, so freeing t leaves pub intact.
        ASN1_TYPE* t = ASN1_TYPE_new();
        ASN1_TYPE_set1(t, ptype, pval);
        params = i2d_bytes(t, i2d_ASN1_TYPE);
        ASN1_TYPE_free(t);
    }
    X509_PUBKEY_free(pub);
    // Filled last, because assigning params would invalidate a pointer taken earlier.
    bits_buffer = {static_cast<long>(bits.size()), bits.data()};
    params_buffer = {static_cast<long>(params.size()), params.data()};
    rec.key.buffer = &bits_buffer;
    // Keys without parameters, such as Ed25519, get a null pointer rather than an empty buffer.
    rec.params = params.empty() ? nullptr : &params_buffer;
}

// der is only base64-encoded, not parsed, so malformed input can be wrapped as well.
std::string pem(const Bytes& der, const std::string& label) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio(bio, label.c_str(), "", der.data(), static_cast<long>(der.size()));
    return bio_text(bio);
}

}  // namespace koatest
