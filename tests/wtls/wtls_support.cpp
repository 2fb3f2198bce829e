/*
 * Lets tests make one chosen calloc fail, switch the time zone for a scope, and obtain RSA values
 * and encodings from OpenSSL. A FailCalloc object arms a global countdown, the wrapped calloc
 * counts it down and records the hit, and the destructor disarms it. Because that state is global,
 * only one such object can be in use at a time.
 */
#include "wtls_support.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

// The real calloc, reached through the linker's --wrap.
extern "C" void* __real_calloc(size_t n, size_t size);

namespace {

// Allocations still to go before the chosen one fails; -1: none is chosen.
// Only the test's own thread arms it.
long g_calloc_countdown = -1;
bool g_calloc_fired = false;

}  // namespace

extern "C" void* __wrap_calloc(size_t n, size_t size) {
    // With a countdown of 2, two calls pass and the third fails. The decrement then leaves -1, so
    // later calls succeed again.
    if (g_calloc_countdown >= 0 && g_calloc_countdown-- == 0) {
        g_calloc_fired = true;
        return nullptr;
    }
    return __real_calloc(n, size);
}

namespace wtlstest {

TimeZone::TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) {
        had_ = true;
        // Copied because setenv may invalidate the string that getenv returned.
        old_ = old;
    }
    setenv("TZ", tz, 1);
    tzset();
}

TimeZone::~TimeZone() {
    if (had_)
        setenv("TZ", old_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

FailCalloc::FailCalloc(long n) {
    g_calloc_fired = false;
    g_calloc_countdown = n;
}

FailCalloc::~FailCalloc() { g_calloc_countdown = -1; }

bool FailCalloc::fired() const { return g_calloc_fired; }

namespace {

Bytes bn_param(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error("EVP_PKEY_get_bn_param failed");
    // BN_num_bytes gives the shortest length, so the result has no leading zero byte even when the
    // top bit is set.
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

}  // namespace

Bytes rsa_modulus(EVP_PKEY* key) { return bn_param(key, OSSL_PKEY_PARAM_RSA_N); }
Bytes rsa_exponent(EVP_PKEY* key) { return bn_param(key, OSSL_PKEY_PARAM_RSA_E); }

Bytes openssl_rsa_public_key(const Bytes& modulus, const Bytes& exponent) {
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    // The builder keeps only pointers to n and e until this call, so neither may be freed earlier.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    const bool ok = ctx != nullptr && params != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
                    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    if (!ok) throw std::runtime_error("EVP_PKEY_fromdata failed");
    // Takes ownership so that the key is released after its encoding has been taken.
    koatest::Pkey owned(key);
    return koatest::public_key_bits(key);
}


validity_struct validity(const datetime_struct& from, const datetime_struct& to) {
    validity_struct v{};
    v.notBefore = from;
    v.notAfter = to;
    return v;
}

}  // namespace wtlstest
