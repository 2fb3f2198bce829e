/*
 * Uses OpenSSL to make certificates, names and extension values, and to take apart the DER that
 * tests hand over. Callers build the Names and extension values first, put them as DER into a
 * CertPlan, and openssl_cert turns the plan into a signed certificate. A failed encoding or
 * signature throws std::runtime_error, whereas the parsing helpers return a null pointer or empty
 * bytes, so a test can expect bad input to be refused. parse_cert and parse_req also clear
 * OpenSSL's error queue, which keeps an expected failure from showing up in a later check.
 */
#include "certificate/cert_fixtures.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <glob.h>

#include <cstdio>
#include <stdexcept>

namespace koatest {

namespace {

template <class T>
Bytes der_of(T* obj, int (*i2d)(const T*, unsigned char**)) {
    unsigned char* der = nullptr;
    const int n = i2d(obj, &der);
    if (n <= 0) throw std::runtime_error("i2d failed");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

X509_NAME* name_from(const Bytes& der) {
    const unsigned char* p = der.data();
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    if (name == nullptr) throw std::runtime_error("not a Name");
    return name;
}

}  // namespace

Bytes name_der(const std::vector<std::pair<std::string, std::string>>& entries) {
    X509_NAME* name = X509_NAME_new();
    for (const auto& e : entries) {
        const auto* value = reinterpret_cast<const unsigned char*>(e.second.c_str());
        if (X509_NAME_add_entry_by_txt(name, e.first.c_str(), MBSTRING_UTF8, value, -1, -1, 0) != 1)
            throw std::runtime_error("bad name entry " + e.first);
    }
    Bytes out = der_of(name, i2d_X509_NAME);
    X509_NAME_free(name);
    return out;
}

Bytes ext_value(const std::string& name, const std::string& value) {
    X509V3_CTX ctx;
    // No issuer or subject certificate is set in the context, so values derived from one, such as
    // subjectKeyIdentifier "hash", cannot be made and end in the exception below.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf(nullptr, &ctx, name.c_str(), value.c_str());
    if (ext == nullptr) throw std::runtime_error("bad extension " + name + " = " + value);
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
    Bytes out(ASN1_STRING_get0_data(data), ASN1_STRING_get0_data(data) + ASN1_STRING_length(data));
    X509_EXTENSION_free(ext);
    return out;
}

Bytes openssl_cert(const CertPlan& plan) {
    X509* x = X509_new();
    if (plan.version != 0) X509_set_version(x, plan.version);
    // The serial bytes are an unsigned magnitude: 80 hex becomes the positive INTEGER 02 02 00 80,
    // and leading zeros are dropped.
    BIGNUM* bn = BN_bin2bn(plan.serial.data(), static_cast<int>(plan.serial.size()), nullptr);
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
    X509_set_serialNumber(x, serial);
    ASN1_INTEGER_free(serial);
    BN_free(bn);
    X509_NAME* issuer = name_from(plan.issuer);
    X509_NAME* subject = name_from(plan.subject);
    X509_set_issuer_name(x, issuer);
    X509_set_subject_name(x, subject);
    X509_NAME_free(issuer);
    X509_NAME_free(subject);
    ASN1_TIME* t = ASN1_TIME_new();
    ASN1_TIME_set_string_X509(t, plan.not_before.c_str());
    X509_set1_notBefore(x, t);
    // X509_set1_notBefore has copied the time, so t can be reused for the end date and freed
    // afterwards.
    ASN1_TIME_set_string_X509(t, plan.not_after.c_str());
    X509_set1_notAfter(x, t);
    ASN1_TIME_free(t);
    X509_set_pubkey(x, plan.subject_key);
    for (const OpenSslExt& e : plan.extensions) {
        ASN1_OBJECT* obj = OBJ_txt2obj(e.oid.c_str(), 0);
        ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(data, e.value.data(), static_cast<int>(e.value.size()));
        X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, e.critical ? 1 : 0, data);
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
        ASN1_OCTET_STRING_free(data);
        ASN1_OBJECT_free(obj);
    }
    if (X509_sign(x, plan.signer, plan.md ? plan.md : EVP_sha1()) <= 0) throw std::runtime_error("X509_sign failed");
    Bytes out = der_of(x, i2d_X509);
    X509_free(x);
    return out;
}

X509Ptr parse_cert(const Bytes& der) {
    const unsigned char* p = der.data();
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    return x;
}

X509ReqPtr parse_req(const Bytes& der) {
    const unsigned char* p = der.data();
    X509ReqPtr r(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    return r;
}

Bytes signed_body(const Bytes& der) {
    const unsigned char* p = der.data();
    long len = 0;
    int tag = 0;
    int cls = 0;
    if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size())) & 0x80) return Bytes();
    const unsigned char* body = p;
    // body keeps the start of the inner element while p moves past its header, so the result has
    // tag and length too. The limit passed is what remains after the outer header.
    if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(der.size() - (body - der.data()))) & 0x80)
        return Bytes();
    return Bytes(body, p + len);
}

std::string openssl_print(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    X509_print(bio, cert);
    return bio_text(bio);
}

// rec points to buffer and buffer to the storage of bits, all within this object, so a copy would
// still refer to the original. Any key that is not DSA is given the RSA type.
KeyView::KeyView(EVP_PKEY* key) : bits(public_key_bits(key)), buffer{}, rec{} {
    buffer.length = static_cast<long>(bits.size());
    buffer.data = bits.data();
    rec.type = EVP_PKEY_get_base_id(key) == EVP_PKEY_DSA ? KOA_KEY_DSA_PUBLIC : KOA_KEY_RSA_PUBLIC;
    rec.key.buffer = &buffer;
}

// Only the first certificate of a file is read, and files that cannot be opened or parsed are
// skipped. The failed PEM reads leave entries in OpenSSL's error queue, hence the clearing at the
// end.
std::vector<Bytes> system_root_certificates() {
    std::vector<Bytes> out;
    glob_t g;
    if (glob("/etc/ssl/certs/*.pem", 0, nullptr, &g) != 0) return out;
    for (size_t i = 0; i < g.gl_pathc; ++i) {
        FILE* f = std::fopen(g.gl_pathv[i], "r");
        if (f == nullptr) continue;
        X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        if (x == nullptr) continue;
        out.push_back(der_of(x, i2d_X509));
        X509_free(x);
    }
    globfree(&g);
    ERR_clear_error();
    return out;
}

}  // namespace koatest
