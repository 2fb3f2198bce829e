// SubjectPublicKeyInfo as certificates and requests carry it: an algorithm
// identifier (rsaEncryption or id-dsa, parameters NULL) and the key bits.
// The key stays raw bytes: no key object is ever built.
#ifndef KOAENC_SRC_FOUNDATION_PUBKEY_H
#define KOAENC_SRC_FOUNDATION_PUBKEY_H

#include "foundation/der.h"
#include "koaenc/foundation.h"

namespace koa {

// Writes the SubjectPublicKeyInfo of a type 1 (RSA) or 4 (DSA) key. -5 for a
// NULL key or one without bytes, -2 for another type.
long pubkey_encode(DerWriter& w, const key_struct* key);
// Reads the next element as a SubjectPublicKeyInfo without copying anything:
// *algorithm is the algorithm's OBJECT IDENTIFIER (parameters, at most one
// element, not looked at), *bits the subjectPublicKey BIT STRING. -1 when it
// is not a SubjectPublicKeyInfo.
long read_spki(DerCursor& c, DerElement* algorithm, DerElement* bits);
// Reads the next element as a SubjectPublicKeyInfo into a fresh record
// (*key is replaced): type 1, 4, or 255 for another algorithm, and the key
// bits. -1 when it is not a SubjectPublicKeyInfo, -3 on memory.
long pubkey_decode(DerCursor& c, key_struct** key);

}  // namespace koa

#endif
