// The shape of an X.509 Name, checked without building an OpenSSL object:
// Name ::= SEQUENCE OF RelativeDistinguishedName,
// RelativeDistinguishedName ::= SET OF AttributeTypeAndValue,
// AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }.
// The classes that carry a Name as ready DER (certificates, requests, CRLs)
// check it with these and then copy its bytes unchanged.
#ifndef KOAENC_SRC_FOUNDATION_NAME_CHECK_H
#define KOAENC_SRC_FOUNDATION_NAME_CHECK_H

#include <cstddef>

#include "foundation/codec.h"
#include "foundation/der.h"

namespace koa {

// Reads the next element of c as a Name, every RDN holding at least one
// attribute; false (cursor unchanged) when it is not one.
bool read_name(DerCursor& c, DerElement* name);
// The Name at the start of a buffer (bytes after it are ignored): -5 for an
// empty buffer, -1 when it does not start with a Name.
long name_at_start(const buffer_struct* b, DerElement* name);

}  // namespace koa

#endif
