/*
 * Reads a to-be-signed certificate field by field into a view that points into the input, which
 * must therefore outlive it. read_tbs drives the helpers in the order of the fields, then checks
 * the version against the optional fields found, and moves the caller's cursor only on success.
 * With an arena the extensions become records there; read_tbs_body passes none, so for it they are
 * only checked. key_in_arena later turns the key part of such a view into a record that owns
 * copies of its bytes.
 */
#include "certificate/tbs_reader.h"

#include <cstring>

#include "foundation/arena.h"
#include "foundation/codec.h"
#include "foundation/extension_list.h"
#include "foundation/name_check.h"

namespace koa {

namespace {

// version [0] EXPLICIT Version DEFAULT v1
bool read_version(DerCursor& c, TbsView* t) {
    DerElement tagged;
    DerElement version;
    bool present = false;
    t->version = 0;
    if (!c.read_optional(kTbsVersionTag, &tagged, &present)) return false;
    if (!present) return true;
    DerCursor inside = tagged.inside();
    // Example: A0 03 02 01 02 opens to the INTEGER 02 01 02, so version becomes 2, meaning v3. The
    // at_end test refuses a second element inside the tag.
    return inside.read_element(DER_INTEGER, &version) && inside.at_end() && integer_minimal(version) &&
           get_small_integer(version, &t->version) == KOA_OK && (t->version == 1 || t->version == 2);
}

// validity Validity ::= SEQUENCE { notBefore Time, notAfter Time }
bool read_validity(DerCursor& c, TbsView* t) {
    DerCursor validity;
    return c.read_content(DER_SEQUENCE, &validity) && read_time(validity, &t->validity.notBefore) &&
           read_time(validity, &t->validity.notAfter) && validity.at_end();
}

// [1] / [2] IMPLICIT UniqueIdentifier (BIT STRING): whole octets only, as
// the record holds them.
bool read_unique_id(DerCursor& c, unsigned char tag, UniqueIdRead* id) {
    DerElement e;
    if (!c.read_optional(tag, &e, &id->present)) return false;
    int unused = 0;
    // An absent identifier is a success with present false. The implicit tag stands in place of
    // the BIT STRING tag, so e is handed on directly without opening an inner element.
    return !id->present || (bitstring_bits(e, &id->bits, &id->length, &unused) == KOA_OK && unused == 0 &&
                            id->length > 0);
}

// extensions [3] EXPLICIT Extensions OPTIONAL
long read_extensions(DerCursor& c, TbsView* t, Arena* arena) {
    DerElement tagged;
    bool present = false;
    if (!c.read_optional(kTbsExtensionsTag, &tagged, &present)) return KOA_E_INPUT;
    if (!present) return KOA_OK;
    DerCursor outer = tagged.inside();
    DerCursor list;
    if (!outer.read_content(DER_SEQUENCE, &list) || !outer.at_end()) return KOA_E_INPUT;
    // Stored before the entries are checked, so the cursor can be relied on only when read_tbs
    // succeeds.
    t->extensions = list;
    return arena != nullptr ? read_extension_list(list, t->lists, *arena) : check_extension_list(list);
}

}  // namespace

long read_tbs(DerCursor& c, TbsView* t, Arena* arena, const AlgorithmRead* outer) {
    DerCursor probe = c;
    if (!probe.read_element(DER_SEQUENCE, &t->whole)) return KOA_E_INPUT;
    DerCursor fields = t->whole.inside();
    // read_extensions leaves this field alone when the tag is absent. Without the reset, a reused
    // view would keep its old list and could fail the version test below.
    t->extensions = DerCursor();
    if (!read_version(fields, t) || !fields.read_element(DER_INTEGER, &t->serial) || !integer_minimal(t->serial))
        return KOA_E_INPUT;
    long rc = alg_read(fields, &t->alg, outer);
    // The code is passed on unchanged, so that a caller can tell unsupported parameters from
    // malformed input.
    if (rc < 0) return rc;
    if (!read_name(fields, &t->issuer) || !read_validity(fields, t) || !read_name(fields, &t->subject))
        return KOA_E_INPUT;
    if ((rc = spki_read(fields, &t->spki)) < 0) return rc;
    if (!read_unique_id(fields, kTbsIssuerUidTag, &t->issuer_uid) ||
        !read_unique_id(fields, kTbsSubjectUidTag, &t->subject_uid))
        return KOA_E_INPUT;
    if ((rc = read_extensions(fields, t, arena)) < 0) return rc;
    if (!fields.at_end()) return KOA_E_INPUT;
    // The fields a version allows: unique IDs from v2, extensions in v3.
    if ((t->version < 1 && (t->issuer_uid.present || t->subject_uid.present)) ||
        (t->version < 2 && !t->extensions.at_end()))
        return KOA_E_INPUT;
    // The caller's cursor moves only here, after the last check.
    c = probe;
    return KOA_OK;
}

// On failure nothing is released here: what was already made stays with the arena.
key_struct* key_in_arena(Arena& arena, const SpkiRead& spki) {
    auto* key = arena.make<key_struct>();
    if (key == nullptr) return nullptr;
    key->type = spki.type;
    if (spki.bits_length > 0 && (key->key.buffer = arena.buffer(spki.bits, spki.bits_length)) == nullptr)
        return nullptr;
    // The parameters are copied as a whole element, tag and length included, while the key bits
    // above are copied without any header.
    const DerElement* params = spki_kept_params(spki);
    if (params != nullptr && (key->params = arena.buffer(params->start, params->size())) == nullptr) return nullptr;
    return key;
}

long read_tbs_body(DerCursor& c, const AlgorithmRead* outer, DerElement* body, DerElement* inner_algorithm,
                   unsigned char* copy) {
    TbsView tbs;
    const long rc = read_tbs(c, &tbs, nullptr, outer);
    if (rc < 0) return rc;
    *body = tbs.whole;
    if (copy != nullptr) std::memcpy(copy, tbs.whole.start, tbs.whole.size());
    *inner_algorithm = tbs.alg.whole;
    return KOA_OK;
}

}  // namespace koa
