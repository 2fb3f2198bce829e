// Fixtures shared by the revocation-list tests: names, dates and extension
// values made with OpenSSL, a tiny TLV builder for hostile inputs, and the
// OpenSSL objects' owners.
#ifndef KOAENC_TESTS_CRL_CRL_FIXTURES_H
#define KOAENC_TESTS_CRL_CRL_FIXTURES_H

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace crltest {

using koatest::Bytes;

template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using Crl = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;

// A Name made with OpenSSL's X509_NAME API, e.g. {{"C","CN"},{"O","Org"}}.
Name make_name(const std::vector<std::pair<std::string, std::string>>& rdns);
Bytes name_der(const X509_NAME* name);
Bytes name_der(const std::vector<std::pair<std::string, std::string>>& rdns);

using koatest::date;

// Extension values as OpenSSL writes them.
Bytes reason_der(long code);                 // ENUMERATED
Bytes crl_number_der(long number);           // INTEGER
Bytes generalized_time_der(const char* text);  // e.g. "20040102030405Z"

// A certextension_struct over a vector (the setters copy).
struct Ext {
    Ext(long type, long critical, const Bytes& value) : bytes(value), view(bytes), rec{type, critical, view.get()} {}
    Ext(const Ext&) = delete;
    Bytes bytes;
    koatest::View view;
    certextension_struct rec;
    certextension_struct* get() { return &rec; }
};

using koatest::seq;
using koatest::tlv;
Bytes utc(const char* text);

Bytes encoded_list(C_KOA_TBSCertList& list, long* rc = nullptr);

Bytes i2d_tbs(X509_CRL* crl);  // i2d_re_X509_CRL_tbs
Bytes i2d_crl(X509_CRL* crl);
Crl d2i_crl(const Bytes& der);

}  // namespace crltest

#endif
