// The envelope shared by every signed object (certificates, requests, CRLs):
//   SEQUENCE { body, signatureAlgorithm AlgorithmIdentifier,
//              signatureValue BIT STRING }
// The body is carried as the exact bytes that were signed: read as they
// stand in the input, written back as the caller holds them. The three
// classes differ only in how their body reads, so their Encode and Decode
// are signed_encode and signed_decode with the body's reader.
#ifndef KOAENC_SRC_FOUNDATION_SIGNED_ENVELOPE_H
#define KOAENC_SRC_FOUNDATION_SIGNED_ENVELOPE_H

#include <cstddef>

#include "foundation/algorithm.h"
#include "foundation/der.h"
#include "koaenc/foundation.h"

namespace koa {

// A signed object as read, pointing into the input.
struct SignedView {
    DerElement body;       // the whole signed element, header included
    long algorithm = 255;  // the number of the signatureAlgorithm
    AlgorithmRead alg;     // the signatureAlgorithm as read (for alg_keep)
    DerElement signature;  // the BIT STRING element
    const unsigned char* bits = nullptr;  // its whole octets, as bitstring_bits gives them
    size_t bits_length = 0;
    int unused = 0;  // its unused bits
};

// Reads the next element of c as a signed object whose body is a SEQUENCE
// (its content is the caller's to check). -1 when it is not one; alg_read's
// -2 for PSS parameters outside the table.
[[nodiscard]] long read_signed(DerCursor& c, SignedView* view);

// Reads the next element of c as a body: the element itself, and the
// signature AlgorithmIdentifier it carries inside (start NULL for a body
// without one, as a request's). `outer` is the outer signatureAlgorithm as
// read when decoding (NULL when encoding): an inner one of the same bytes
// reads as it did (alg_read with `same`). `copy` is NULL or room for the
// whole element, which the reader then fills with its bytes on success (a
// long body is copied piece by piece as it is checked, while each piece is
// in the nearest caches). A negative code when it is not one.
using BodyReader = long (*)(DerCursor& c, const AlgorithmRead* outer, DerElement* body,
                            DerElement* inner_algorithm, unsigned char* copy);

class Arena;

// The fields of a class that holds a signed object. With an arena slot,
// Decode puts the three records in one fresh arena (see arena.h) that
// replaces the held one; the class's setters then release the fields by
// the arena's rule.
struct SignedFields {
    long* algorithm;
    buffer_struct** params;  // the algorithm's parameters (alg_keep)
    buffer_struct** body;
    buffer_struct** signature;
    Arena** arena = nullptr;
};

// Encode of a signed object: 0 while the body or the signature is unset;
// -1 when the held body is not exactly one body (nothing after it) or
// carries another signature algorithm than the one to be written (RFC 5280
// 4.1.1.2); otherwise the codes of alg_encode. A body with a signature
// field gives the outer signatureAlgorithm its very bytes unless
// parameters are held, which must then write the same bytes.
[[nodiscard]] long signed_encode(unsigned char* out, const SignedFields& f, BodyReader read_body);

// Decode of a signed object into the class's fields, replaced only when all
// of the input reads: exactly one signed object (-1 for bytes after it);
// its body by read_body; the inner signature algorithm, when the body has
// one, equal to the outer one byte for byte (RFC 5280 4.1.1.2 and 5.1.1.2;
// OpenSSL reads such a mismatch and only refuses to verify it); a
// signature of whole octets, not empty. -5 for NULL data or a length below
// 1, -3 on memory.
[[nodiscard]] long signed_decode(long length, const unsigned char* data, BodyReader read_body,
                                 const SignedFields& f);

// CertificateSerialNumber, as certificates and CRL entries hold it: a
// non-negative serial as its magnitude, a negative one as its content
// octets, flagged. -1 for an INTEGER that is not minimal, -3 on memory
// (*serial replaced only on success).
[[nodiscard]] long serial_read(const DerElement& e, buffer_struct** serial, long* negative);
// The octets of a minimal INTEGER's content (at least one octet) as a serial
// is held: a positive one without its sign octet, a negative one as it
// stands. True for a negative serial.
inline bool serial_octets(const unsigned char* content, size_t length, const unsigned char** bytes, size_t* n) {
    *bytes = content;
    *n = length;
    if (length > 1 && content[0] == 0) {
        ++*bytes;
        --*n;
    }
    return (content[0] & 0x80) != 0;
}
// The octets serial_read keeps, pointing into the element. -1 as there.
[[nodiscard]] long serial_bytes(const DerElement& e, const unsigned char** bytes, size_t* n, long* negative);
// Writes the INTEGER: a negative serial's octets as held, a magnitude as
// string_set writes it (leading zero octets dropped, 0x00 in front of a
// first octet of 0x80 or above).
void serial_write(DerWriter& w, const buffer_struct* serial, long negative);

}  // namespace koa

#endif
