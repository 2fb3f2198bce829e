// The shape of an X.509 Name, checked without building an OpenSSL object:
// Name ::= SEQUENCE OF RelativeDistinguishedName,
// RelativeDistinguishedName ::= SET OF AttributeTypeAndValue,
// AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }.
// The classes that carry a Name as ready DER (certificates, requests, CRLs)
// check it with these and then copy its bytes unchanged. Refused as OpenSSL
// refuses them: an empty RDN (31 00), and a value that is not one of the
// string types OpenSSL's Name reader takes (VisibleString, for one, is not),
// an invalid UTF8String, a BMPString or UniversalString of a broken last
// character.
#ifndef KOAENC_SRC_FOUNDATION_NAME_CHECK_H
#define KOAENC_SRC_FOUNDATION_NAME_CHECK_H

#include <cstddef>

#include "foundation/codec.h"
#include "foundation/der.h"

namespace koa {

// Reads the next element of c as a Name; false (cursor unchanged) when it is
// not one.
bool read_name(DerCursor& c, DerElement* name);
// The Name at the start of a buffer (bytes after it are ignored): -5 for an
// empty buffer, -1 when it does not start with a Name.
long name_at_start(const buffer_struct* b, DerElement* name);

}  // namespace koa

#endif
