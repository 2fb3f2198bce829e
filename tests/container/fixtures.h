// Certificates, keys and files for the container tests, made with OpenSSL.
#ifndef KOAENC_TESTS_CONTAINER_FIXTURES_H
#define KOAENC_TESTS_CONTAINER_FIXTURES_H

#include <string>

#include "support/test_util.h"

namespace koatest {

// A v3 certificate for the key, with this serial number (big-endian
// magnitude) and common name, issued under the same name and signed with
// SHA-256 by `signer` (NULL: the key itself, self-signed).
Bytes make_certificate(EVP_PKEY* key, const Bytes& serial, const std::string& cn, EVP_PKEY* signer = nullptr);

// A CRL (v2, SHA-256) issued under this name, revoking the given serial
// numbers (one byte each).
Bytes make_crl(EVP_PKEY* key, const std::string& issuer_cn, const Bytes& revoked);

// PEM files for the openssl command.
void write_crl_pem(const std::string& path, const Bytes& der);
void write_certificate_pem(const std::string& path, const Bytes& der);
void write_key_pem(const std::string& path, EVP_PKEY* key);

// The key tests/data/<name>.pem as a key_struct of type 2 or 8 holding the
// PKCS#8 privateKey octets; the record points into `octets`.
struct PrivateKeyRecord {
    PrivateKeyRecord(long type, const Bytes& octets_in)
        : octets(octets_in), buffer{static_cast<long>(octets.size()), octets.data()} {
        rec.type = type;
        rec.key.buffer = &buffer;
        rec.extra = nullptr;
    }
    PrivateKeyRecord(const PrivateKeyRecord&) = delete;
    Bytes octets;
    buffer_struct buffer;
    key_struct rec{};
};

}  // namespace koatest

#endif
