// koaenc certificate classes: the to-be-signed certificate, the signed
// certificate, and the PKCS#10 request in the same two parts.
//
// The library signs nothing. To issue a certificate: fill a C_KOA_CertInfo,
// take its DER from Encode, sign those bytes with your own means, and hand
// the DER, the algorithm number and the signature to a C_KOA_Cert. Reading
// runs the other way: C_KOA_Cert::Decode splits a certificate, and
// C_KOA_CertInfo::Decode reads the fields of its TBS bytes (the signature can
// be checked over GetCertInfo() before reading anything).
//
// Every Encode follows one protocol:
//   long n = obj.Encode(NULL);          // the length, nothing written
//   std::vector<unsigned char> der(n);
//   obj.Encode(der.data());             // writes exactly n bytes
// Setters copy what they are given; the caller keeps its records. Getters
// return pointers into the object: do not release them, and do not keep them
// past the next setter, Decode or the object's destruction.
//
// Signature algorithm numbers: koa_algorithm in foundation.h (4 md2WithRSA,
// 5 md5WithRSA, 6 sha1WithRSA, 18 dsa-with-sha1, 32-35 SHA-2 with RSA, 40-42
// RSASSA-PSS, 48-50 ECDSA, 56 Ed25519, 57 Ed448, 64 SM2 with SM3, 72
// dsa-with-sha256). An algorithm outside the table reads as 255 with its
// whole AlgorithmIdentifier in GetSignAlgoParams, from which it is written
// back; 255 without it cannot be written (-2).
#ifndef KOAENC_CERTIFICATE_H
#define KOAENC_CERTIFICATE_H

#include "koaenc/foundation.h"

namespace koa {
struct RequestAttributes;  // the library's own
class Arena;               // the records and bytes one Decode made
}

// The lists grow with what they hold, up to these bounds against hostile
// input (far above real use); an adder or a Decode past a bound gives -6.
enum koa_certificate_limits : long {
    KOA_MAX_EXTENSIONS = 256,             // per extension list, recognised and self-defined each
    KOA_CERT_MAX_EXTENSIONS = 256,        // recognised extensions per certificate
    KOA_CERT_MAX_SELF_EXTENSIONS = 256,   // self-defined extensions per certificate
    KOA_REQ_MAX_ATTRIBUTES = 256          // attributes per request
};

// The library's own storage of an extension list, held inside the classes
// that carry one; callers use the classes' accessors, never these fields.
struct koa_extension_lists {
    certextension_struct** known;
    long known_count;
    long known_capacity;  // negative: an array of that many in a Decode's storage
    certextension_struct* known_one;  // the one item while known_capacity is 0
    selfdefext_struct** self;
    long self_count;
    long self_capacity;
    selfdefext_struct* self_one;
    long* order;  // the order of the input when it mixed the two kinds
    long order_count;
};

// Request attribute kinds of attribute_struct::type.
enum koa_attribute_type : long {
    KOA_ATTR_CHALLENGE_PASSWORD = 1,    // 1.2.840.113549.1.9.7, PrintableString
    KOA_ATTR_UNSTRUCTURED_NAME = 2,     // 1.2.840.113549.1.9.2, IA5String
    KOA_ATTR_UNSTRUCTURED_ADDRESS = 3,  // 1.2.840.113549.1.9.8, PrintableString
    KOA_ATTR_PKCS9_63 = 4,              // 1.2.840.113549.1.9.63, OCTET STRING
    KOA_ATTR_PKCS9_62 = 5,              // 1.2.840.113549.1.9.62, OCTET STRING
    KOA_ATTR_UNKNOWN = 255              // read only
};

// TBSCertificate ::= SEQUENCE {
//   version [0] EXPLICIT INTEGER DEFAULT v1 (written for v2 and v3 only),
//   serialNumber INTEGER, signature AlgorithmIdentifier (parameters NULL),
//   issuer Name, validity SEQUENCE { Time, Time }, subject Name,
//   subjectPublicKeyInfo, issuerUniqueID [1] IMPLICIT BIT STRING OPTIONAL,
//   subjectUniqueID [2] IMPLICIT BIT STRING OPTIONAL,
//   extensions [3] EXPLICIT SEQUENCE OF Extension OPTIONAL }
//
// Version 0 = v1, 1 = v2, 2 = v3. Unique IDs need version 1 or 2 (set, read
// back, written); extensions need version 2 (added, written). Both count
// getters, GetExsCount and GetSelfExtCont, move the object to version 2.
//
// Issuer and subject are DER Names (from the name classes, or taken from a
// certificate) and are written byte for byte. The public key is a key_struct
// of a public key type (koa_key_type: RSA, DSA, EC, Ed25519, Ed448, RSA-PSS,
// or 255 with its whole AlgorithmIdentifier). Recognised extensions are certextension_struct records (value =
// the DER of the extension value); others are selfdefext_struct records with
// a dotted identifier of any number of arcs. Each list holds up to
// KOA_MAX_EXTENSIONS (256). Encode writes the extensions read by Decode in
// the order of the input, then the ones added, recognised before
// self-defined.
//
// Times: a date is written as GeneralizedTime when its year lies outside
// 1950-2049 (a UTCTime cannot hold it) or when its record's timetype is 2
// (as Decode sets it for a GeneralizedTime, so that such a date is written
// back as it came); otherwise as UTCTime.
//
// Serial number: the buffer holds the big-endian magnitude (written with
// its leading zero octets dropped and one 0x00 put in front of a first
// octet of 0x80 or above). Decode also reads, as OpenSSL does and RFC 5280
// 4.1.2.2 asks, negative serials and serials longer than 20 octets: a
// negative one is held as the INTEGER's content octets as read (two's
// complement), GetSerialNegative() gives 1, and Encode writes those octets
// back unchanged. SetSerialNumber always sets a non-negative magnitude.
//
// Encode: -5 without serial number, issuer, subject, public key or validity
// (or with a date whose second lies outside 0-59); -2 for an algorithm or key
// type the library cannot write; -1 for an issuer or subject that is not a
// Name. Decode(length, data) reads exactly one TBSCertificate in DER filling
// length: version absent for v1, 1 or 2 (an explicit version 0 is -1: it is
// the DEFAULT), unique IDs only from v2 and of whole octets, extensions only
// in v3, every field in order with nothing after it, minimal INTEGERs, times
// as the time reader takes them, algorithm parameters that fit their row;
// a key of an algorithm outside the table reads as type 255 and is written
// back from what was read; PSS parameters outside the table are -2.
// Extensions:
// the same identifier twice is -1 (stricter than OpenSSL, which reads
// duplicates: a reader taking the first and a verifier the second would
// disagree), an empty [3] list, an empty extnValue and an explicit critical
// FALSE (the DEFAULT) are -1, more than 256 of either kind is -6.
// Decode: -5 for NULL data or a length of 0 or less; -1 for anything else
// that is not such a TBSCertificate; -3 on memory. The object is unchanged
// after every failure.
class KOAENC_API C_KOA_CertInfo {
public:
    C_KOA_CertInfo();
    C_KOA_CertInfo(const C_KOA_CertInfo&);
    C_KOA_CertInfo& operator=(const C_KOA_CertInfo&);
    virtual ~C_KOA_CertInfo();

    // 0, 1 or 2; any other value: -5, version unchanged.
    long SetVersion(long version);
    long GetVersion();
    // Stored unchecked; Encode checks it.
    long SetSignAlgo(long algorithm);
    long GetSignAlgo();
    // The signature algorithm's parameters (see koa_algorithm in
    // foundation.h): NULL when the number alone writes the identifier;
    // otherwise the RSASSA-PSS-params DER of a PSS algorithm, or a whole
    // AlgorithmIdentifier (algorithm 255, or a form read that the number
    // does not write). Decode sets them; the setter copies (NULL or empty
    // clears); SetSignAlgo with another number clears them.
    long SetSignAlgoParams(buffer_struct* params);
    buffer_struct* GetSignAlgoParams();
    // The big-endian magnitude of the serial number (see above).
    long SetSerialNumber(buffer_struct* serial);
    buffer_struct* GetSerialNumber();
    // 1 when the serial number read was negative (the buffer then holds its
    // two's-complement content octets), else 0.
    long GetSerialNegative();
    // DER Names; not looked at before Encode.
    long SetIssuer(buffer_struct* name);
    buffer_struct* GetIssuer();
    long SetSubject(buffer_struct* name);
    buffer_struct* GetSubject();
    // Copies both dates; NULL: -5, validity unchanged.
    long SetValidity(validity_struct* validity);
    validity_struct* GetValidity();
    // NULL: -5; a type that is not a public key type: -2 (key unchanged in
    // both cases). The key's bytes and params are checked by Encode.
    long SetPublicKey(key_struct* key);
    key_struct* GetPublickey();
    // -8 unless the version is 1 or 2. The getters give NULL unless the
    // version is 1 or 2.
    long SetIssuerUID(buffer_struct* id);
    long SetSubjectUID(buffer_struct* id);
    buffer_struct* GetIssuerUID();
    buffer_struct* GetSubjectUID();

    // Adds a copy of ext: -5 for NULL, a record without value or a type the
    // list holds already; 0 and nothing added while the version is not 2;
    // -6 when 256 are held; -3 on memory. A type that has no identifier to
    // write is left out by Encode.
    long AddExsion(certextension_struct* ext);
    // Moves the object to version 2, then gives the number of extensions.
    long GetExsCount();
    // Index 1 to the count; NULL for another index.
    certextension_struct* GetExsion(long index);
    // Adds a copy of ext: -5 for NULL, a record without oid or value, or an
    // identifier the object holds already; 0 and nothing added while the
    // version is not 2; -6 when 256 are held; -3 on memory.
    long AddSelfExt(selfdefext_struct* ext);
    // Moves the object to version 2, then gives the number of self-defined
    // extensions.
    long GetSelfExtCont();
    selfdefext_struct* GetSelfExt(long index);

    long Encode(unsigned char* out);
    long Decode(long length, unsigned char* data);

private:
    long m_version;
    long m_signAlgo;
    buffer_struct* m_signAlgoParams;
    buffer_struct* m_serialNumber;
    long m_serialNegative;
    buffer_struct* m_issuer;
    buffer_struct* m_subject;
    validity_struct* m_validity;
    key_struct* m_publicKey;
    buffer_struct* m_issuerUID;
    buffer_struct* m_subjectUID;
    koa_extension_lists m_exts;
    koa::Arena* m_arena;  // what the last Decode read the fields into; NULL before

    void release_fields();
};

// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm
// AlgorithmIdentifier, signatureValue BIT STRING }.
//
// The TBS bytes are held and written exactly as given (after a check that
// they are exactly one TBSCertificate, by the rules of C_KOA_CertInfo), so
// the signature made over them stays valid. The signature holds the
// signatureValue bits without the unused-bits octet. The outer
// signatureAlgorithm is the TBS's own (RFC 5280 4.1.1.2): Encode writes the
// bytes of the TBS's signature field when the number names the same
// algorithm and no parameters are held (so a certificate of any algorithm,
// or of the OIW sha1WithRSA identifier, is written back as it came), and
// refuses another algorithm with -1.
//
// Encode: 0 while the TBS or the signature is unset; -1 for TBS bytes that
// are not one TBSCertificate or name another algorithm; -2 for an algorithm
// number the library cannot write; -5 for parameters that do not fit it.
// Decode(length, data) reads exactly one Certificate filling length: -5 for
// NULL data or a length below 1; -1 for bytes after it, a TBS that
// C_KOA_CertInfo::Decode refuses for its shape, an outer signatureAlgorithm
// that differs from the TBS's signature field (stricter than OpenSSL, which
// reads the mismatch and only fails to verify it), a signature that is
// empty or not whole octets; -2 for PSS parameters outside the table. The
// object is unchanged after any failure.
class KOAENC_API C_KOA_Cert {
public:
    C_KOA_Cert();
    C_KOA_Cert(const C_KOA_Cert&);
    C_KOA_Cert& operator=(const C_KOA_Cert&);
    virtual ~C_KOA_Cert();

    long SetSignAlgo(long algorithm);
    long GetSignAlgo();
    // The signature algorithm's parameters (see koa_algorithm in
    // foundation.h): NULL when the number alone writes the identifier;
    // otherwise the RSASSA-PSS-params DER of a PSS algorithm, or a whole
    // AlgorithmIdentifier (algorithm 255, or a form read that the number
    // does not write). Decode sets them; the setter copies (NULL or empty
    // clears); SetSignAlgo with another number clears them.
    long SetSignAlgoParams(buffer_struct* params);
    buffer_struct* GetSignAlgoParams();
    // The DER of the TBSCertificate (as C_KOA_CertInfo::Encode gives it).
    long SetCertInfo(buffer_struct* tbs);
    buffer_struct* GetCertInfo();
    // The signature bytes.
    long SetSigned(buffer_struct* signature);
    buffer_struct* GetSigned();

    long Encode(unsigned char* out);
    long Decode(long length, unsigned char* data);

private:
    long m_signAlgo;
    buffer_struct* m_signAlgoParams;
    buffer_struct* m_certInfo;
    buffer_struct* m_signed;
    koa::Arena* m_arena;  // what the last Decode read the fields into; NULL before
};

// CertificationRequestInfo ::= SEQUENCE { version INTEGER, subject Name,
//   subjectPKInfo SubjectPublicKeyInfo,
//   attributes [0] IMPLICIT SET OF Attribute (always written; A0 00 when
//   empty) }, Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, SET { value } }.
//
// The version is 0 unless read by Decode (SetVersion changes nothing). The
// signature algorithm is only carried for the caller: the info neither
// writes nor reads it. Attributes are written in the order they were read
// or added; each value is the string content of its kind (see
// koa_attribute_type), unchecked. A kind outside 1-5 or a record without
// value is left out, unless it was read and not changed since: an attribute
// read by Decode is written back exactly as it came as long as its record
// keeps the type and value it was read with (unknown attributes, values of
// other string types, several values), so that Decode and Encode give the
// same bytes.
//
// Requested extensions: the extensionRequest attribute
// (1.2.840.113549.1.9.14, SET { Extensions }) is not an attribute record;
// its extensions are certextension_struct and selfdefext_struct records,
// read, added and written as a certificate's are (same rules, 256 of each
// kind, identifiers of any length). Encode writes the attribute when it
// holds an extension (or when Decode read one, empty included): where it
// stood in the input, otherwise after the other attributes.
//
// Decode reads values wrapped in their SET (the standard form) and bare
// values (the form older versions of this library wrote); a value of type
// OCTET STRING, PrintableString, T61String, IA5String, UniversalString or
// BMPString is kept as its content bytes, a UTF8String is converted to GBK
// (when GBK holds it exactly; otherwise the value stays NULL); any other
// value, or a SET of several values, leaves the record's value NULL. An
// unknown identifier gives type 255. Such attributes are still written back
// as they came.
//
// Encode: 0 while the name is unset or the key is missing, not a public key
// type, or without bytes; -1 for a name that is not a DER Name; -5 or -2 for
// a key whose bytes or params do not fit its type (as C_KOA_CertInfo).
// Decode(length, data) reads exactly one CertificationRequestInfo filling
// length: -5 for NULL data or a length below 1; -1 for bytes that are not
// one, bytes after it, more than one extensionRequest, or requested
// extensions that break the extension-list rules (the same identifier
// twice included); -6 for more than 256 attributes or requested extensions
// of a kind; -3 on memory; the object is unchanged after every failure.
class KOAENC_API C_KOA_CertReqInfo {
public:
    C_KOA_CertReqInfo();
    C_KOA_CertReqInfo(const C_KOA_CertReqInfo&);
    C_KOA_CertReqInfo& operator=(const C_KOA_CertReqInfo&);
    virtual ~C_KOA_CertReqInfo();

    // Changes nothing; returns 0.
    long SetVersion(long version);
    long GetVersion();
    long SetSignAlgo(long algorithm);
    long GetSignAlgo();
    // The signature algorithm's parameters (see koa_algorithm in
    // foundation.h): NULL when the number alone writes the identifier;
    // otherwise the RSASSA-PSS-params DER of a PSS algorithm, or a whole
    // AlgorithmIdentifier (algorithm 255, or a form read that the number
    // does not write). Decode sets them; the setter copies (NULL or empty
    // clears); SetSignAlgo with another number clears them.
    long SetSignAlgoParams(buffer_struct* params);
    buffer_struct* GetSignAlgoParams();
    // The DER subject Name.
    long SetName(buffer_struct* name);
    buffer_struct* GetName();
    // NULL: -5; a type that is not a public key type: 0 and the key
    // unchanged.
    long SetPublicKey(key_struct* key);
    key_struct* GetPublicKey();
    // Adds a copy of attr: -5 for NULL or a record without value; -6 when
    // 256 are held; -3 on memory. The type is not checked here.
    long AddAttribute(attribute_struct* attr);
    long GetAttrCount();
    // Index 1 to the count; NULL otherwise.
    attribute_struct* GetAttribute(long index);

    // The requested extensions (extensionRequest). AddReqExsion: a copy of
    // ext; -5 for NULL, a record without value or a type held already; -6
    // when 256 are held; -3 on memory. AddReqSelfExt the same for a
    // self-defined record (-5 also without oid, or for an identifier held
    // already). The getters take an index from 1 to the count.
    long AddReqExsion(certextension_struct* ext);
    long GetReqExsCount();
    certextension_struct* GetReqExsion(long index);
    long AddReqSelfExt(selfdefext_struct* ext);
    long GetReqSelfExtCount();
    selfdefext_struct* GetReqSelfExt(long index);

    long Encode(unsigned char* out);
    long Decode(long length, unsigned char* data);

private:
    long m_version;
    buffer_struct* m_name;
    long m_signAlgo;
    buffer_struct* m_signAlgoParams;
    key_struct* m_publicKey;
    koa::RequestAttributes* m_attributes;  // attributes and requested extensions; NULL while empty
    koa::Arena* m_arena;  // what the last Decode read the name, key and extensions into; NULL before
};

// CertificationRequest ::= SEQUENCE { certificationRequestInfo,
// signatureAlgorithm AlgorithmIdentifier, signature BIT STRING }. As with
// C_KOA_Cert, the info bytes are held and written exactly as given, after a
// check that they are exactly one CertificationRequestInfo.
//
// Encode: 0 while the info or the signature is unset; -1 for info bytes that
// are not one CertificationRequestInfo; -2 for an algorithm number the
// library cannot write; -5 for an algorithm the request's own key does not
// make (ECDSA with an RSA key, PKCS#1 v1.5 with an RSA-PSS key) or
// parameters that do not fit the number. Decode(length, data) reads exactly
// one CertificationRequest filling length: -5 for NULL data or a length
// below 1; -1 for bytes that are not one (bytes after it included), an info
// that C_KOA_CertReqInfo::Decode refuses for its shape, an algorithm the
// request's own key does not make, a signature that is empty or not whole
// octets; the object is unchanged after any failure.
class KOAENC_API C_KOA_CertReq {
public:
    C_KOA_CertReq();
    C_KOA_CertReq(const C_KOA_CertReq&);
    C_KOA_CertReq& operator=(const C_KOA_CertReq&);
    virtual ~C_KOA_CertReq();

    long SetSignAlgo(long algorithm);
    long GetSignAlgo();
    // The signature algorithm's parameters (see koa_algorithm in
    // foundation.h): NULL when the number alone writes the identifier;
    // otherwise the RSASSA-PSS-params DER of a PSS algorithm, or a whole
    // AlgorithmIdentifier (algorithm 255, or a form read that the number
    // does not write). Decode sets them; the setter copies (NULL or empty
    // clears); SetSignAlgo with another number clears them.
    long SetSignAlgoParams(buffer_struct* params);
    buffer_struct* GetSignAlgoParams();
    long SetCertReqInfo(buffer_struct* info);
    buffer_struct* GetCertReqInfo();
    long SetSigned(buffer_struct* signature);
    buffer_struct* GetSigned();

    long Encode(unsigned char* out);
    long Decode(long length, unsigned char* data);

private:
    long m_signAlgo;
    buffer_struct* m_signAlgoParams;
    buffer_struct* m_certReqInfo;
    buffer_struct* m_signed;
    koa::Arena* m_arena;  // what the last Decode read the fields into; NULL before
};

#endif
