/*
 * Builds signed certificates and CRLs in memory with OpenSSL, and writes them and private keys as
 * PEM files. The builders collect the result of their steps in one flag, so the objects are freed
 * before a failure is thrown, and they return DER. The certificate and CRL writers take that DER,
 * parse it again and let OpenSSL print it, while the key writer starts from the key object.
 * Failures reach the caller as std::runtime_error, so a test never goes on with an empty result.
 */
#include "fixtures.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace koatest {

Bytes make_certificate(EVP_PKEY* key, const Bytes& serial, const std::string& cn, EVP_PKEY* signer) {
    X509* x = X509_new();
    BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(bn, nullptr);
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                               -1, 0);
    // Version numbers are stored one lower, so 2 means v3. The signature comes last because it
    // covers the fields set before it. The setters copy the name and the serial number, which is
    // why both are freed below.
    bool ok = X509_set_version(x, 2) && X509_set_serialNumber(x, sn) && X509_set_issuer_name(x, name) &&
              X509_set_subject_name(x, name) && X509_gmtime_adj(X509_getm_notBefore(x), 0) &&
              X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365) && X509_set_pubkey(x, key) &&
              X509_sign(x, signer != nullptr ? signer : key, EVP_sha256()) > 0;
    Bytes der;
    // With a null pointer i2d_X509 allocates the buffer itself, and OPENSSL_free has to release
    // it.
    unsigned char* out = nullptr;
    const int n = ok ? i2d_X509(x, &out) : 0;
    if (n > 0) der.assign(out, out + n);
    OPENSSL_free(out);
    X509_NAME_free(name);
    ASN1_INTEGER_free(sn);
    BN_free(bn);
    X509_free(x);
    if (der.empty()) throw std::runtime_error("cannot make a certificate");
    return der;
}

Bytes make_crl(EVP_PKEY* key, const std::string& issuer_cn, const Bytes& revoked) {
    X509_CRL* crl = X509_CRL_new();
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(issuer_cn.c_str()),
                               -1, -1, 0);
    ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
    ASN1_TIME* next = X509_gmtime_adj(nullptr, 86400L * 7);
    bool ok = X509_CRL_set_version(crl, 1) && X509_CRL_set_issuer_name(crl, name) &&
              X509_CRL_set1_lastUpdate(crl, now) && X509_CRL_set1_nextUpdate(crl, next);
    for (unsigned char serial : revoked) {
        X509_REVOKED* r = X509_REVOKED_new();
        ASN1_INTEGER* sn = ASN1_INTEGER_new();
        // X509_CRL_add0_revoked hands the entry r over to the CRL, which frees it later. The
        // serial number is copied into r and so is freed here in each round.
        ok = ok && ASN1_INTEGER_set(sn, serial) && X509_REVOKED_set_serialNumber(r, sn) &&
             X509_REVOKED_set_revocationDate(r, now) && X509_CRL_add0_revoked(crl, r);
        ASN1_INTEGER_free(sn);
    }
    // Sorting has to come before signing, since the signature covers the entries in their final
    // order.
    ok = ok && X509_CRL_sort(crl) && X509_CRL_sign(crl, key, EVP_sha256()) > 0;
    const Bytes der = ok ? i2d_bytes(crl, i2d_X509_CRL) : Bytes();
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    X509_NAME_free(name);
    X509_CRL_free(crl);
    if (der.empty()) throw std::runtime_error("cannot make a CRL");
    return der;
}

void write_crl_pem(const std::string& path, const Bytes& der) {
    // d2i_X509_CRL moves the pointer it is given, so it gets a copy of the start address.
    const unsigned char* p = der.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
    FILE* f = std::fopen(path.c_str(), "w");
    const bool ok = crl != nullptr && f != nullptr && PEM_write_X509_CRL(f, crl) == 1;
    if (f != nullptr) std::fclose(f);
    X509_CRL_free(crl);
    if (!ok) throw std::runtime_error("cannot write " + path);
}

void write_certificate_pem(const std::string& path, const Bytes& der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    FILE* f = std::fopen(path.c_str(), "w");
    const bool ok = x != nullptr && f != nullptr && PEM_write_X509(f, x) == 1;
    if (f != nullptr) std::fclose(f);
    X509_free(x);
    if (!ok) throw std::runtime_error("cannot write " + path);
}

void write_key_pem(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    // No cipher is passed, so the key is written unencrypted and the openssl command can read it
    // without asking for a password.
    const bool ok = f != nullptr && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (f != nullptr) std::fclose(f);
    if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace koatest
