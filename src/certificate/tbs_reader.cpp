#include "certificate/tbs_reader.h"

#include "foundation/algorithm.h"
#include "foundation/codec.h"
#include "foundation/extension_record.h"
#include "foundation/name_check.h"
#include "foundation/pubkey.h"

namespace koa {

namespace {

bool read_version(DerCursor& c, TbsView* t) {
    DerElement tagged;
    if (!c.read_optional(kTbsVersionTag, &tagged, &t->has_version)) return false;
    if (!t->has_version) return true;
    DerCursor inside = tagged.inside();
    long version = 0;
    return inside.read_element(DER_INTEGER, &t->version) && inside.at_end() &&
           get_small_integer(t->version, &version) == KOA_OK;
}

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

bool read_unique_id(DerCursor& c, unsigned char tag, DerElement* id, bool* present) {
    if (!c.read_optional(tag, id, present)) return false;
    const unsigned char* bits = nullptr;
    size_t n = 0;
    int unused = 0;
    return !*present || bitstring_bits(*id, &bits, &n, &unused) == KOA_OK;
}

bool read_extensions(DerCursor& c, TbsView* t) {
    DerElement tagged;
    bool present = false;
    if (!c.read_optional(kTbsExtensionsTag, &tagged, &present)) return false;
    if (!present) return true;
    DerCursor outer = tagged.inside();
    DerCursor list;
    if (!outer.read_content(DER_SEQUENCE, &list) || !outer.at_end()) return false;
    t->extensions = list;
    while (!list.at_end()) {
        ExtensionView ext;
        if (read_extension(list, &ext) < 0 || !oid_well_formed(ext.oid, ext.oid_length)) return false;
    }
    return true;
}

}  // namespace

long read_tbs(DerCursor& c, TbsView* t) {
    DerCursor probe = c;
    if (!probe.read_element(DER_SEQUENCE, &t->whole)) return KOA_E_INPUT;
    DerCursor fields = t->whole.inside();
    t->extensions = DerCursor();
    if (!read_version(fields, t) || !fields.read_element(DER_INTEGER, &t->serial) || t->serial.length == 0)
        return KOA_E_INPUT;
    long rc = alg_read(fields, &t->alg);
    if (rc < 0) return rc;
    t->algorithm = t->alg.number;
    if (!read_name(fields, &t->issuer) || !read_validity(fields, t) || !read_name(fields, &t->subject))
        return KOA_E_INPUT;
    if ((rc = read_spki_element(fields, &t->spki)) < 0) return rc;
    if (!read_unique_id(fields, kTbsIssuerUidTag, &t->issuer_uid, &t->has_issuer_uid) ||
        !read_unique_id(fields, kTbsSubjectUidTag, &t->subject_uid, &t->has_subject_uid) ||
        !read_extensions(fields, t) || !fields.at_end())
        return KOA_E_INPUT;
    c = probe;
    return KOA_OK;
}

}  // namespace koa
