// The envelope shared by every signed object (certificates, requests, CRLs):
//   SEQUENCE { body, signatureAlgorithm AlgorithmIdentifier,
//              signatureValue BIT STRING }
// The body is carried as the exact bytes that were signed: read as they
// stand in the input, written back as the caller holds them.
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
};

// Reads the next element of c as a signed object whose body is a SEQUENCE
// (its content is the caller's to check). -1 when it is not one; alg_read's
// -2 for PSS parameters outside the table.
long read_signed(DerCursor& c, SignedView* view);
// Writes the envelope around the body bytes (one complete element, written
// as given), the algorithm with its parameters as alg_encode writes them.
// Codes of alg_encode.
long write_signed(DerWriter& w, const unsigned char* body, size_t n, long algorithm,
                  const buffer_struct* signature, const buffer_struct* params = nullptr);

}  // namespace koa

#endif
