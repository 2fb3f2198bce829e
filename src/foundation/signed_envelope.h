// The envelope shared by every signed object (certificates, requests, CRLs):
//   SEQUENCE { body, signatureAlgorithm AlgorithmIdentifier,
//              signatureValue BIT STRING }
// The body is carried as the exact bytes that were signed: read as they
// stand in the input, written back as the caller holds them.
#ifndef KOAENC_SRC_FOUNDATION_SIGNED_ENVELOPE_H
#define KOAENC_SRC_FOUNDATION_SIGNED_ENVELOPE_H

#include <cstddef>

#include "foundation/der.h"
#include "koaenc/foundation.h"

namespace koa {

// A signed object as read, pointing into the input.
struct SignedView {
    DerElement body;       // the whole signed element, header included
    long algorithm = 255;  // alg_decode of the signatureAlgorithm
    DerElement signature;  // the BIT STRING element
};

// Reads the next element of c as a signed object whose body is a SEQUENCE
// (its content is the caller's to check). -1 when it is not one.
long read_signed(DerCursor& c, SignedView* view);
// Writes the envelope around the body bytes (one complete element, written
// as given). -2 for an algorithm number that cannot be written.
long write_signed(DerWriter& w, const unsigned char* body, size_t n, long algorithm,
                  const buffer_struct* signature);

}  // namespace koa

#endif
