// koaenc WTLS certificates: compact binary certificates for handsets, in the
// library's own byte format (not DER).
//
// To issue: fill a C_KOA_WTLSCertInfo (issuer, subject, validity, RSA public
// key), take the to-be-signed bytes from Encode, sign them with RSA-SHA1 by
// your own means, then give TBS and signature to a C_KOA_WTLSCert, whose
// Encode joins them. To read: C_KOA_WTLSCert::Decode splits a certificate
// into TBS and signature; C_KOA_WTLSCertInfo::Decode reads the fields of the
// TBS (or of a whole certificate, whose signature it skips).
//
// The byte format, all numbers unsigned big-endian:
//   TBS = version(1) = 1 | signature algorithm(1) = 2 (RSA with SHA-1)
//       | issuer | notBefore(4) | notAfter(4) | subject
//       | public key type(1) = 2 (RSA)
//       | exponent length(3) | exponent | modulus length(2) | modulus
//   identifier = type(1) | character set(2) | data length(1) | data
//       types: 0 null, 1 text, 2 binary, 254 SHA-1 key hash (20 bytes),
//       255 DER X.509 Name
//   certificate = TBS | signature length(2) | signature
// Times are seconds since 1970-01-01 00:00:00 UTC; the classes convert the
// datetime_struct fields through the local time zone of the process. A TBS
// and a signature each hold at most 65535 bytes, identifier data 255.
#ifndef KOAENC_WTLS_H
#define KOAENC_WTLS_H

#include "koaenc/foundation.h"

// Identifier types of the issuer and subject.
enum koa_wtls_identifier_type : long {
    KOA_WTLS_ID_NULL = 0,       // read only: never written
    KOA_WTLS_ID_TEXT = 1,       // text in the identifier's character set
    KOA_WTLS_ID_BINARY = 2,     // a binary identifier
    KOA_WTLS_ID_KEY_HASH = 254, // the SHA-1 of the public key, 20 bytes
    KOA_WTLS_ID_X509_NAME = 255 // the DER of an X.509 Name
};

// The to-be-signed part of a WTLS certificate.
//
// After construction: version 1, signature algorithm 6 (sha1WithRSAEncryption;
// kept for the caller, never written: the TBS always says RSA with SHA-1),
// issuer and subject of type 1 in character set 4, nothing else set.
//
// Encode needs issuer, subject, validity and a type 1 (RSA) public key:
//   -5 issuer or subject unset or empty;
//   -1 an identifier of type 0, longer than 255 bytes, or of type 254 but not
//      20 bytes; validity unset, a second outside 0-59, or a time that is not
//      within 1970-01-01 00:00:00 UTC .. 2106-02-07 06:28:15 UTC; public key
//      unset, not a DER RSAPublicKey, or with a modulus or exponent of 0 or
//      more than 253 magnitude bytes (a 2048-bit modulus does not fit);
//   -3 memory exhausted.
// The validity is read as local time (the daylight-saving rule is the
// runtime's); timetype and zone are not used.
//
// Decode reads a TBS, or a whole certificate whose signature it ignores. On
// success it replaces issuer, subject, both types and character sets,
// validity (local time, timetype and zone 0) and the public key (a type 1
// record holding the DER RSAPublicKey of the modulus and exponent read);
// version and signature algorithm stay. Identifier data is kept for any
// character set; an identifier of type 0 or with no data leaves its field
// NULL. -5 for NULL data or a length of 0 or less; -1 for input that is not a
// WTLS TBS (including truncated input, identifier types outside 0, 1, 2,
// 254, 255, a type 254 identifier whose length is not 20) or when memory ran
// out inside the reader; -3 memory exhausted afterwards. After a failure the
// fields are as they were.
//
// Getters return the object's own records (NULL when unset): do not release
// them, and do not keep them past the next setter, Decode or destruction.
class KOAENC_API C_KOA_WTLSCertInfo {
public:
    C_KOA_WTLSCertInfo();
    C_KOA_WTLSCertInfo(const C_KOA_WTLSCertInfo&);
    C_KOA_WTLSCertInfo& operator=(const C_KOA_WTLSCertInfo&);
    virtual ~C_KOA_WTLSCertInfo();

    // Copy the bytes; NULL or empty keeps the old value. Return 0.
    long SetIssuer(buffer_struct* issuer);
    long SetSubject(buffer_struct* subject);
    // Store 4 or 99; any other value is ignored. Return 0.
    long SetIssuerCharSet(long charset);
    long SetSubjectCharSet(long charset);
    // Store 1, 2, 254 or 255; any other value is ignored. Return 0.
    long SetIssuerType(long type);
    long SetSubjectType(long type);
    // Stores 1, the one version there is; any other value is ignored. Returns 0.
    long SetVersion(long version);
    // Stores 4, 5, 6 or 18 (the library's signature algorithm numbers); any
    // other value is ignored. Returns 0. Never written to the TBS.
    long SetSignAlgo(long algorithm);
    // Replaces the validity with a copy. -5 for NULL, -3 on memory (the old
    // value stays).
    long SetValidity(validity_struct* validity);
    // Replaces the key with a copy. -5 for NULL or a key without bytes, -2
    // for a type other than 1, -3 on memory (the old key stays).
    long SetPublicKey(key_struct* key);

    buffer_struct* GetIssuer();
    buffer_struct* GetSubject();
    validity_struct* GetValidity();
    key_struct* GetPublicKey();
    long GetIssuerType();
    long GetSubjectType();
    long GetIssuerCharSet();
    long GetSubjectCharSet();
    long GetVersion();
    long GetSignAlgo();

    long Encode(unsigned char* out);
    long Decode(long length, unsigned char* data);

private:
    long m_version;
    long m_signAlgo;
    unsigned char m_issuerType;
    long m_issuerCharSet;
    buffer_struct* m_issuer;
    unsigned char m_subjectType;
    long m_subjectCharSet;
    buffer_struct* m_subject;
    validity_struct* m_validity;
    key_struct* m_publicKey;
};

// A signed WTLS certificate: the TBS bytes (as C_KOA_WTLSCertInfo::Encode
// writes them) followed by the signature length (2 bytes) and the signature.
// The class neither signs nor verifies.
//
// Encode: -5 when TBS or signature is unset or empty, -1 when either is over
// 65535 bytes; otherwise the length, TBS length + 2 + signature length.
//
// Decode: reads a whole certificate; bytes after the signature are refused.
// The signature field receives the signature (an empty one gives an empty
// buffer), then the TBS field the TBS exactly as it stood in the input, so a
// caller verifies the signature over GetWTLSCertInfo(). -5 for NULL data or a
// length of 0 or less; -1 for input that is not a WTLS certificate (fields
// unchanged) or whose TBS cannot be written again, e.g. one with an
// identifier of type 0 (the signature field is then already replaced); -3 on
// memory.
//
// Getters return the object's own records (NULL when unset), valid until the
// next setter, Decode or destruction.
class KOAENC_API C_KOA_WTLSCert {
public:
    C_KOA_WTLSCert();
    C_KOA_WTLSCert(const C_KOA_WTLSCert&);
    C_KOA_WTLSCert& operator=(const C_KOA_WTLSCert&);
    virtual ~C_KOA_WTLSCert();

    // Copy the bytes; NULL or empty keeps the old value. Return 0.
    long SetWTLSCertInfo(buffer_struct* tbs);
    long SetWTLSSigned(buffer_struct* signature);
    // Stores 4, 5, 6 or 18; any other value is ignored. Returns 0. The
    // algorithm is never written (the TBS names it). Starts as 6.
    long SetSignAlgo(long algorithm);

    buffer_struct* GetWTLSCertInfo();
    buffer_struct* GetWTLSSigned();
    long GetSignAlgo();

    long Encode(unsigned char* out);
    long Decode(long length, unsigned char* data);

private:
    long m_signAlgo;
    buffer_struct* m_tbs;
    buffer_struct* m_signature;
};

#endif
