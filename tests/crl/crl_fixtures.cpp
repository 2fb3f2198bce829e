/*
 * Builds DER test values through OpenSSL and converts whole CRLs between DER and OpenSSL's
 * objects. The functions that call i2d let it allocate the buffer, copy the result into Bytes and
 * free it, and they throw std::runtime_error when encoding fails, so a test does not go on with
 * empty data. The remaining helpers wrap those of koatest.
 */
#include "crl_fixtures.h"

#include <stdexcept>

namespace crltest {

Name make_name(const std::vector<std::pair<std::string, std::string>>& rdns) {
    Name name(X509_NAME_new());
    for (const auto& rdn : rdns) {
        // The trailing -1, -1, 0 append each pair as an RDN of its own, so the order of the input
        // is the order in the encoded Name.
        if (X509_NAME_add_entry_by_txt(name.get(), rdn.first.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(rdn.second.c_str()), -1, -1, 0) != 1)
            throw std::runtime_error("X509_NAME_add_entry_by_txt failed for " + rdn.first);
    }
    return name;
}

Bytes name_der(const X509_NAME* name) {
    unsigned char* der = nullptr;
    const int n = i2d_X509_NAME(name, &der);
    if (n <= 0) throw std::runtime_error("i2d_X509_NAME failed");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

Bytes name_der(const std::vector<std::pair<std::string, std::string>>& rdns) {
    // The temporary Name lives until the full expression ends, so the raw pointer stays valid
    // throughout the call.
    return name_der(make_name(rdns).get());
}


namespace {

template <class T, int (*I2D)(const T*, unsigned char**)>
Bytes i2d_bytes(const T* value) {
    unsigned char* der = nullptr;
    const int n = I2D(value, &der);
    if (n <= 0) throw std::runtime_error("i2d failed");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

}  // namespace

Bytes reason_der(long code) {
    ASN1_ENUMERATED* e = ASN1_ENUMERATED_new();
    ASN1_ENUMERATED_set(e, code);
    Bytes out = i2d_bytes<ASN1_ENUMERATED, i2d_ASN1_ENUMERATED>(e);
    ASN1_ENUMERATED_free(e);
    return out;
}

Bytes crl_number_der(long number) {
    ASN1_INTEGER* i = ASN1_INTEGER_new();
    ASN1_INTEGER_set(i, number);
    Bytes out = i2d_bytes<ASN1_INTEGER, i2d_ASN1_INTEGER>(i);
    ASN1_INTEGER_free(i);
    return out;
}

Bytes generalized_time_der(const char* text) {
    ASN1_GENERALIZEDTIME* t = ASN1_GENERALIZEDTIME_new();
    if (ASN1_GENERALIZEDTIME_set_string(t, text) != 1) throw std::runtime_error("bad time text");
    Bytes out = i2d_bytes<ASN1_GENERALIZEDTIME, i2d_ASN1_GENERALIZEDTIME>(t);
    ASN1_GENERALIZEDTIME_free(t);
    return out;
}


// The text is wrapped without being checked, so a malformed time can be built too.
Bytes utc(const char* text) { return tlv(0x17, koatest::bytes_of(std::string(text))); }

Bytes encoded_list(C_KOA_TBSCertList& list, long* rc) { return koatest::encoded(list, rc); }

Bytes i2d_tbs(X509_CRL* crl) {
    unsigned char* der = nullptr;
    const int n = i2d_re_X509_CRL_tbs(crl, &der);
    if (n <= 0) throw std::runtime_error("i2d_re_X509_CRL_tbs failed");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

Bytes i2d_crl(X509_CRL* crl) { return i2d_bytes<X509_CRL, i2d_X509_CRL>(crl); }

Crl d2i_crl(const Bytes& der) {
    const unsigned char* p = der.data();
    // Input that OpenSSL cannot parse gives an empty Crl, not an exception, so callers test the
    // result.
    return Crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
}

}  // namespace crltest
