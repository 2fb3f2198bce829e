// OpenSSL as the peer of the extension value tests: values it makes from
// its configuration strings, and values it reads back through its own
// extension methods.
#ifndef KOAENC_TESTS_EXTENSION_PEER_H
#define KOAENC_TESTS_EXTENSION_PEER_H

#include <openssl/asn1.h>
#include <openssl/conf.h>
#include <openssl/x509v3.h>

#include <string>

#include "support/test_util.h"

namespace koatest {

// The extnValue octets that OpenSSL writes for a configuration string such
// as "critical,CA:TRUE,pathlen:3". conf, when given, is the text of a
// configuration file whose sections the value may name ("@section").
inline Bytes openssl_value(int nid, const std::string& value, const std::string& conf = "") {
    // Some methods (certificatePolicies) want a database even when the
    // value names no section.
    CONF* cnf = NCONF_new(nullptr);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
    X509V3_set_nconf(&ctx, cnf);
    if (!conf.empty()) {
        BIO* bio = BIO_new_mem_buf(conf.data(), static_cast<int>(conf.size()));
        long line = 0;
        EXPECT_EQ(1, NCONF_load_bio(cnf, bio, &line)) << "configuration line " << line;
        BIO_free(bio);
    }
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(cnf, &ctx, nid, value.c_str());
    NCONF_free(cnf);
    EXPECT_NE(nullptr, ext) << value;
    if (ext == nullptr) return Bytes();
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
    Bytes out(ASN1_STRING_get0_data(data), ASN1_STRING_get0_data(data) + ASN1_STRING_length(data));
    X509_EXTENSION_free(ext);
    return out;
}

// The value read by OpenSSL's method for the extension, as a caller of
// X509V3_EXT_d2i gets it from an X509_EXTENSION; NULL when it refuses the
// octets. Release with the type's _free.
template <class T>
T* openssl_reads(int nid, const Bytes& value) {
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(data, value.data(), static_cast<int>(value.size()));
    X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, nid, 0, data);
    ASN1_OCTET_STRING_free(data);
    void* parsed = ext ? X509V3_EXT_d2i(ext) : nullptr;
    X509_EXTENSION_free(ext);
    return static_cast<T*>(parsed);
}


inline Bytes asn1_bytes(const ASN1_STRING* s) {
    return Bytes(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
}

inline std::string asn1_text(const ASN1_STRING* s) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       static_cast<size_t>(ASN1_STRING_length(s)));
}

// The dotted text of an OpenSSL object, for comparing identifiers.
inline std::string dotted(const ASN1_OBJECT* o) {
    char text[128];
    OBJ_obj2txt(text, sizeof(text), o, 1);
    return text;
}

// The OBJECT IDENTIFIER element OpenSSL writes for dotted text (any length).
inline Bytes oid_element(const char* dotted) {
    ASN1_OBJECT* o = OBJ_txt2obj(dotted, 1);
    EXPECT_NE(nullptr, o) << dotted;
    if (o == nullptr) return Bytes();
    unsigned char* der = nullptr;
    const int n = i2d_ASN1_OBJECT(o, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    ASN1_OBJECT_free(o);
    return out;
}

// The dotted text of a long[12] identifier array.
inline std::string dotted(const long* arcs) {
    std::string s;
    for (int i = 0; i < 12 && arcs[i] >= 0; ++i) s += (i ? "." : "") + std::to_string(arcs[i]);
    return s;
}

}  // namespace koatest

#endif
