// Inside the revocation-list classes: the TBSCertList grammar, read in one
// place for the list (which converts what it reads) and the signed CRL
// (which only checks the shape of the bytes it embeds), the extension slots
// shared by the list and its entries, and the library's access to the
// private fields of both classes.
#ifndef KOAENC_SRC_CRL_CRL_INTERNAL_H
#define KOAENC_SRC_CRL_CRL_INTERNAL_H

#include <cstddef>

#include "foundation/algorithm.h"
#include "foundation/der.h"
#include "koaenc/crl.h"

namespace koa {

// ---- the grammar ---------------------------------------------------------

// The top-level fields of a TBSCertList, pointing into the input.
struct TbsListFields {
    DerElement whole;
    bool has_version = false;
    DerElement version;
    long sign_algo = 255;
    AlgorithmRead alg;     // the signature field as read
    DerElement issuer;
    DerElement this_update;
    bool has_next_update = false;
    DerElement next_update;
    DerCursor entries;     // content of revokedCertificates; empty when absent
    DerCursor extensions;  // content of the SEQUENCE inside [0]; empty when absent
};

// Reads the next element of c as a TBSCertList, checking its top-level
// fields; entries and extensions are left for the caller to walk. -1 when it
// is not one (c then unchanged); -2 for PSS parameters outside the table.
long read_tbs_fields(DerCursor& c, TbsListFields* f);

// One entry of revokedCertificates, pointing into the input.
struct RevokedEntryFields {
    DerElement serial;
    DerElement date;
    bool has_extensions = false;
    DerCursor extensions;  // content of crlEntryExtensions
};

// Reads the next entry of a revokedCertificates walk. -1 when malformed (a
// missing revocationDate included).
long read_revoked_entry(DerCursor& entries, RevokedEntryFields* e);

// Checks that the next element of c is a well-formed TBSCertList, every entry
// and extension included, and hands back the element. -1 otherwise (-2 as
// read_tbs_fields).
long check_tbs_cert_list(DerCursor& c, DerElement* tbs);

// ---- extension slots -------------------------------------------------------

// AddExsion of both classes: -5 for NULL or a record without value bytes;
// 0 and nothing added at a version other than 1; -6 when `capacity` are
// held; -3 on memory.
long add_extension_slot(certextension_struct** slots, long capacity, long* count, long version,
                        const certextension_struct* ext);
// Slot i (1-based) or NULL.
certextension_struct* extension_slot(certextension_struct* const* slots, long capacity, long i);

// Reads `Extensions ::= SEQUENCE OF Extension` content into empty slots;
// *count gets the number read. -1 malformed, -6 more than `capacity`, -3 on
// memory. Records already made stay in the slots for the caller to free.
long read_extension_slots(DerCursor extensions, certextension_struct** slots, long capacity, long* count);

// Replaces *slot by a copy of *when (made when absent). NULL when: nothing
// changes. -3 on memory.
long set_datetime(datetime_struct** slot, const datetime_struct* when);

// ---- private fields ------------------------------------------------------

struct CrlAccess {
    // The entry as `SEQUENCE { userCertificate, revocationDate, crlEntryExtensions }`.
    static long write_entry(DerWriter& w, const C_KOA_REVOKEDCERT& entry);
    // Fills an empty entry from the fields read (what it took before a
    // failure stays in it, for its destructor).
    static long read_entry(const RevokedEntryFields& f, C_KOA_REVOKEDCERT& entry);
    static void set_version(C_KOA_REVOKEDCERT& entry, long version) { entry.m_version = version; }

    // Appends a new entry to the list, made with this version or as a copy
    // of `model`; NULL on memory, the list then unchanged.
    static C_KOA_REVOKEDCERT* emplace_entry(C_KOA_TBSCertList& list, long version, const C_KOA_REVOKEDCERT* model);
    // Gives back the unused end of the entry array (a decoded list is
    // seldom extended).
    static void fit_entries(C_KOA_TBSCertList& list);
    static void release_entries(C_KOA_TBSCertList& list);
    static void swap(C_KOA_TBSCertList& a, C_KOA_TBSCertList& b);
    static void swap(C_KOA_REVOKEDCERT& a, C_KOA_REVOKEDCERT& b);
};

}  // namespace koa

#endif
