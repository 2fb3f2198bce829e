// The shape of a TBSCertificate, read in one pass. Both the signed
// certificate (which only checks the bytes it carries) and the TBS class
// (which keeps the fields) walk a TBS through read_tbs.
#ifndef KOAENC_SRC_CERTIFICATE_TBS_READER_H
#define KOAENC_SRC_CERTIFICATE_TBS_READER_H

#include "foundation/algorithm.h"
#include "foundation/der.h"
#include "foundation/pubkey.h"
#include "koaenc/certificate.h"

namespace koa {

class Arena;

// Context tags of the TBSCertificate fields.
constexpr unsigned char kTbsVersionTag = 0xA0;     // [0] EXPLICIT INTEGER
constexpr unsigned char kTbsIssuerUidTag = 0x81;   // [1] IMPLICIT BIT STRING
constexpr unsigned char kTbsSubjectUidTag = 0x82;  // [2] IMPLICIT BIT STRING
constexpr unsigned char kTbsExtensionsTag = 0xA3;  // [3] EXPLICIT SEQUENCE OF Extension

// A unique identifier's bits (whole octets only, as the record holds them).
struct UniqueIdRead {
    bool present = false;
    const unsigned char* bits = nullptr;
    size_t length = 0;
};

// A TBSCertificate as read, pointing into the input.
struct TbsView {
    DerElement whole;            // the TBSCertificate element itself
    long version = 0;            // 0 when absent (v1), else 1 or 2
    DerElement serial;           // INTEGER, minimal, of either sign
    AlgorithmRead alg;           // the signature field as read
    DerElement issuer;           // Name
    validity_struct validity;    // the two times, read
    DerElement subject;          // Name
    SpkiRead spki;               // SubjectPublicKeyInfo
    UniqueIdRead issuer_uid;     // [1]
    UniqueIdRead subject_uid;    // [2]
    DerCursor extensions;        // the Extensions, checked; empty when absent
    // With an arena: the Extensions read into lists whose records live
    // there (released with the arena).
    koa_extension_lists lists = {};
};

// Reads the next element of c as a TBSCertificate in DER: every field in
// order; version absent (v1) or 1 or 2 (an explicit 0 is the DEFAULT,
// which DER leaves out); unique IDs only from v2, extensions only in v3;
// the Extensions by the rules of the extension list (only checked without
// an arena, read into tbs->lists with one); unique IDs without unused
// bits; nothing after the last field. -1 when it is not one, -6 when it
// holds more extensions than a list takes, -2 for a signature algorithm or
// key whose PSS parameters lie outside the table, -3 on memory (c
// unchanged).
// `outer` as for a body reader (signed_envelope.h).
long read_tbs(DerCursor& c, TbsView* tbs, Arena* arena = nullptr, const AlgorithmRead* outer = nullptr);
// The room a TBS or request Decode reserves for what it keeps: the bytes
// of the input and the records around them (an Extension of a dozen octets
// takes a record, a buffer and an item slot), so that one block holds a
// real certificate. Capped: a huge length (or a hostile one, before a byte
// of it is read) grows the arena as it fills instead.
inline size_t decode_room(long length) {
    constexpr size_t kMostUpFront = size_t{64} << 10;
    const size_t room = static_cast<size_t>(length) * 2 + 512;
    return room < kMostUpFront ? room : kMostUpFront;
}

// A public key record of a SubjectPublicKeyInfo read, with its bytes, in
// the arena (what pubkey_decode makes on the heap). NULL on memory.
key_struct* key_in_arena(Arena& arena, const SpkiRead& spki);

// read_tbs as the signed certificate's body reader (signed_envelope.h).
long read_tbs_body(DerCursor& c, const AlgorithmRead* outer, DerElement* body, DerElement* inner_algorithm,
                   unsigned char* copy);

}  // namespace koa

#endif
