// Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension, as certificates, CRLs,
// CRL entries and a request's extensionRequest carry it: one reader, one
// writer, one rule set.
//
// Reading: every Extension well formed, its identifier of any length, no
// identifier twice (RFC 5280 4.2: a reader taking the first and a verifier
// taking the second would disagree; OpenSSL accepts duplicates), at least
// one Extension, at most kMaxListExtensions recognised and as many
// self-defined ones (-6 past that). Recognised identifiers become
// certextension_struct records, the others selfdefext_struct records with
// dotted text. The order of the input is remembered, so that the list is
// written back in the same order.
#ifndef KOAENC_SRC_FOUNDATION_EXTENSION_LIST_H
#define KOAENC_SRC_FOUNDATION_EXTENSION_LIST_H

#include "foundation/der.h"
#include "koaenc/certificate.h"

namespace koa {

class Arena;

constexpr long kMaxListExtensions = KOA_MAX_EXTENSIONS;

void ext_lists_clear(koa_extension_lists& lists);
// A deep copy (target cleared first); false on memory.
bool ext_lists_copy(koa_extension_lists& target, const koa_extension_lists& source);
// Appends copies. -5 for NULL, a record without value (and, for a
// self-defined record, without oid) or an identifier the lists hold
// already; -6 past the bound; -3 on memory. A record whose value is empty
// is kept and left out by the writer.
long ext_lists_add(koa_extension_lists& lists, const certextension_struct* ext);
long ext_lists_add(koa_extension_lists& lists, const selfdefext_struct* ext);
// Item i (1-based) or NULL.
certextension_struct* ext_lists_known(const koa_extension_lists& lists, long i);
selfdefext_struct* ext_lists_self(const koa_extension_lists& lists, long i);

// Checks the content of an Extensions SEQUENCE by the rules above without
// copying anything. -1 malformed, empty or with a duplicate; -6 past the
// bounds.
long check_extension_list(DerCursor content);
// The same, handing each Extension with its number (255 for an identifier
// without one) to visit, whose negative code ends the walk: for a reader
// that keeps what it needs of a list on its first pass.
struct ExtensionView;
using ExtensionVisitor = long (*)(void* context, const ExtensionView& ext, long number);
long check_extension_list(DerCursor content, ExtensionVisitor visit, void* context);
// Reads the content of an Extensions SEQUENCE into empty lists. Codes of
// check_extension_list, -3 on memory (the lists then hold what was read).
long read_extension_list(DerCursor content, koa_extension_lists& lists);
// The same with the recognised records and their values in `arena` (see
// arena.h); such lists are cleared with the arena's ext_lists_clear, which
// frees only the records added since.
long read_extension_list(DerCursor content, koa_extension_lists& lists, Arena& arena);
void ext_lists_clear(koa_extension_lists& lists, const Arena& arena);
// The same for a class's arena, NULL before its first Decode.
void ext_lists_clear(koa_extension_lists& lists, const Arena* arena);
// Drops ext from the lists without releasing it (a record they hold but
// whose memory is someone else's); nothing when they do not hold it.
void ext_lists_forget(koa_extension_lists& lists, const certextension_struct* ext);
// Writes the records that hold a value as an Extensions SEQUENCE, inside an
// element of identifier `outer` when it is not 0: first the records read,
// in the order of the input, then the ones added since, recognised before
// self-defined. A record that cannot be written (a number without
// identifier, an oid text that gives none) is skipped, or with
// fail_unwritable ends the list with its code (-2) and nothing written.
// When no record is written, nothing at all is.
long write_extension_list(DerWriter& w, unsigned char outer, const koa_extension_lists& lists,
                          bool fail_unwritable);

}  // namespace koa

#endif
