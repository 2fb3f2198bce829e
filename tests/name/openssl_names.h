// OpenSSL as the peer of the name tests: X509_NAME built and printed.
#ifndef KOAENC_TESTS_NAME_OPENSSL_NAMES_H
#define KOAENC_TESTS_NAME_OPENSSL_NAMES_H

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "support/test_util.h"

namespace koatest {

struct NameFree {
    void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
using Name = std::unique_ptr<X509_NAME, NameFree>;

inline Name parse_name(const Bytes& der) {
    const unsigned char* p = der.data();
    return Name(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
}

inline Bytes name_der(X509_NAME* name) {
    unsigned char* der = nullptr;
    const int n = i2d_X509_NAME(name, &der);
    EXPECT_GT(n, 0);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

// Adds one entry in a new RDN (set 0) or in the RDN before it (set -1).
inline void add_entry(X509_NAME* name, const char* field, int type, const Bytes& value, int set = 0) {
    ASSERT_EQ(1, X509_NAME_add_entry_by_txt(name, field, type, value.data(), static_cast<int>(value.size()), -1, set))
        << field;
}
inline void add_entry(X509_NAME* name, const char* field, int type, const std::string& value, int set = 0) {
    add_entry(name, field, type, bytes_of(value), set);
}

// The name as X509_NAME_print_ex prints it in RFC 2253 form with UTF-8
// output; "<unparsable>" when d2i_X509_NAME refuses the bytes.
inline std::string print_name(const Bytes& der) {
    Name name = parse_name(der);
    if (!name) return "<unparsable>";
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name.get(), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    return bio_text(bio);
}

}  // namespace koatest

#endif
