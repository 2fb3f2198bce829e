// Conversions between the class fields of a WTLS certificate and the codec
// records: calendar times to seconds through the local time zone, and the
// DER RSAPublicKey of a key record to modulus and exponent magnitudes.
#ifndef KOAENC_SRC_WTLS_CONVERT_H
#define KOAENC_SRC_WTLS_CONVERT_H

#include <cstddef>
#include <cstdint>

#include "koaenc/foundation.h"

namespace koa {

// The seconds since 1970-01-01 00:00:00 UTC of a calendar time read as local
// time (the runtime decides whether daylight saving applies). -1 for a NULL
// or invalid record (second outside 0-59), fields beyond int, or a time
// before 1970 or after what 32 unsigned bits hold (2106-02-07 06:28:15 UTC).
long wtls_seconds_from_local(const datetime_struct* dt, uint32_t* seconds);
// The local calendar time of the seconds; timetype and zone 0. -1 when the
// runtime cannot convert it.
long wtls_local_from_seconds(uint32_t seconds, datetime_struct* dt);

// An unsigned big-endian number without leading zero bytes.
struct Magnitude {
    const unsigned char* data = nullptr;
    size_t length = 0;
};

// Reads the modulus and public exponent of a DER RSAPublicKey
// (SEQUENCE { INTEGER, INTEGER }; bytes after the SEQUENCE are ignored, as
// OpenSSL's decoder ignores them). The magnitudes point into der. -1 for
// anything else, a negative or empty INTEGER included.
long rsa_public_key_read(const unsigned char* der, size_t length, Magnitude* modulus, Magnitude* exponent);
// The DER RSAPublicKey of two unsigned big-endian numbers (leading zero
// bytes dropped, minimal INTEGERs, as OpenSSL writes it) into a fresh
// buffer. -3 on memory.
long rsa_public_key_write(const unsigned char* modulus, size_t modulus_length, const unsigned char* exponent,
                          size_t exponent_length, buffer_struct** der);

}  // namespace koa

#endif
