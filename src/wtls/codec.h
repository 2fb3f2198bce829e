// The WTLS certificate codec: in-memory certificate records and the byte
// format they are written in and read from.
//
//   TBS = version(1) | signature algorithm(1) | issuer | notBefore(4)
//       | notAfter(4) | subject | public key type(1)
//       | exponent length(3) | exponent | modulus length(2) | modulus
//   identifier = type(1) | character set(2) | data length(1) | data
//   certificate = TBS | signature length(2) | signature
//
// Every record owns what it points to; each release routine accepts NULL and
// returns NULL. Released byte buffers are zero-filled first, so key material
// and certificate bytes do not linger in freed memory.
//
// The codec talks on standard output when memory runs out: one line, naming
// what could not be allocated. That is its only output.
#ifndef KOAENC_SRC_WTLS_CODEC_H
#define KOAENC_SRC_WTLS_CODEC_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace koa {

constexpr uint32_t kWtlsVersion = 1;
constexpr uint32_t kWtlsRsaWithSha = 2;  // the signature algorithm written
constexpr uint32_t kWtlsKeyRsa = 2;      // the one public key type
constexpr uint32_t kWtlsIdNull = 0;
constexpr uint32_t kWtlsIdText = 1;
constexpr uint32_t kWtlsIdBinary = 2;
constexpr uint32_t kWtlsIdKeyHash = 254;
constexpr uint32_t kWtlsIdX509Name = 255;
constexpr size_t kWtlsKeyHashLength = 20;  // SHA-1
constexpr size_t kWtlsMaxIdData = 255;     // one length byte
constexpr size_t kWtlsMaxTbs = 65535;      // the TBS size is 16 bits
constexpr size_t kWtlsMaxSignature = 65535;

// A byte buffer; empty: data NULL, length 0.
struct wtlsbuffer_struct {
    unsigned char* data;
    uint32_t length;
};

// One identifier. Only the member of its type is used: name for type 1 (and,
// when read, type 0), binary for 2, keyhash for 254, dn for 255.
struct wtlsidentifier_struct {
    uint32_t type;  // the low byte goes on the wire
    uint16_t charset;
    wtlsbuffer_struct* name;
    wtlsbuffer_struct* binary;
    unsigned char keyhash[kWtlsKeyHashLength];
    wtlsbuffer_struct* dn;
};

// Unsigned big-endian magnitudes exactly as on the wire.
struct wtlsrsakey_struct {
    wtlsbuffer_struct* exponent;
    wtlsbuffer_struct* modulus;
};

struct wtlspubkey_struct {
    wtlsrsakey_struct* rsa;
};

// The parameter specifier that keys other than RSA would carry. The library
// supports RSA only, so no record it builds holds one.
struct wtlsparamspec_struct {
    uint8_t index;
    wtlsbuffer_struct* params;
};

struct wtlscert_struct {
    uint8_t version;
    uint32_t signalgo;  // the low byte goes on the wire
    wtlsidentifier_struct* issuer;
    uint32_t notbefore;  // seconds since 1970-01-01 00:00:00 UTC
    uint32_t notafter;
    wtlsidentifier_struct* subject;
    uint32_t pubkeytype;  // the low byte goes on the wire
    wtlsparamspec_struct* paramspec;
    wtlspubkey_struct* pubkey;
};

// ---- records -------------------------------------------------------------

// The constructors return zeroed records; on allocation failure they print
// "create_object()" (without a line feed: the caller's own message, if any,
// completes the line) and return NULL.
wtlsbuffer_struct* wtlsbuffer_new();
wtlsbuffer_struct* wtlsbuffer_free(wtlsbuffer_struct* b);
// Replaces the bytes of b by a copy of n bytes (n 0: empty). False when the
// bytes cannot be allocated, b unchanged. Silent: the caller names what failed.
bool wtlsbuffer_fill(wtlsbuffer_struct* b, const unsigned char* bytes, size_t n);
// A new buffer holding a copy of n bytes; NULL on failure.
wtlsbuffer_struct* wtlsbuffer_from(const unsigned char* bytes, size_t n);
// A copy of data and length (empty gives empty); NULL gives NULL, and NULL
// on failure.
wtlsbuffer_struct* wtlsbuffer_dup(const wtlsbuffer_struct* b);

wtlsidentifier_struct* wtlsidentifier_new();
wtlsidentifier_struct* wtlsidentifier_free(wtlsidentifier_struct* id);
wtlsrsakey_struct* wtlsrsakey_new();
wtlsrsakey_struct* wtlsrsakey_free(wtlsrsakey_struct* rsa);
wtlspubkey_struct* wtlspubkey_new();
wtlspubkey_struct* wtlspubkey_free(wtlspubkey_struct* key);
wtlsparamspec_struct* wtlsparamspec_new();
wtlsparamspec_struct* wtlsparamspec_free(wtlsparamspec_struct* params);
wtlscert_struct* wtlscert_new();
wtlscert_struct* wtlscert_free(wtlscert_struct* cert);

struct WtlsCertFree {
    void operator()(wtlscert_struct* c) const { wtlscert_free(c); }
};
struct WtlsBufferFree {
    void operator()(wtlsbuffer_struct* b) const { wtlsbuffer_free(b); }
};
using WtlsCertPtr = std::unique_ptr<wtlscert_struct, WtlsCertFree>;
using WtlsBufferPtr = std::unique_ptr<wtlsbuffer_struct, WtlsBufferFree>;

// The identifier types the format knows: 0, 1, 2, 254, 255.
bool wtls_identifier_type_known(uint32_t type);
// The data of an identifier, from the member of its type (a missing member
// is empty; type 254: the key hash). False for an unknown type.
bool wtls_identifier_data(const wtlsidentifier_struct* id, const unsigned char** data, size_t* n);
// Puts a copy of n bytes into the member of the identifier's type (type 254:
// the key hash, n must be 20). False for an unknown type, a wrong key hash
// length or memory exhausted.
bool wtls_identifier_set_data(wtlsidentifier_struct* id, const unsigned char* data, size_t n);

// ---- the byte format -----------------------------------------------------

// Writes the TBS of the record into a new buffer. NULL when the record is
// not writable: version other than 1, public key type other than 2, an
// identifier missing, of type 0 or unknown, or with data over 255 bytes, an
// RSA key missing, an exponent over 2^24 - 1 or a modulus over 65535 bytes,
// a TBS over 65535 bytes; or when memory runs out.
wtlsbuffer_struct* wtlscert_write(const wtlscert_struct* cert);

// Reads a TBS into a new record. Without a signature buffer the reader stops
// after the modulus and ignores what follows, so a signed certificate reads
// as its TBS. With one, the signature length and bytes must follow and end
// the input; the buffer receives the signature. NULL for input that is not
// a TBS (truncated at any field, version other than 1, identifier type
// unknown, type 254 whose length is not 20, public key type other than 2, a
// TBS over 65535 bytes) or when memory runs out. No input at all (NULL or
// length 0) prints a line first.
wtlscert_struct* wtlscert_read(const unsigned char* in, size_t length, wtlsbuffer_struct* signature);

}  // namespace koa

#endif
