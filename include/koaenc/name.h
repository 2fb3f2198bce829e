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

// An other name: the arcs of its type-id and its value bytes. Records that
// the library fills hold room for 12 arcs or more (-1 after the last; an
// identifier may have up to 128 arcs) and a zero byte after the value.
// value_tag is the identifier octet of the value inside [0] (0x0C
// UTF8String, 0x04 OCTET STRING, 0x30 SEQUENCE, ...), and value holds that
// element's content bytes unchanged. value_tag 0 (what a record initialised
// without it holds) asks for the classic rule: the user principal name as
// GBK text written as a UTF8String, any other identifier of ten arcs as a
// UTF8String, every other as an OCTET STRING. Decode gives a user principal
// name whose text GBK can hold as GBK with value_tag 0, every other value
// with its own identifier octet.
struct otherName_st2 {
    long* type_id;
    long type_id_count;
    unsigned char* value;
    long value_length;
    long value_tag;
};

// One GeneralSubtree of a name constraint: base is the complete DER of one
// GeneralName (as C_KOA_GeneralName writes it); minimum 0 is the default and
// is not written; maximum -1, or any value not above minimum, is absent.
struct generalsubtree_struct {
    buffer_struct* base;
    long minimum;
    long maximum;
};

// ---- C_KOA_ENC_String ----------------------------------------------------

// The type of a UTF8String whose text is held as UTF-8, unconverted: what
// Decode gives for a UTF8String that GBK cannot hold exactly (a character
// without a GBK code, a zero byte, malformed UTF-8), and what a caller sets
// to write UTF-8 text of its own. Written as a UTF8String with the bytes
// unchanged.
#define KOA_STRING_UTF8_AS_IS 268

// One string value with a universal tag the caller chooses: 12 UTF8String,
// 19 PrintableString, 20 T61String, 22 IA5String, 30 BMPString, or any other
// single-octet tag number 1-30 (8, 11, 16 and 17 are written constructed;
// type 0 can be held but writes nothing), or
// KOA_STRING_UTF8_AS_IS. For type 12 the held text is GBK and the DER
// carries it as UTF-8; every other type is written with the held bytes
// unchanged.
//
//   C_KOA_ENC_String s;
//   s.SetStr(gbk, len, 12);
//   long n = s.Encode(NULL);            // then Encode(area of n bytes)
//
// GetStr returns the object's own buffer (valid until the next SetStr,
// Decode or destruction). Decode reads one element at the start of the bytes
// (any class, which Encode writes back as universal; bytes after it are
// ignored) and converts UTF-8 content back
// to GBK when GBK holds it exactly (type 12), else keeps it as it is (type
// KOA_STRING_UTF8_AS_IS); BMPString content is kept as it stands.
class KOAENC_API C_KOA_ENC_String {
public:
    C_KOA_ENC_String();
    C_KOA_ENC_String(const C_KOA_ENC_String&);
    C_KOA_ENC_String& operator=(const C_KOA_ENC_String&);
    virtual ~C_KOA_ENC_String();

    // Copies length bytes as the string and sets the type. -5 for NULL data,
    // length 0 or less, or a type outside 0-30 and KOA_STRING_UTF8_AS_IS
    // (nothing changes); -3 when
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
// BMPString when a byte has its top bit set (GBK text), as IA5String for E
// and DC and as UTF8String for other ASCII text; a text in RFC 4514's hex
// form ('#' and the hex of one DER element) is written as that element.
//
//   nameofdn_struct cn = {1, "Server One"};
//   C_KOA_RDNSequence n;
//   n.Set_CN_Name(&cn);
//   long len = n.Encode(NULL);         // then Encode(area of len bytes)
//
// Setters copy the record; getters return the object's own record (valid
// until the next setter, Decode or destruction), NULL when absent.
// Decode reads every AttributeTypeAndValue of a Name in order, whatever RDN
// it stands in, into the fields (type 1): a string GBK can hold as its GBK
// text (UTF8String, BMPString and UniversalString converted, the one-byte
// string types unchanged), any other value (a character outside GBK, a zero
// byte, no string) as the hex form; unknown attributes are ignored; a fifth
// and later OU is dropped; a repeated field keeps the last value. The Name
// read is kept: Encode writes it back byte for byte as long as the fields
// are as Decode left them.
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
    // -5 for a negative length; -1 when the bytes do not start with a Name
    // (an empty RDN included) or a field's text would pass 127 bytes; -3 on
    // memory. Decode starts from an empty name: nothing of the earlier
    // name survives. Bytes that are not a Name leave it empty; after a field
    // whose text is too long, the fields read before it stay.
    long Decode(long length, unsigned char* data);

private:
    long set_field(nameofdn_struct* relativename_struct::*field, const nameofdn_struct* name);
    nameofdn_struct* get_field(nameofdn_struct* relativename_struct::*field);

    void release();

    relativename_struct* m_name;
    buffer_struct* m_der;         // the Name last read by Decode
    relativename_struct* m_read;  // the fields as Decode left them
    void* m_block;                // what Decode made, in one allocation (the library's own)
};

// ---- C_KOA_DN_STRING -------------------------------------------------------

struct koa_dn_read;  // the library's own record of a Name read

// One AttributeTypeAndValue of a Name as C_KOA_DN_STRING::Decode read it.
struct dnentry_struct {
    long rdn;                // the RDN it stands in, from 1, in the Name's order
    buffer_struct* oid;      // the attribute type as dotted text (any number of arcs)
    buffer_struct* keyword;  // the keyword the text gives it (CN, S, serialNumber, ...); NULL when it has none
    long type;               // the value's identifier octet: for strings their tag number (12 UTF8String,
                             // 19 PrintableString, 20 T61String, 22 IA5String, 28 UniversalString, 30 BMPString)
    buffer_struct* value;    // the value's content bytes, as read
    buffer_struct* der;      // the value's whole element, as read
    buffer_struct* utf8;     // the value as UTF-8 text (one-byte string types read as Latin-1); NULL when it is
                             // no string or a malformed one
};

// A distinguished name as text: items keyword=value separated by commas,
// the narrowest first, country last (CN=Server One,OU=Dept,O=Org,C=CN),
// to and from the DER of a Name, whose RDNs run the other way. The
// attributes of a multi-valued RDN are joined by '+' (CN=a+UID=b,O=Org).
//
// Values are escaped as RFC 4514 does: a backslash before , + " \ < > ;,
// before a leading # or space and a trailing space, and control characters
// as \XX; readers take \c as c and \XX as the byte. A value written
// '#' + hex is the DER of the value element itself (RFC 4514's form for
// values that are no string); Decode uses it for every value GBK cannot
// hold, so the text loses nothing. Texts written without escapes keep
// their meaning where they can: a '+' before a part that names no
// attribute is part of the value ("O=A+B"), and a '#' that does not start
// the hex of one DER element is text.
//
// Keywords (any case): C, S or ST, L, O, OU, CN, E, DC, serialNumber, SN
// (surname), GN (givenName), initials, generationQualifier, title, street,
// postalCode, businessCategory, organizationIdentifier, description, name,
// dnQualifier, pseudonym, UID, jurisdictionL, jurisdictionST, jurisdictionC
// (the long names, such as commonName, are read too), or a dotted
// identifier (2.5.4.45=x) for any other attribute. Text that the class
// writes uses these keywords (S for stateOrProvinceName, E for
// emailAddress) and the dotted identifier for attributes without one.
// Items with another keyword are skipped by Encode.
//
// Values given as text are written as PrintableString when every byte is
// in its set, else UTF8String (IA5String for E and DC); a value holding a
// byte with the top bit set is GBK and is written as a BMPString.
//
//   C_KOA_DN_STRING dn;
//   dn.Set_DN_String("CN=Server One,O=Org");
//   dn.Set_BaseDN("C=CN");              // appended to every text
//   long n = dn.Encode(NULL);           // then Encode(area of n bytes)
//
// A Name read by Decode is written back by Encode byte for byte as long as
// the text is the one Decode made (no base DN, no other text set, no order
// that changed it); otherwise Encode builds the Name from the text.
// Get_DN_String returns text owned by the object, valid until the next call
// (setters and Decode in between leave it alone) or the object's
// assignment or destruction; Get_DN_String_UTF8 the same text with its
// values in UTF-8, valid until its next call.
// Encode and Get_DN_String apply the keyword order (when its flag is set) to
// the held text itself, dropping the items whose keyword it does not list.
class KOAENC_API C_KOA_DN_STRING {
public:
    C_KOA_DN_STRING();
    C_KOA_DN_STRING(const C_KOA_DN_STRING&);
    C_KOA_DN_STRING& operator=(const C_KOA_DN_STRING&);
    virtual ~C_KOA_DN_STRING();

    // Copies the text; -5 for NULL or more than 65536 bytes (nothing
    // changes), -3 on memory. The item count is not changed.
    long Set_DN_String(char* text);
    // The text (ordered when the order flag is set), with a comma and the
    // base DN after it when one is set; NULL when memory runs out.
    char* Get_DN_String();
    // The same text in UTF-8: for a Name read by Decode every value in
    // UTF-8 (characters GBK does not have included, where the GBK text has
    // the hex form), otherwise the GBK text converted. NULL on memory.
    char* Get_DN_String_UTF8();
    // Keeps a copy of the base DN; -5 for NULL, -3 on memory (no base DN is
    // then held).
    long Set_BaseDN(char* base);
    // flag non-zero: Encode and Get_DN_String sort the items by the order, a
    // comma-separated list of keywords (default "CN,OU,O,L,S,ST,C,E"); order
    // NULL keeps the list. A keyword of more than 6 characters matches no
    // item. Always 0.
    long Set_DN_Order(int flag, char* order);
    // Appends key=value, the value escaped (the text is started afresh while
    // the count is 0). -5 for NULL arguments or a text that would pass 65536
    // bytes; -1 when the text is not empty and the key is neither a keyword
    // above or a dotted identifier nor, reduced to its letters C E L N O S U
    // W, one of C, CN, O, OU, S, L, E (so ST, DC, UID and SN pass, T does
    // not). Nothing changes on failure.
    long Add_DN_Item(char* key, char* value);
    long Get_DN_ItemCount();
    // Copies the keyword and the value (unescaped) of the index-th attribute
    // (from 1; the attributes of a multi-valued RDN count one by one), each
    // with a zero byte, into the caller's areas, which must hold 512 bytes
    // each. 0, also with nothing written for an empty text or an index
    // outside 1 to the count; -1 when the text holds fewer items, the item
    // has no equals sign or its keyword or value is longer than 511 bytes;
    // -5 for NULL areas.
    long Get_DN_Item(long index, char* key, char* value);
    // The attributes of the Name last read by Decode, in DER order (index
    // from 1); 0 and NULL before any Decode. The records belong to the object
    // and stay valid until the next Decode or its destruction.
    long Get_DN_EntryCount();
    dnentry_struct* Get_DN_Entry(long index);

    // The DER Name of the text and the base DN; sets the count to the number
    // of attributes with a keyword. 0 when memory runs out; -5 for a GBK
    // value of more than 256 characters.
    long Encode(unsigned char* out);
    // Text and count from a DER Name (bytes after it are ignored). NULL data
    // or length 0: nothing changes, 0. -5 for a negative length; -1 when the
    // bytes do not start with a Name (an empty RDN included); -6 for a Name
    // of more than 1024 attributes; -3 on memory. A failure leaves the
    // object unchanged.
    long Decode(long length, unsigned char* data);

private:
    long TurnDN(char* text);
    long GetOrder(char* order);
    long OrderDN(char* text, long length, long reverse);
    bool as_read() const;
    bool own_text();
    void set_text(char* text);
    void set_result(char* result);
    void release_all();

    long m_count;
    char* m_text;        // on the heap, or in m_read while it is the text Decode made
    char* m_baseDN;
    char* m_result;      // on the heap, or in m_read or m_retired
    char (*m_order)[8];  // on the heap, or the library's default order
    long m_orderCount;
    long m_orderFlag;
    char* m_utf8Result;
    koa_dn_read* m_read;     // the Name last read by Decode: its DER, text and entries, in one arena
    koa_dn_read* m_retired;  // the read before it, kept while m_result points into it
    // Where a read of a common Name is made when neither read holds it: a
    // Decode into a fresh object allocates nothing.
    alignas(16) unsigned char m_room[768];
};

// ---- C_KOA_GeneralName ------------------------------------------------------

// One GeneralName. Types and how each is held:
//   1 rfc822Name [1], 2 dNSName [2], 6 uniformResourceIdentifier [6]: the
//     text bytes (IA5String content, unchanged);
//   4 directoryName [4]: the DER of a Name (as C_KOA_RDNSequence or
//     C_KOA_DN_STRING writes it);
//   7 iPAddress [7]: the address as text: IPv4 dotted decimal a.b.c.d (each
//     number 0-255) or IPv6 (any RFC 4291 form when set; Decode writes the
//     RFC 5952 form: 2001:db8::1, a mapped IPv4 address with a dotted
//     quad), 4 or 16 octets; in a name constraint an address and mask,
//     address/mask (192.168.0.0/255.255.0.0, 2001:db8::/32 read, written
//     back with the mask as an address), 8 or 32 octets;
//   8 otherName [0]: an otherName_st2 set with SetOtherName (see there for
//     how its value is written);
//   255: x400Address [3], ediPartyName [5] or registeredID [8], only set by
//     Decode: the element is kept whole (GetRawName) and Encode writes it
//     back unchanged.
// Each type keeps its own slot; SetName, GetName and Encode work on the
// slot of the current type. Decode(len, in) reads exactly one GeneralName
// filling len: -1 for bytes after it, which Encode could not write back.
//
//   C_KOA_GeneralName gn;
//   gn.SetType(2);
//   gn.SetName(&dns);                  // buffer_struct with "a.com"
//   long n = gn.Encode(NULL);          // then Encode(area of n bytes)
//
// Getters return the object's own records, valid until the next setter,
// Decode or destruction.
class KOAENC_API C_KOA_GeneralName {
public:
    C_KOA_GeneralName();
    C_KOA_GeneralName(const C_KOA_GeneralName&);
    C_KOA_GeneralName& operator=(const C_KOA_GeneralName&);
    virtual ~C_KOA_GeneralName();

    // 1, 2, 4, 6, 7 or 8: 0; any other value: -2, type unchanged.
    long SetType(long type);
    long GetType();
    // Copies the buffer into the slot of the current type. -5 for NULL or an
    // empty buffer; -2 while no name type is set (-1 or 255); type 8:
    // nothing is stored, 0 (use SetOtherName); -3 on memory.
    long SetName(buffer_struct* name);
    // The slot of the current type (1, 2, 4, 6, 7); NULL otherwise or empty.
    buffer_struct* GetName();
    // Copies the other name. -5 for NULL, a negative count, more than 128
    // arcs, a value_tag outside 0-0xFF or of a multi-octet tag, or NULL
    // arrays with counts above 0; -1 when the type is not 8; -3 on memory.
    long SetOtherName(otherName_st2* other);
    otherName_st2* GetOthername();
    // Type 255: the whole GeneralName as read (its first octet A3, A5 or 88
    // tells the kind); NULL for every other type.
    buffer_struct* GetRawName();

    // The DER of one GeneralName; 0 for type -1. -1 for a directory name
    // that is not a Name or an IP text that is none of the forms above; -5
    // for an other name without record, identifier (two to 128 arcs) or
    // value; -3 on memory.
    long Encode(unsigned char* out);
    // Reads one GeneralName at the start of the bytes (bytes after it are
    // ignored). NULL data or length 0: 0, nothing changes; -5 for a negative
    // length; -1 for an element that is not a GeneralName in DER: a directory
    // name that is not exactly one Name, an IP address of other than 4, 8,
    // 16 or 32 octets, an other name that is not an identifier and exactly
    // one value (or whose identifier has an arc beyond 32 bits), an
    // ediPartyName that is not [0] and [1] DirectoryStrings, a registeredID
    // that is not an identifier. An empty string empties its slot. The other
    // slots keep what they held; a failure changes nothing. Every name that
    // reads encodes back to the same bytes.
    long Decode(long length, unsigned char* data);

private:
    static constexpr unsigned long kHeldRoom = 79;  // bytes of a name each slot holds in the object
    buffer_struct** slot(long type);
    buffer_struct* held_of(buffer_struct** slot);
    bool put(buffer_struct** slot, const unsigned char* bytes, unsigned long n);
    void release(buffer_struct** slot);

    long m_type;
    buffer_struct* m_names[5];  // types 1, 2, 6, 7, 4
    otherName_st2* m_other;
    buffer_struct* m_raw;       // type 255
    // Each slot's short name read by Decode, in the object (m_names[i] or
    // m_raw then points at m_held[i] or m_held[5]): reading name after name
    // costs no allocation.
    buffer_struct m_held[6];
    unsigned char m_heldBytes[6][kHeldRoom + 1];
};

// ---- C_KOA_GeneralName_s / C_KOA_AltName -------------------------------------

struct koa_name_list;  // the library's own growing list of DER buffers

// GeneralNames ::= SEQUENCE OF GeneralName, up to 4096 names, each held as
// the complete DER of one GeneralName (as C_KOA_GeneralName writes it) and
// written unchanged. GetGeneralName returns the object's own buffer (index
// from 1), valid until the list changes.
class KOAENC_API C_KOA_GeneralName_s {
public:
    C_KOA_GeneralName_s();
    C_KOA_GeneralName_s(const C_KOA_GeneralName_s&);
    C_KOA_GeneralName_s& operator=(const C_KOA_GeneralName_s&);
    virtual ~C_KOA_GeneralName_s();

    // Copies one GeneralName (not checked). -6 when 4096 are held; -5 for
    // NULL or empty; -3 on memory.
    long AddGeneralName(buffer_struct* name);
    buffer_struct* GetGeneralName(long index);
    long GetGeneralNameCount();

    // The SEQUENCE (30 00 for no names); -3 on memory.
    long Encode(unsigned char* out);
    // Reads a GeneralNames filling exactly length bytes: each element must
    // be a GeneralName as C_KOA_GeneralName::Decode reads it, and is copied
    // whole. An empty SEQUENCE reads as no names. -5 for NULL data or a
    // length of 0 or less; -1 for anything else or bytes after the SEQUENCE;
    // -6 for more than 4096 names; -3 on memory. A failure changes nothing.
    long Decode(long length, unsigned char* data);

private:
    koa_name_list* m_names;
};

// The subject and issuer alternative name extension values (numbers 17 and
// 18): a GeneralNames, exactly as C_KOA_GeneralName_s.
class KOAENC_API C_KOA_AltName : public C_KOA_GeneralName_s {
public:
    C_KOA_AltName();
    C_KOA_AltName(const C_KOA_AltName&);
    C_KOA_AltName& operator=(const C_KOA_AltName&);
    virtual ~C_KOA_AltName();
};

// ---- C_KOA_NameSubTree / C_KOA_NameConst --------------------------------------

// GeneralSubtree ::= SEQUENCE { base GeneralName,
//   minimum [0] IMPLICIT INTEGER DEFAULT 0, maximum [1] IMPLICIT INTEGER OPTIONAL }
// held as a generalsubtree_struct. GetNameSubTreeInfo returns the object's
// own record (NULL before a set or Decode), valid until the next set, Decode
// or destruction.
class KOAENC_API C_KOA_NameSubTree {
public:
    C_KOA_NameSubTree();
    C_KOA_NameSubTree(const C_KOA_NameSubTree&);
    C_KOA_NameSubTree& operator=(const C_KOA_NameSubTree&);
    virtual ~C_KOA_NameSubTree();

    // Copies the record (an empty base is left NULL). -5 for NULL; -3 on
    // memory.
    long SetNameSubTreeInfo(generalsubtree_struct* info);
    generalsubtree_struct* GetNameSubTreeInfo();

    // The SEQUENCE: the base bytes unchanged, minimum when above 0, maximum
    // when minimum is 0 or more and maximum above it. -5 without a record or
    // base; -3 on memory.
    long Encode(unsigned char* out);
    // Reads a GeneralSubtree filling exactly length bytes: the base must be
    // a GeneralName as C_KOA_GeneralName::Decode reads it, then an optional
    // [0] and an optional [1], nothing else. -5 for NULL data or a length of
    // 0 or less; -1 for anything else: a number that is not a primitive
    // INTEGER fitting a long and not negative, a minimum of 0 written out
    // (DER leaves the DEFAULT out), a maximum not above the minimum (Encode
    // would leave it out); -3 on memory. A failure changes nothing.
    long Decode(long length, unsigned char* data);

private:
    generalsubtree_struct* m_info;
};

// The name constraints extension value (number 30):
// NameConstraints ::= SEQUENCE { permittedSubtrees [0] GeneralSubtrees
//   OPTIONAL, excludedSubtrees [1] GeneralSubtrees OPTIONAL }, each list up
// to 4096 GeneralSubtree encodings (as C_KOA_NameSubTree writes them), held
// and written unchanged. Getters return the object's own buffers (index
// from 1), valid until the list changes.
//
//   C_KOA_GeneralName gn;  ...             // e.g. dNSName "example.cn"
//   generalsubtree_struct t = {&gnDer, 0, -1};
//   C_KOA_NameSubTree sub;
//   sub.SetNameSubTreeInfo(&t);            // Encode(NULL), then Encode(area)
//   C_KOA_NameConst nc;
//   nc.AddPermitSubTree(&subDer);          // the bytes sub.Encode wrote
//   long n = nc.Encode(NULL);              // then Encode(area of n bytes)
class KOAENC_API C_KOA_NameConst {
public:
    C_KOA_NameConst();
    C_KOA_NameConst(const C_KOA_NameConst&);
    C_KOA_NameConst& operator=(const C_KOA_NameConst&);
    virtual ~C_KOA_NameConst();

    // Copies one GeneralSubtree (not checked). -6 when 4096 are held; -5 for
    // NULL or empty; -3 on memory.
    long AddPermitSubTree(buffer_struct* subtree);
    long AddExcludSubTree(buffer_struct* subtree);
    buffer_struct* GetPermitSubTree(long index);
    buffer_struct* GetExcludSubTree(long index);
    long GetPermitSubTreeCount();
    long GetExcludSubTreeCount();

    // The NameConstraints; 0 when both lists are empty; -3 on memory.
    long Encode(unsigned char* out);
    // Reads a NameConstraints filling exactly length bytes; a list the input
    // does not carry is empty afterwards. -5 for NULL data or a length of 0
    // or less; -1 for anything else (a list element that is not a
    // GeneralSubtree as C_KOA_NameSubTree::Decode reads it, elements out of
    // order, bytes left over, an empty value or an empty list, which Encode
    // never writes); -6 for a list of more than 4096 subtrees; -3 on memory.
    // A failure changes nothing.
    long Decode(long length, unsigned char* data);

private:
    koa_name_list* m_permit;
    koa_name_list* m_exclud;
};

#endif
