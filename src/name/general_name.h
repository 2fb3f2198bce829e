// The structure of one GeneralName, checked without storing it, for the
// classes that hold GeneralName encodings as bytes (GeneralNames, the base
// of a GeneralSubtree).
//
// GeneralName ::= CHOICE {
//   otherName [0] SEQUENCE { type-id OBJECT IDENTIFIER, value [0] EXPLICIT ANY },
//   rfc822Name [1] IA5String, dNSName [2] IA5String, x400Address [3] ORAddress,
//   directoryName [4] EXPLICIT Name, ediPartyName [5] EDIPartyName,
//   uniformResourceIdentifier [6] IA5String, iPAddress [7] OCTET STRING,
//   registeredID [8] OBJECT IDENTIFIER }
#ifndef KOAENC_SRC_NAME_GENERAL_NAME_H
#define KOAENC_SRC_NAME_GENERAL_NAME_H

#include "foundation/der.h"

namespace koa {

// 0 when e is a GeneralName in DER as this library reads it: the choice's
// identifier octet with the right constructed bit, an iPAddress of 4, 8, 16
// or 32 octets (an address, or an address and mask), a directoryName holding
// exactly one Name, an otherName of an identifier and exactly one value, an
// ediPartyName of an optional [0] and a [1] DirectoryString, an x400Address
// of well-formed elements, a registeredID that is a well-formed identifier.
// -1 otherwise.
long general_name_check(const DerElement& e);
// Whether C_KOA_GeneralName::Decode reads the element e, without building
// one where general_name_check decides: for every choice but otherName,
// whose Decode also converts the value.
bool general_name_reads(const DerElement& e);

// Reads a GeneralSubtree at (data, length) as C_KOA_NameSubTree::Decode
// reads it, without building one: exactly one SEQUENCE of a GeneralName
// (*base), [0] minimum only when not 0, [1] maximum only when above the
// minimum (*minimum 0 and *maximum -1 when absent). -1 when it is not one.
long subtree_read(const unsigned char* data, long length, DerElement* base, long* minimum, long* maximum);

}  // namespace koa

#endif
