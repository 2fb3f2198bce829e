// SubjectPublicKeyInfo as certificates and requests carry it, for every key
// algorithm of the table (foundation/algorithm.h). The key stays raw bytes:
// no key object is ever built.
#ifndef KOAENC_SRC_FOUNDATION_PUBKEY_H
#define KOAENC_SRC_FOUNDATION_PUBKEY_H

#include "foundation/der.h"
#include "koaenc/foundation.h"

namespace koa {

// A SubjectPublicKeyInfo as read, pointing into the input.
struct SpkiRead {
    long type = KOA_KEY_UNKNOWN;  // koa_key_type of the public key
    DerElement algorithm;         // the whole AlgorithmIdentifier
    DerElement oid;
    bool has_params = false;
    DerElement params;
    DerElement bit_string;        // the subjectPublicKey BIT STRING
    const unsigned char* bits = nullptr;  // its content after the unused-bits octet
    size_t bits_length = 0;
};

// Whether a key type is one a SubjectPublicKeyInfo carries: a public key
// type of the table, or 255.
bool is_public_key_type(long type);

// Writes the SubjectPublicKeyInfo of a public key record (see koa_key_type
// for what each type holds). -5 for a NULL key, one without bytes, or bytes
// or params that do not fit its type (a point of the wrong length for its
// curve, an Ed25519 key that is not 32 bytes, parameters of the wrong type);
// -2 for a type that is not a public key, a curve outside the table, or a
// type 255 key without the whole AlgorithmIdentifier to write.
long pubkey_encode(DerWriter& w, const key_struct* key);
// Reads the next element as a SubjectPublicKeyInfo and classifies it (c
// moves past it only on success): -1 when it is not one, when its
// subjectPublicKey has unused bits, or when parameters or key bytes do not
// fit a known algorithm (NULL with content, parameters of the wrong type, a
// point whose length does not fit its curve, an Ed25519 key that is not 32
// bytes); -2 for RSASSA-PSS parameters outside the table. An algorithm
// outside the table, an EC key on a curve outside it, and rsaEncryption
// without its NULL give type 255. *spki is filled as the fields are read:
// after a failure it holds nothing to rely on.
long spki_read(DerCursor& c, SpkiRead* spki);
// spki_read for readers that only check the shape: *algorithm is the key
// algorithm's OBJECT IDENTIFIER, *bits the subjectPublicKey BIT STRING.
long read_spki(DerCursor& c, DerElement* algorithm, DerElement* bits);
// Reads the next element as a SubjectPublicKeyInfo into a fresh record
// (*key is replaced): the type, the key bits and the params of koa_key_type
// (for 255 the whole AlgorithmIdentifier). Codes of spki_read; -3 on memory.
long pubkey_decode(DerCursor& c, key_struct** key);
// What a key record of that SubjectPublicKeyInfo holds as params (NULL for
// none), for a reader that builds the record in storage of its own.
const DerElement* spki_kept_params(const SpkiRead& spki);

}  // namespace koa

#endif
