// koaenc names and strings: ASN.1 string values with GBK text, the
// fixed-field distinguished name, distinguished names as text, general names
// and name constraints.
//
// Text on the caller's side is GBK (code page 936): ASCII bytes and
// double-byte codes whose lead byte has its top bit set. In the DER it
// becomes a BMPString (UCS-2) or a UTF8String where the class says so.
#ifndef KOAENC_NAME_H
#define KOAENC_NAME_H

#include "koaenc/foundation.h"

// ---- records -----------------------------------------------------------

// One field of a distinguished name. type 2 leaves the field out of every
// encoding; any other value writes it (decoders store 1). name holds at most
// 127 bytes of text (ASCII or GBK) and a zero byte.
struct nameofdn_struct {
    long type;
    char name[128];
};

// The eleven fields of a name, in the order in which they are written; NULL
// is an absent field. Whoever holds the record owns every field in it.
struct relativename_struct {
    nameofdn_struct* C_Name;    // countryName 2.5.4.6
    nameofdn_struct* S_Name;    // stateOrProvinceName 2.5.4.8
    nameofdn_struct* L_Name;    // localityName 2.5.4.7
    nameofdn_struct* O_Name;    // organizationName 2.5.4.10
    nameofdn_struct* OU1_Name;  // organizationalUnitName 2.5.4.11 (four of them)
    nameofdn_struct* OU2_Name;
    nameofdn_struct* OU3_Name;
    nameofdn_struct* OU4_Name;
    nameofdn_struct* CN_Name;   // commonName 2.5.4.3
    nameofdn_struct* E_Name;    // emailAddress 1.2.840.113549.1.9.1
    nameofdn_struct* DC_Name;   // domainComponent 0.9.2342.19200300.100.1.25 (read only)
};

// ---- C_KOA_ENC_String ----------------------------------------------------

// One string value with a universal tag the caller chooses: 12 UTF8String,
// 19 PrintableString, 20 T61String, 22 IA5String, 30 BMPString, or any other
// single-octet tag number 0-30 (16 and 17 are written constructed). For type
// 12 the held text is GBK and the DER carries it as UTF-8; every other type
// is written with the held bytes unchanged.
//
//   C_KOA_ENC_String s;
//   s.SetStr(gbk, len, 12);
//   long n = s.Encode(NULL);            // then Encode(area of n bytes)
//
// GetStr returns the object's own buffer (valid until the next SetStr,
// Decode or destruction). Decode reads one element at the start of the bytes
// (any class; bytes after it are ignored) and converts UTF-8 content back
// to GBK; BMPString content is kept as it stands.
class KOAENC_API C_KOA_ENC_String {
public:
    C_KOA_ENC_String();
    C_KOA_ENC_String(const C_KOA_ENC_String&);
    C_KOA_ENC_String& operator=(const C_KOA_ENC_String&);
    virtual ~C_KOA_ENC_String();

    // Copies length bytes as the string and sets the type. -5 for NULL data,
    // length 0 or less, or a type outside 0-30 (nothing changes); -3 when
    // the copy cannot be made (the old string is gone, the type unchanged).
    long SetStr(unsigned char* data, long length, long type);
    buffer_struct* GetStr();
    // The type; -1 when none was ever set.
    long GetType();

    // The DER element; 0 when no string is held or it cannot be built.
    long Encode(unsigned char* out);
    // 0; -1 for NULL data, length 0, a header that cannot be read, content
    // running past length or a tag of more than one octet; -5 for a negative
    // length; -3 when memory runs out or the content is empty (an empty
    // string cannot be held: the held string is then released). The type
    // takes the element's tag number even when a later step fails.
    long Decode(long length, unsigned char* data);

private:
    buffer_struct* m_string;
    long m_type;
};

// ---- C_KOA_RDNSequence -----------------------------------------------------

// An X.509 Name from fixed fields: C, ST, L, O, OU1-OU4, CN, E (and DC, which
// only Decode fills). Encode writes one single-valued RDN per field that is
// present and whose type is not 2, in that order. Values are written as
// PrintableString when every byte is in the PrintableString set, as
// T61String when a byte has its top bit set (GBK bytes unchanged), and as
// IA5String otherwise.
//
//   nameofdn_struct cn = {1, "Server One"};
//   C_KOA_RDNSequence n;
//   n.Set_CN_Name(&cn);
//   long len = n.Encode(NULL);         // then Encode(area of len bytes)
//
// Setters copy the record; getters return the object's own record (valid
// until the next setter, Decode or destruction), NULL when absent.
// Decode reads every AttributeTypeAndValue of a Name in order, whatever RDN
// it stands in: a value becomes the field's text unchanged (type 1), a
// BMPString is converted to GBK; unknown attributes are ignored; a fifth and
// later OU is dropped; a repeated field keeps the last value.
class KOAENC_API C_KOA_RDNSequence {
public:
    C_KOA_RDNSequence();
    C_KOA_RDNSequence(const C_KOA_RDNSequence&);
    C_KOA_RDNSequence& operator=(const C_KOA_RDNSequence&);
    virtual ~C_KOA_RDNSequence();

    // Each setter: NULL changes nothing (0); a name without a zero byte in
    // its 128 bytes is refused with -5; -3 when the record cannot be made.
    long Set_C_Name(nameofdn_struct* name);
    long Set_S_Name(nameofdn_struct* name);  // stateOrProvinceName
    long Set_L_Name(nameofdn_struct* name);
    long Set_O_Name(nameofdn_struct* name);
    long Set_OU1_Name(nameofdn_struct* name);
    long Set_OU2_Name(nameofdn_struct* name);
    long Set_OU3_Name(nameofdn_struct* name);
    long Set_OU4_Name(nameofdn_struct* name);
    long Set_CN_Name(nameofdn_struct* name);
    long Set_E_Name(nameofdn_struct* name);

    nameofdn_struct* Get_C_Name();
    nameofdn_struct* Get_S_Name();
    nameofdn_struct* Get_L_Name();
    nameofdn_struct* Get_O_Name();
    nameofdn_struct* Get_OU1_Name();
    nameofdn_struct* Get_OU2_Name();
    nameofdn_struct* Get_OU3_Name();
    nameofdn_struct* Get_OU4_Name();
    nameofdn_struct* Get_CN_Name();
    nameofdn_struct* Get_E_Name();

    // The DER Name (30 00 when nothing is set); -3 on memory.
    long Encode(unsigned char* out);
    // NULL data or length 0: the object is left with an empty name, 0.
    // -5 for a negative length; -1 when the bytes do not start with a Name,
    // a value is not a universal element, is longer than 127 bytes (after
    // conversion to GBK), holds a zero byte or is a BMPString of odd length;
    // -3 on memory. A failure leaves the object as it was.
    long Decode(long length, unsigned char* data);

private:
    long set_field(nameofdn_struct* relativename_struct::*field, const nameofdn_struct* name);
    nameofdn_struct* get_field(nameofdn_struct* relativename_struct::*field);

    relativename_struct* m_name;
};

#endif
