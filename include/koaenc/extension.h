// koaenc extension values. Each class holds the fields of one X.509 extension
// value and converts them to and from the DER of that value (the content of
// extnValue). To issue, fill an object, take the bytes from Encode and put
// them with the extension's number and critical flag into a
// certextension_struct; to read, hand the value bytes of a
// certextension_struct to the Decode of the class its number names.
//
// Decode(len, in) walks the value up to exactly len bytes: bytes left after
// the outer element are malformed input (-1).
#ifndef KOAENC_EXTENSION_H
#define KOAENC_EXTENSION_H

#include "koaenc/foundation.h"
#include "koaenc/name.h"

// Extension numbers of certextension_struct::type.
enum koa_extension_number : long {
    KOA_EXT_SUBJECT_DIRECTORY_ATTRIBUTES = 9,
    KOA_EXT_SUBJECT_KEY_IDENTIFIER = 14,
    KOA_EXT_KEY_USAGE = 15,
    KOA_EXT_PRIVATE_KEY_USAGE_PERIOD = 16,
    KOA_EXT_SUBJECT_ALT_NAME = 17,
    KOA_EXT_ISSUER_ALT_NAME = 18,
    KOA_EXT_BASIC_CONSTRAINTS = 19,
    KOA_EXT_CRL_NUMBER = 20,
    KOA_EXT_REASON_CODE = 21,
    KOA_EXT_HOLD_INSTRUCTION_CODE = 23,
    KOA_EXT_INVALIDITY_DATE = 24,
    KOA_EXT_DELTA_CRL_INDICATOR = 27,
    KOA_EXT_ISSUING_DISTRIBUTION_POINT = 28,
    KOA_EXT_CERTIFICATE_ISSUER = 29,
    KOA_EXT_NAME_CONSTRAINTS = 30,
    KOA_EXT_CRL_DISTRIBUTION_POINTS = 31,
    KOA_EXT_CERTIFICATE_POLICIES = 32,
    KOA_EXT_POLICY_MAPPINGS = 33,
    KOA_EXT_AUTHORITY_KEY_IDENTIFIER = 35,
    KOA_EXT_POLICY_CONSTRAINTS = 36,
    KOA_EXT_EXT_KEY_USAGE = 37,
    KOA_EXT_AUTHORITY_INFO_ACCESS = 48,
    KOA_EXT_MS_SMARTCARD_LOGON = 49,     // read only: never written
    KOA_EXT_MS_TEMPLATE_NAME = 50,
    KOA_EXT_UNKNOWN = 255
};

// AuthorityKeyIdentifier ::= SEQUENCE {
//   keyIdentifier [0] IMPLICIT OCTET STRING OPTIONAL,
//   authorityCertIssuer [1] GeneralNames OPTIONAL,
//   authorityCertSerialNumber [2] IMPLICIT INTEGER OPTIONAL }
// The issuer is held as the DER of a GeneralNames SEQUENCE (as
// C_KOA_GeneralName_s writes it), the serial number as its big-endian
// magnitude. Decode keeps fields that the input does not carry.
class KOAENC_API C_KOA_AuthKeyID {
public:
    C_KOA_AuthKeyID();
    C_KOA_AuthKeyID(const C_KOA_AuthKeyID&);
    C_KOA_AuthKeyID& operator=(const C_KOA_AuthKeyID&);
    virtual ~C_KOA_AuthKeyID();

    long SetKeyID(buffer_struct* id);
    buffer_struct* GetKeyID();
    long SetCertIssuer(buffer_struct* generalNames);
    buffer_struct* GetCertIssuer();
    long SetAuthCertSN(buffer_struct* serial);
    buffer_struct* GetAuthCertSN();

    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    buffer_struct* m_keyID;
    buffer_struct* m_certIssuer;
    buffer_struct* m_certSN;
};

// SubjectKeyIdentifier ::= OCTET STRING. The caller supplies the octets
// (typically the SHA-1 of the subject public key bits). Encode gives 0 when
// no identifier is held; Decode drops the held identifier first.
class KOAENC_API C_KOA_SubKeyID {
public:
    C_KOA_SubKeyID();
    C_KOA_SubKeyID(const C_KOA_SubKeyID&);
    C_KOA_SubKeyID& operator=(const C_KOA_SubKeyID&);
    virtual ~C_KOA_SubKeyID();

    long SetKeyID(buffer_struct* id);
    buffer_struct* GetKeyID();

    long Encode(unsigned char* out);
    long Decode(long len, unsigned char* in);

private:
    buffer_struct* m_keyID;
};

#endif
