// Certificates, requests, names and extension values made by OpenSSL, the
// peer that judges the bytes the certificate classes write and read.
#ifndef KOAENC_TESTS_CERTIFICATE_CERT_FIXTURES_H
#define KOAENC_TESTS_CERTIFICATE_CERT_FIXTURES_H

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/test_util.h"

namespace koatest {

struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct X509ReqFree {
    void operator()(X509_REQ* p) const { X509_REQ_free(p); }
};
using X509ReqPtr = std::unique_ptr<X509_REQ, X509ReqFree>;

// The DER of a Name built with OpenSSL's X509_NAME API, entries given as
// (short name, UTF-8 value) pairs in order.
Bytes name_der(const std::vector<std::pair<std::string, std::string>>& entries);
// The DER of an extension value, from OpenSSL's configuration syntax
// (X509V3_EXT_conf), e.g. ("basicConstraints", "critical,CA:TRUE").
Bytes ext_value(const std::string& name, const std::string& value);

struct OpenSslExt {
    std::string oid;  // short name or dotted text
    bool critical;
    Bytes value;      // the DER of the value
};

// A certificate built and signed with OpenSSL's X509 API.
struct CertPlan {
    long version = 2;          // 0 v1, 2 v3
    Bytes serial = {0x01};     // big-endian magnitude
    Bytes issuer;              // DER Names
    Bytes subject;
    EVP_PKEY* subject_key = nullptr;
    EVP_PKEY* signer = nullptr;
    const EVP_MD* md = nullptr;  // NULL: SHA-1
    std::string not_before = "20240101000000Z";  // ASN1_TIME_set_string_X509 text
    std::string not_after = "20340101000000Z";
    std::vector<OpenSslExt> extensions;
};
Bytes openssl_cert(const CertPlan& plan);

X509Ptr parse_cert(const Bytes& der);
X509ReqPtr parse_req(const Bytes& der);
// The first element inside the outer SEQUENCE of a signed object (the TBS
// of a certificate, the info of a request), read with ASN1_get_object.
Bytes signed_body(const Bytes& der);
// What X509_print writes for a certificate.
std::string openssl_print(X509* cert);

// A key_struct view of an OpenSSL public key (type 1 or 4 with the
// subjectPublicKey bits), valid while the object lives.
struct KeyView {
    explicit KeyView(EVP_PKEY* key);
    key_struct* get() { return &rec; }
    Bytes bits;
    buffer_struct buffer;
    key_struct rec;
};

// The PEM certificates of the system root store (empty when none).
std::vector<Bytes> system_root_certificates();

}  // namespace koatest

#endif
