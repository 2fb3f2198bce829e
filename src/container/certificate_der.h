// What the containers need to know about a DER certificate or CRL without
// building an X.509 object: whether the bytes are one signed object, and a
// certificate's serial number.
#ifndef KOAENC_SRC_CONTAINER_CERTIFICATE_DER_H
#define KOAENC_SRC_CONTAINER_CERTIFICATE_DER_H

#include <cstddef>

namespace koa {

// Whether the bytes are exactly one signed object, SEQUENCE { to-be-signed
// SEQUENCE, AlgorithmIdentifier SEQUENCE, signature BIT STRING }: the shape
// of a Certificate and of a CertificateList.
bool is_signed_object(const unsigned char* der, size_t n);

// The magnitude of a Certificate's serialNumber (big-endian, without the
// leading zero pad), pointing into der. False when the bytes are not a
// Certificate or the serial number is empty or negative.
bool certificate_serial(const unsigned char* der, size_t n, const unsigned char** serial, size_t* length);

}  // namespace koa

#endif
