// koaenc foundation: the records that cross the interface, the result codes,
// the key codec and self-defined extensions.
//
// The protocol shared by every class:
//   long n = obj.Encode(NULL);          // the length of the encoding
//   std::vector<unsigned char> der(n);
//   obj.Encode(der.data());             // writes exactly n bytes
//   obj.Decode(len, bytes);             // 0, or a negative result code
// Setters copy what they are given; getters return pointers into the object,
// valid until the field changes, the object decodes again or is destroyed.
#ifndef KOAENC_FOUNDATION_H
#define KOAENC_FOUNDATION_H

#include "koaenc/export.h"

// Result codes of every operation that returns long.
enum koa_result : long {
    KOA_OK = 0,              // success
    KOA_E_INPUT = -1,        // not the expected encoding, or refused by the crypto library
    KOA_E_UNSUPPORTED = -2,  // algorithm, key, extension or name type outside the supported set
    KOA_E_MEMORY = -3,       // memory exhausted
    KOA_E_ARGUMENT = -5,     // missing or invalid argument, or a required field unset
    KOA_E_FULL = -6,         // a fixed-capacity list is full, or an index is out of range
    KOA_E_VERSION = -8       // the field is not permitted by the object's version
};

// A counted byte string. The storage holds length + 1 bytes and the byte
// after the content is zero, so text can be read as a C string. A buffer whose
// data is NULL or whose length is 0 is empty.
struct buffer_struct {
    long length;
    unsigned char* data;
};

// Key types of key_struct::type, and what key.buffer and params hold for
// each. Public keys are what a SubjectPublicKeyInfo carries: key.buffer the
// subjectPublicKey bits (the BIT STRING content after its unused-bits octet,
// which must be 0), params the DER of the AlgorithmIdentifier's parameters.
// Private keys are what a PKCS#12 file seals.
enum koa_key_type : long {
    KOA_KEY_RSA_PUBLIC = 1,   // DER RSAPublicKey; params unused (NULL is written)
    KOA_KEY_RSA_PRIVATE = 2,  // the privateKey octets of a PKCS#8 PrivateKeyInfo, rsaEncryption:
                              // the DER RSAPrivateKey
    KOA_KEY_DSA_PUBLIC = 4,   // the DER INTEGER y; params: the Dss-Parms SEQUENCE { p, q, g } as read
                              // or to write, NULL when absent (then nothing is written)
    KOA_KEY_DSA_PRIVATE = 8,  // the privateKey octets of a PKCS#8 PrivateKeyInfo, id-dsa: the DER
                              // INTEGER x
    KOA_KEY_UNKNOWN = 255,    // a public key of an algorithm the library does not know (or
                              // rsaEncryption without its NULL, or a curve outside koa_curve):
                              // key.buffer the bits, params the whole AlgorithmIdentifier, both
                              // written back as read

    // Byte-form types beyond the original four.
    KOA_KEY_EC_PUBLIC = 256,        // id-ecPublicKey on a named curve (P-256, P-384, P-521, SM2's
                                    // curve): key.buffer the ECPoint (04 X Y, or 02/03 X compressed),
                                    // its length that of the curve; params the namedCurve OBJECT
                                    // IDENTIFIER element (C_KOA_KEY::SetCurve / GetCurve)
    KOA_KEY_EC_PRIVATE = 257,       // the whole PKCS#8 PrivateKeyInfo DER (id-ecPublicKey with the
                                    // namedCurve, privateKey an ECPrivateKey)
    KOA_KEY_ED25519_PUBLIC = 258,   // the 32 key bytes; no parameters
    KOA_KEY_ED25519_PRIVATE = 259,  // the whole PKCS#8 PrivateKeyInfo (or RFC 5958 OneAsymmetricKey) DER
    KOA_KEY_ED448_PUBLIC = 260,     // the 57 key bytes; no parameters
    KOA_KEY_ED448_PRIVATE = 261,    // the whole PKCS#8 PrivateKeyInfo (or OneAsymmetricKey) DER
    KOA_KEY_RSA_PSS_PUBLIC = 262,   // id-RSASSA-PSS: DER RSAPublicKey; params the RSASSA-PSS-params
                                    // SEQUENCE, NULL when absent
    KOA_KEY_RSA_PSS_PRIVATE = 263   // the whole PKCS#8 PrivateKeyInfo DER (id-RSASSA-PSS, its
                                    // parameters when present, privateKey an RSAPrivateKey)
};

// Named curves of EC keys (C_KOA_KEY::GetCurve, SetCurve).
enum koa_curve : long {
    KOA_CURVE_P256 = 1,  // prime256v1, 1.2.840.10045.3.1.7
    KOA_CURVE_P384 = 2,  // secp384r1, 1.3.132.0.34
    KOA_CURVE_P521 = 3,  // secp521r1, 1.3.132.0.35
    KOA_CURVE_SM2 = 4    // SM2, 1.2.156.10197.1.301
};

// Signature algorithm numbers of the algorithm fields of certificates,
// requests and CRLs. Every class that carries one also carries its
// parameters (SetSignAlgoParams / GetSignAlgoParams), a buffer that is:
//   NULL      the number alone writes the identifier: parameters NULL for
//             the RSA rows and 18, absent for the others, and for the PSS
//             rows the RFC 4055 set (the hash, MGF1 with the same hash, salt
//             length the hash length, trailer field omitted);
//   RSASSA-PSS-params DER   for a PSS row, written as given (its hash must
//             be the row's) and kept as read;
//   a whole AlgorithmIdentifier DER   written as it stands: what an
//             algorithm 255 was read from, and a form read that the number
//             does not write (1.3.14.3.2.29, an RSA row or 18 without NULL).
// Reading checks the parameters against the row: a NULL with content,
// another type where NULL belongs, parameters on a row without them, or
// malformed PSS parameters: -1; PSS parameters whose hash (or mask
// generation, or trailer field) is outside the table: -2.
enum koa_algorithm : long {
    KOA_ALG_MD2_RSA = 4,       // md2WithRSAEncryption
    KOA_ALG_MD5_RSA = 5,       // md5WithRSAEncryption
    KOA_ALG_SHA1_RSA = 6,      // sha1WithRSAEncryption (1.3.14.3.2.29 also reads as 6)
    KOA_ALG_DSA_SHA1 = 18,     // dsa-with-sha1
    KOA_ALG_UNKNOWN = 255,     // read only: an algorithm outside the table

    KOA_ALG_SHA224_RSA = 32,   // sha224WithRSAEncryption, parameters NULL
    KOA_ALG_SHA256_RSA = 33,
    KOA_ALG_SHA384_RSA = 34,
    KOA_ALG_SHA512_RSA = 35,
    KOA_ALG_RSA_PSS_SHA256 = 40,  // RSASSA-PSS, SHA-256, MGF1-SHA-256, salt 32
    KOA_ALG_RSA_PSS_SHA384 = 41,
    KOA_ALG_RSA_PSS_SHA512 = 42,
    KOA_ALG_ECDSA_SHA256 = 48,    // ecdsa-with-SHA256, parameters absent
    KOA_ALG_ECDSA_SHA384 = 49,
    KOA_ALG_ECDSA_SHA512 = 50,
    KOA_ALG_ED25519 = 56,
    KOA_ALG_ED448 = 57,
    KOA_ALG_SM2_SM3 = 64,         // 1.2.156.10197.1.501
    KOA_ALG_DSA_SHA256 = 72       // id-dsa-with-sha256
};

// A key. Types 1, 2, 4, 8, 145, 255 and 256-263 carry bytes in key.buffer
// (owned by the record); types 16, 32, 64, 128 and 146 carry a number in
// key.number. extra is a raw block that the library never fills; it is
// released with the record when set. params (owned, may be NULL) carries the
// key algorithm's parameters for the types that have them (see
// koa_key_type); the copy and release routines handle it for every type.
struct key_struct {
    long type;
    union {
        buffer_struct* buffer;
        long number;
    } key;
    void* extra;
    buffer_struct* params;
};

// A calendar time. timetype is set by the readers (1 UTCTime, 2
// GeneralizedTime); zone is the offset from UTC in whole hours (0 = Z).
// A record is valid when it names a time of the calendar: year 1-9999,
// month 1-12, a day of that month, hour 0-23, minute and second 0-59, zone
// -23..23. Writers put the time in UTC (the zone moved into the fields:
// 23:00 at zone 8 is written as 15:00Z), as RFC 5280 requires, and write a
// GeneralizedTime where a UTCTime was asked for when the year lies outside
// 1950-2049 (a UTCTime would wrap) or the record was read from a
// GeneralizedTime (timetype 2: a certificate read is written back as it
// came). Readers take only RFC 5280 texts: YYMMDDHHMMSSZ (YY of 50 and
// above is 19YY) and YYYYMMDDHHMMSSZ, calendar dates, no fractions, no
// offsets; stricter than OpenSSL, which takes both.
struct datetime_struct {
    long timetype;
    long zone;
    long year;
    long month;
    long day;
    long hour;
    long minute;
    long second;
};

struct validity_struct {
    datetime_struct notBefore;
    datetime_struct notAfter;
};

// An extension the library knows, by number (9 subjectDirectoryAttributes,
// 14 subjectKeyIdentifier, 15 keyUsage, ... 48 authorityInfoAccess; see
// extension.h). critical: 0 or non-zero; decoders store 255 for TRUE.
// value: the DER of the extension value (the content of extnValue).
struct certextension_struct {
    long type;
    long critical;
    buffer_struct* value;
};

// An extension given by its dotted object identifier text, e.g. "1.2.3.4".
struct selfdefext_struct {
    buffer_struct* oid;
    long critical;
    buffer_struct* value;
};

// A PKCS#10 request attribute: type 1 challengePassword, 2 unstructuredName,
// 3 unstructuredAddress, 4 (1.2.840.113549.1.9.63), 5 (1.2.840.113549.1.9.62);
// 255 when read and not recognised.
struct attribute_struct {
    long type;
    buffer_struct* value;
};

// Object identifiers cross the interface as long[12]: the arcs in order, -1
// after the last arc, with a separate count. At most 12 arcs.

// The library's own key encoding, SEQUENCE { INTEGER type, value, params
// OCTET STRING OPTIONAL }, where the value is an INTEGER for the number-form
// types and an OCTET STRING for the byte-form types, and params (the record's
// params, written when set) is read for the byte-form types. The class holds nothing; its methods work on the record
// passed to them. Records made by Decode and Dup_KEY belong to the caller,
// who releases them with FREE_KEY.
class KOAENC_API C_KOA_KEY {
public:
    C_KOA_KEY();
    C_KOA_KEY(const C_KOA_KEY&);
    C_KOA_KEY& operator=(const C_KOA_KEY&);
    virtual ~C_KOA_KEY();

    // Writes the encoding of key at out (NULL: only the length). -5 for a
    // NULL key or a byte-form key without bytes, -2 for an unknown type.
    long Encode(key_struct* key, unsigned char* out);
    // Reads an encoding into *pkey, creating the record when *pkey is NULL.
    // After a failure *pkey may hold a partly filled record: release it with
    // FREE_KEY. 30 00 returns 0 and creates nothing; anything after the
    // value (and, for a byte-form type, the params) is refused with -1.
    long Decode(key_struct** pkey, long length, unsigned char* data);
    // A new record equal to key (extra is not copied); NULL for NULL or an
    // unknown type.
    key_struct* Dup_KEY(key_struct* key);
    // Releases *pkey and sets it to NULL. -5 when pkey is NULL.
    long FREE_KEY(key_struct** pkey);

    // The koa_curve of an EC key (type 256 or a type 255 key on another
    // curve: -2). -5 for NULL or a key of another type or without params.
    long GetCurve(key_struct* key);
    // Sets the params of an EC public key (type 256) to the curve's
    // identifier, replacing (and releasing) what params held: use it on a
    // record the library made (Dup_KEY, Decode), which FREE_KEY releases.
    // -5 for NULL or another type, -2 for a curve outside koa_curve, -3 on
    // memory.
    long SetCurve(key_struct* key, long curve);

    // Names from the library's algorithm table as `openssl x509 -text`
    // prints them, NULL for a number outside it: a signature algorithm
    // ("ecdsa-with-SHA256", "rsassaPss"), a key type ("id-ecPublicKey",
    // "ED25519"; public and private types alike), a curve ("prime256v1") and
    // its NIST name ("P-256"; NULL for SM2's curve).
    const char* GetAlgoName(long algorithm);
    const char* GetKeyName(long type);
    const char* GetCurveName(long curve);
    const char* GetCurveNistName(long curve);
    // The key size of a curve in bits (256, 384, 521); -2 outside koa_curve.
    long GetCurveBits(long curve);
    // Reads RSASSA-PSS-params DER (a PSS algorithm's or an RSA-PSS key's
    // params) with the defaults filled in: the names of the hash and of
    // MGF1's hash ("sha256"), the salt length, the trailer field. -5 for a
    // NULL argument or empty params, -1 when they are malformed, -2 for a
    // hash or mask generation outside the table.
    long GetPssParams(buffer_struct* params, const char** hash, const char** mgf_hash, long* salt,
                      long* trailer);
};

// One self-defined Extension, SEQUENCE { extnID, critical BOOLEAN OPTIONAL,
// extnValue OCTET STRING }, whose identifier is given as dotted text.
class KOAENC_API C_KOA_SELFDEFEXT {
public:
    C_KOA_SELFDEFEXT();
    C_KOA_SELFDEFEXT(const C_KOA_SELFDEFEXT&);
    C_KOA_SELFDEFEXT& operator=(const C_KOA_SELFDEFEXT&);
    virtual ~C_KOA_SELFDEFEXT();

    // Copies the record; -5 when it, its oid or its value is missing.
    long SetExt(selfdefext_struct* ext);
    selfdefext_struct* GetExt();
    // The Extension DER; 0 when no record is held, -3 when it cannot be built.
    long Encode(unsigned char* out);
    // Reads an Extension; an identifier the library knows by number leaves
    // oid NULL. -5 for NULL data or length 0, -1 when it is not an Extension.
    long Decode(long length, unsigned char* data);

private:
    selfdefext_struct* m_ext;
};

#endif
