// The shape of a TBSCertificate, read without copying anything. Both the
// signed certificate (which only checks the bytes it carries) and the TBS
// class (which copies the fields out) walk a TBS through read_tbs.
#ifndef KOAENC_SRC_CERTIFICATE_TBS_READER_H
#define KOAENC_SRC_CERTIFICATE_TBS_READER_H

#include "foundation/algorithm.h"
#include "foundation/der.h"

namespace koa {

// Context tags of the TBSCertificate fields.
constexpr unsigned char kTbsVersionTag = 0xA0;     // [0] EXPLICIT INTEGER
constexpr unsigned char kTbsIssuerUidTag = 0x81;   // [1] IMPLICIT BIT STRING
constexpr unsigned char kTbsSubjectUidTag = 0x82;  // [2] IMPLICIT BIT STRING
constexpr unsigned char kTbsExtensionsTag = 0xA3;  // [3] EXPLICIT SEQUENCE OF Extension

// A TBSCertificate as read, every element pointing into the input.
struct TbsView {
    DerElement whole;            // the TBSCertificate element itself
    bool has_version = false;
    DerElement version;          // the INTEGER inside [0]
    DerElement serial;           // INTEGER, minimal, of either sign
    long algorithm = 255;        // the number of the signature field
    AlgorithmRead alg;           // the signature field as read
    DerElement issuer;           // Name
    DerElement not_before;       // UTCTime or GeneralizedTime, not empty
    DerElement not_after;
    DerElement subject;          // Name
    DerElement spki;             // SubjectPublicKeyInfo
    bool has_issuer_uid = false;
    DerElement issuer_uid;       // BIT STRING contents under [1]
    bool has_subject_uid = false;
    DerElement subject_uid;
    DerCursor extensions;        // the Extensions, checked; empty when absent
};

// Reads the next element of c as a TBSCertificate in DER: every field in
// order; version absent (v1) or 1 or 2 (an explicit 0 is the DEFAULT,
// which DER leaves out); unique IDs only from v2, extensions only in v3;
// the Extensions by the rules of the extension list; unique IDs without
// unused bits; nothing after the last field. -1 when it is not one, -6 when
// it holds more extensions than a list takes, -2 for a signature algorithm
// or key whose PSS parameters lie outside the table (c unchanged).
long read_tbs(DerCursor& c, TbsView* tbs);
// read_tbs as the signed certificate's body reader (signed_envelope.h).
long read_tbs_body(DerCursor& c, DerElement* body, DerElement* inner_algorithm);

}  // namespace koa

#endif
