// DistributionPointName, shared by CRL distribution points and the issuing
// distribution point of a CRL:
//
//   distributionPoint [0] DistributionPointName
//   DistributionPointName ::= CHOICE {
//       fullName                [0] GeneralNames,
//       nameRelativeToCRLIssuer [1] RelativeDistinguishedName }
//
// The record holds the full name as the DER of a GeneralNames SEQUENCE
// (30 ...) and the relative name as name fields.
#ifndef KOAENC_SRC_EXTENSION_DIST_POINT_NAME_H
#define KOAENC_SRC_EXTENSION_DIST_POINT_NAME_H

#include "foundation/arena.h"
#include "foundation/der.h"
#include "koaenc/extension.h"

namespace koa {

// A record of type 0 (no name); NULL on memory.
distpointname_struct* distpointname_new();
// Releases the full name, the relative name with its fields, and the record;
// accepts NULL, returns NULL.
distpointname_struct* distpointname_free(distpointname_struct* n);
// A deep copy of everything held (the DC field included); NULL for NULL or
// on memory.
distpointname_struct* distpointname_dup(const distpointname_struct* n);

// The setter's copy (SetDistPointName): a fresh record with the type, for
// type 1 a copy of the full name, for type 2 copies of the ten fields C to E
// of the relative name (DC is not taken). On success *held is released and
// replaced; otherwise it stays. -5 for NULL n or a field whose text has no
// zero in its 128 bytes; -3 on memory.
long distpointname_assign(distpointname_struct** held, const distpointname_struct* n);

// Writes the [0] distributionPoint element: A0 { A0 GeneralNames } for type 1
// with a full name, A0 { A1 RDN } for type 2 with a relative name; nothing
// for any other record (or NULL).
void put_distpointname(DerWriter& w, const distpointname_struct* n);

// The number of GeneralName elements in the content of a GeneralNames
// SEQUENCE, each checked as C_KOA_GeneralName_s reads it (nothing copied);
// -1 when one is not a GeneralName in DER, or past kGeneralNamesMax names
// (the bound of C_KOA_GeneralName_s). With a tally, the names are added to
// it on success, and those that C_KOA_GeneralName::Decode refuses.
struct NameTally {
    long names = 0;
    long refused = 0;
};
long general_names_count(DerCursor names, NameTally* tally = nullptr);

// Checks the structure of a [0] distributionPoint element (identifier A0):
// exactly one inner fullName [0] (a GeneralNames of at least one name) or
// nameRelativeToCRLIssuer [1], constructed, which *inner receives. -1
// otherwise. The relative name's entries are read by distpointname_from.
// With a tally, the names of a fullName are added to it.
long distpointname_check(const DerElement& e, DerElement* inner, NameTally* tally = nullptr);
// Reads the content of a DistributionPoint as C_KOA_DistPoint::Decode
// reads it, without building one: its fullName [0] (start NULL when the
// point has none, or a relative name) and cRLIssuer [2] (the same). -1 (or
// DecodeRdnSet's code) when it is not one, -3 on memory. With a tally, the
// names in both are added to it.
long dist_point_read(DerCursor fields, DerElement* full_name, DerElement* issuer, NameTally* tally = nullptr);
// A record made from a checked inner name: in `arena` when given (the
// relative name's fields still on the heap), else on the heap. -1 (or
// DecodeRdnSet's code) for a relative name it refuses, -3 on memory.
long distpointname_from(const DerElement& inner, Arena* arena, distpointname_struct** out);
// Reads a [0] distributionPoint element into a fresh heap record that
// replaces *held on success; the codes of the two above. After a failure
// *held stays as it was.
long read_distpointname(const DerElement& e, distpointname_struct** held);
// A deep copy into `arena` (the relative name's fields on the heap); NULL
// on memory.
distpointname_struct* distpointname_copy(const distpointname_struct* n, Arena& arena);
// Releases a record that may live in `arena` (see arena.h); NULL.
distpointname_struct* distpointname_release(const Arena* arena, distpointname_struct* n);

}  // namespace koa

#endif
