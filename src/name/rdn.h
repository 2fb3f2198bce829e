// Names as fixed fields: the attribute table shared by the name classes, the
// nameofdn_struct / relativename_struct record routines, and the codecs
// between a relativename_struct and the DER of a Name or of one
// RelativeDistinguishedName.
//
// Name ::= SEQUENCE OF RelativeDistinguishedName
// RelativeDistinguishedName ::= SET OF AttributeTypeAndValue
// AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }
//
// Writers put one AttributeTypeAndValue per present field whose type is not
// 2, in record order (C, ST, L, O, OU1-OU4, CN, E, DC), its text (up to the
// zero byte, at most the 128 bytes of the field) as put_field writes it.
// Readers take each AttributeTypeAndValue in order into the record
// (MapNameEntry).
#ifndef KOAENC_SRC_NAME_RDN_H
#define KOAENC_SRC_NAME_RDN_H

#include <cstddef>

#include "foundation/codec.h"
#include "foundation/der.h"
#include "koaenc/name.h"

namespace koa {

// ---- attributes --------------------------------------------------------

enum NameAttribute : int {
    kAttrCountry,       // 2.5.4.6
    kAttrState,         // 2.5.4.8
    kAttrLocality,      // 2.5.4.7
    kAttrOrganization,  // 2.5.4.10
    kAttrUnit,          // 2.5.4.11
    kAttrCommonName,    // 2.5.4.3
    kAttrEmail,         // 1.2.840.113549.1.9.1
    kAttrDomain,        // 0.9.2342.19200300.100.1.25
    kAttrNone = -1
};

// The identifier's content octets.
OidBytes name_attribute_oid(NameAttribute attr);
// The attribute whose identifier has exactly these content octets, or
// kAttrNone.
NameAttribute name_attribute_of(const unsigned char* oid, size_t length);

// Writes AttributeTypeAndValue { the attribute, the field's text }: a text
// in RFC 4514's hex form ('#' and the hex of one DER element, as Decode
// gives a value GBK cannot hold) as that element; other text in the string
// type of text_value_type (name_text.h): PrintableString, UTF8String for
// other ASCII, IA5String for E and DC, BMPString for GBK text.
long put_field(DerWriter& w, NameAttribute attr, const unsigned char* text, size_t length);

// ---- records -------------------------------------------------------------

constexpr size_t kNameTextMax = sizeof(nameofdn_struct::name) - 1;  // 127

// A zeroed field; NULL on memory.
nameofdn_struct* nameofdn_new();
nameofdn_struct* nameofdn_free(nameofdn_struct* field);
// A copy of type and text (up to the zero byte, at most 127 bytes, always
// terminated); NULL for NULL or on memory.
nameofdn_struct* nameofdn_dup(const nameofdn_struct* field);
// The length of the field's text: up to its zero byte, never past the field.
size_t nameofdn_length(const nameofdn_struct* field);

// A record with every field NULL; NULL on memory.
relativename_struct* relativename_new();
// Releases every field and the record; accepts NULL, returns NULL.
relativename_struct* relativename_free(relativename_struct* rec);
// A deep copy (DC left out when with_dc is false); NULL for NULL or on
// memory (nothing is then left allocated).
relativename_struct* relativename_dup(const relativename_struct* rec, bool with_dc = true);

// The eleven fields in record order, with the attribute each is written as.
struct NameFieldSlot {
    nameofdn_struct* relativename_struct::*slot;
    NameAttribute attr;
};
constexpr size_t kNameFieldCount = 11;
extern const NameFieldSlot kNameFieldSlots[kNameFieldCount];

// ---- codecs ----------------------------------------------------------------

// The Name of the record (NULL: an empty Name) into w; 0.
long put_name(DerWriter& w, const relativename_struct* rec);
// The Encode protocol around put_name: the length of the DER Name, written
// at out when out is not NULL; -3 on memory.
long EncodeName(const relativename_struct* rec, unsigned char* out);
// One RelativeDistinguishedName holding every field, in record order (not
// sorted), under `identifier` (0x31, or a context tag such as 0xA1).
long put_rdn_set(DerWriter& w, const relativename_struct* rec, unsigned char identifier = DER_SET);
// The Encode protocol around put_rdn_set with 0x31: 31 00 for NULL or an
// empty record; -3 on memory.
long EncodeRdnSet(const relativename_struct* rec, unsigned char* out);

// Where a reader takes the fields it makes: the heap (no store), or the
// caller's array of kNameFieldCount fields (a record holds no more).
struct FieldStore {
    nameofdn_struct* fields;
    size_t used = 0;
    nameofdn_struct* take() { return used < kNameFieldCount ? &fields[used++] : nullptr; }
};

// Reads the Name at the start of data (bytes after it are ignored) into rec,
// its fields made in store when one is given, the Name's element in *name
// when asked for. 0, also at once for NULL rec, NULL data or length 0; -5
// for a negative length; -1 when the bytes do not start with a Name (*name
// is then not set, and rec may hold the fields of the attributes before the
// fault) or an entry is refused by MapNameEntry, -3 on memory (the fields
// stored before the entry stay).
long DecodeName(relativename_struct* rec, const unsigned char* data, long length, FieldStore* store = nullptr,
                DerElement* name = nullptr);
// Reads one RelativeDistinguishedName: an element of tag number 17 (its
// class not looked at) filling exactly length bytes, each element inside an
// AttributeTypeAndValue SEQUENCE. 0, also at once for NULL rec, NULL data
// or length 0; -5 for a negative length; -1 for a bad structure or bytes
// after the SET; MapNameEntry's negative result as it is.
long DecodeRdnSet(relativename_struct* rec, const unsigned char* data, long length);
// The same for an element already read (its identifier is not looked at), e.g.
// a [1] name relative to the CRL issuer.
long DecodeRdnSet(relativename_struct* rec, const DerElement& set);

// Stores one AttributeTypeAndValue (type: the OBJECT IDENTIFIER element,
// value: the value element) in its field, type 1. An unknown attribute and
// a fifth or later OU are ignored (0); a repeated field is overwritten. The
// field's text is the value's GBK text (value_gbk: one-byte strings
// unchanged, UTF8String, BMPString and UniversalString converted), or, for
// a value GBK cannot hold, one with a zero byte, or one that is no string,
// the hex form '#' + hex of the element, which put_field writes back as it
// came. -1 for a text longer than 127 bytes (the field is not touched); -3
// when the field cannot be made.
long MapNameEntry(relativename_struct* rec, const DerElement& type, const DerElement& value,
                  FieldStore* store = nullptr);

}  // namespace koa

#endif
