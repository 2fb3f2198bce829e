// Helpers of the WTLS tests: time zones, chosen allocation failures, and the
// pieces of a certificate made with OpenSSL.
#ifndef KOAENC_TESTS_WTLS_WTLS_SUPPORT_H
#define KOAENC_TESTS_WTLS_WTLS_SUPPORT_H

#include <string>

#include "support/test_util.h"

namespace wtlstest {

using koatest::Bytes;

// Sets TZ (setenv + tzset) for its lifetime and restores the old value.
class TimeZone {
public:
    explicit TimeZone(const char* tz);
    ~TimeZone();
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

// Makes the n-th calloc (counted from 0) made while it lives return NULL.
// The test program is linked with --wrap=calloc, so every calloc of the
// library's objects passes through it.
class FailCalloc {
public:
    explicit FailCalloc(long n);
    ~FailCalloc();
    FailCalloc(const FailCalloc&) = delete;
    FailCalloc& operator=(const FailCalloc&) = delete;
    // Whether the chosen allocation was reached.
    bool fired() const;
};

// The modulus and public exponent of an RSA key, as OpenSSL gives them.
Bytes rsa_modulus(EVP_PKEY* key);
Bytes rsa_exponent(EVP_PKEY* key);
// The DER RSAPublicKey that OpenSSL writes for a public key of this modulus
// and exponent (big-endian bytes).
Bytes openssl_rsa_public_key(const Bytes& modulus, const Bytes& exponent);

using koatest::date;
validity_struct validity(const datetime_struct& from, const datetime_struct& to);

}  // namespace wtlstest

#endif
