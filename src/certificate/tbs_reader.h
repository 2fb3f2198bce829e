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
    DerElement serial;           // INTEGER, not empty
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
    DerCursor extensions;        // the Extensions, each one checked; empty when absent
};

// Reads the next element of c as a TBSCertificate: every field in order,
// every Extension well formed, nothing after the last field. -1 when it is
// not one (c unchanged); -2 for a signature algorithm or key whose PSS
// parameters lie outside the table.
long read_tbs(DerCursor& c, TbsView* tbs);

}  // namespace koa

#endif
