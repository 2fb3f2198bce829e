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

// Key types of key_struct::type.
enum koa_key_type : long {
    KOA_KEY_RSA_PUBLIC = 1,   // DER RSAPublicKey (the subjectPublicKey bits)
    KOA_KEY_RSA_PRIVATE = 2,  // PKCS#8 privateKey octets, rsaEncryption
    KOA_KEY_DSA_PUBLIC = 4,   // the subjectPublicKey bits of an id-dsa key
    KOA_KEY_DSA_PRIVATE = 8,  // PKCS#8 privateKey octets, id-dsa
    KOA_KEY_UNKNOWN = 255,    // read only: a public key of an algorithm the library does not know

    // Byte-form types beyond the original four (the numbers 1-255 are the
    // original table's).
    KOA_KEY_EC_PUBLIC = 256,        // id-ecPublicKey on a named curve (P-256, P-384, P-521, SM2)
    KOA_KEY_EC_PRIVATE = 257,
    KOA_KEY_ED25519_PUBLIC = 258,
    KOA_KEY_ED25519_PRIVATE = 259,
    KOA_KEY_ED448_PUBLIC = 260,
    KOA_KEY_ED448_PRIVATE = 261,
    KOA_KEY_RSA_PSS_PUBLIC = 262,   // id-RSASSA-PSS, with or without parameters
    KOA_KEY_RSA_PSS_PRIVATE = 263
};

// Signature algorithm numbers of the algorithm fields of certificates,
// requests and CRLs.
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

// A key. Types 1, 2, 4, 8 and 145 carry bytes in key.buffer (owned by the
// record); types 16, 32, 64, 128 and 146 carry a number in key.number.
// extra is a raw block that the library never fills; it is released with the
// record when set.
struct key_struct {
    long type;
    union {
        buffer_struct* buffer;
        long number;
    } key;
    void* extra;
};

// A calendar time. timetype is set by the readers (1 UTCTime, 2
// GeneralizedTime); zone is the offset from UTC in whole hours (0 = Z).
// A record is valid when second lies in 0-59.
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

// The library's own key encoding, SEQUENCE { INTEGER type, value }, where the
// value is an INTEGER for the number-form types and an OCTET STRING for the
// byte-form types. The class holds nothing; its methods work on the record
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
    // FREE_KEY. 30 00 returns 0 and creates nothing.
    long Decode(key_struct** pkey, long length, unsigned char* data);
    // A new record equal to key (extra is not copied); NULL for NULL or an
    // unknown type.
    key_struct* Dup_KEY(key_struct* key);
    // Releases *pkey and sets it to NULL. -5 when pkey is NULL.
    long FREE_KEY(key_struct** pkey);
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
