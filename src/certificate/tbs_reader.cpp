#include "certificate/tbs_reader.h"

#include "foundation/codec.h"
#include "foundation/extension_list.h"
#include "foundation/name_check.h"
#include "foundation/pubkey.h"

namespace koa {

namespace {

// version [0] EXPLICIT Version DEFAULT v1
bool read_version(DerCursor& c, TbsView* t) {
    DerElement tagged;
    if (!c.read_optional(kTbsVersionTag, &tagged, &t->has_version)) return false;
    if (!t->has_version) return true;
    DerCursor inside = tagged.inside();
    long version = 0;
    return inside.read_element(DER_INTEGER, &t->version) && inside.at_end() && integer_minimal(t->version) &&
           get_small_integer(t->version, &version) == KOA_OK && (version == 1 || version == 2);
}

// validity Validity ::= SEQUENCE { notBefore Time, notAfter Time }
bool read_validity(DerCursor& c, TbsView* t) {
    DerCursor validity;
    return c.read_content(DER_SEQUENCE, &validity) && read_time(validity, &t->not_before) &&
           read_time(validity, &t->not_after) && validity.at_end();
}

long read_spki_element(DerCursor& c, DerElement* spki) {
    DerElement algorithm;
    DerElement bits;
    if (!c.peek(spki)) return KOA_E_INPUT;
    return read_spki(c, &algorithm, &bits);
}

// [1] / [2] IMPLICIT UniqueIdentifier (BIT STRING): whole octets only, as
// the record holds them.
bool read_unique_id(DerCursor& c, unsigned char tag, DerElement* id, bool* present) {
    if (!c.read_optional(tag, id, present)) return false;
    const unsigned char* bits = nullptr;
    size_t n = 0;
    int unused = 0;
    return !*present || (bitstring_bits(*id, &bits, &n, &unused) == KOA_OK && unused == 0 && n > 0);
}

// extensions [3] EXPLICIT Extensions OPTIONAL
long read_extensions(DerCursor& c, TbsView* t) {
    DerElement tagged;
    bool present = false;
    if (!c.read_optional(kTbsExtensionsTag, &tagged, &present)) return KOA_E_INPUT;
    if (!present) return KOA_OK;
    DerCursor outer = tagged.inside();
    DerCursor list;
    if (!outer.read_content(DER_SEQUENCE, &list) || !outer.at_end()) return KOA_E_INPUT;
    t->extensions = list;
    return check_extension_list(list);
}

}  // namespace

long read_tbs(DerCursor& c, TbsView* t) {
    DerCursor probe = c;
    if (!probe.read_element(DER_SEQUENCE, &t->whole)) return KOA_E_INPUT;
    DerCursor fields = t->whole.inside();
    t->extensions = DerCursor();
    if (!read_version(fields, t) || !fields.read_element(DER_INTEGER, &t->serial) || !integer_minimal(t->serial))
        return KOA_E_INPUT;
    long rc = alg_read(fields, &t->alg);
    if (rc < 0) return rc;
    t->algorithm = t->alg.number;
    if (!read_name(fields, &t->issuer) || !read_validity(fields, t) || !read_name(fields, &t->subject))
        return KOA_E_INPUT;
    if ((rc = read_spki_element(fields, &t->spki)) < 0) return rc;
    if (!read_unique_id(fields, kTbsIssuerUidTag, &t->issuer_uid, &t->has_issuer_uid) ||
        !read_unique_id(fields, kTbsSubjectUidTag, &t->subject_uid, &t->has_subject_uid))
        return KOA_E_INPUT;
    if ((rc = read_extensions(fields, t)) < 0) return rc;
    if (!fields.at_end()) return KOA_E_INPUT;
    // The fields a version allows: unique IDs from v2, extensions in v3.
    long version = 0;
    if (t->has_version && get_small_integer(t->version, &version) < 0) return KOA_E_INPUT;
    if ((version < 1 && (t->has_issuer_uid || t->has_subject_uid)) || (version < 2 && !t->extensions.at_end()))
        return KOA_E_INPUT;
    c = probe;
    return KOA_OK;
}

long read_tbs_body(DerCursor& c, DerElement* body, DerElement* inner_algorithm) {
    TbsView tbs;
    const long rc = read_tbs(c, &tbs);
    if (rc < 0) return rc;
    *body = tbs.whole;
    *inner_algorithm = tbs.alg.whole;
    return KOA_OK;
}

}  // namespace koa
