/*
 * Makes, copies, checks, reads and writes the record of a distribution point name: a type, and
 * either a full name kept as DER or a relative name kept as fields. Reading takes two steps:
 * distpointname_check validates the element and hands out the inner choice, then
 * distpointname_from builds a record from it. A record lives on the heap or in an arena, and
 * distpointname_release must be given the arena it was made with. A relative name that was read
 * also keeps its RDN bytes, which put_distpointname writes again while the fields still agree with
 * them.
 */
#include "extension/dist_point_name.h"

#include "koaenc/name.h"

#include <cstdlib>
#include <cstring>

#include "extension/held_fields.h"
#include "foundation/records.h"
#include "name/general_name.h"
#include "name/name_list.h"
#include "name/rdn.h"

namespace koa {

distpointname_struct* distpointname_new() {
    // The zeroed memory matters: with all pointers null, a record that is only partly filled can
    // be handed to distpointname_free.
    return static_cast<distpointname_struct*>(std::calloc(1, sizeof(distpointname_struct)));
}

distpointname_struct* distpointname_free(distpointname_struct* n) {
    if (n != nullptr) {
        buffer_free(n->fullname);
        relativename_free(n->relativename);
        buffer_free(n->relative_der);
        std::free(n);
    }
    return nullptr;
}

namespace {

distpointname_struct* record_new(Arena* arena) {
    return arena != nullptr ? arena->make<distpointname_struct>() : distpointname_new();
}

buffer_struct* bytes_copy(Arena* arena, const buffer_struct* b) {
    return arena != nullptr ? arena->buffer(b->data, static_cast<size_t>(b->length)) : buffer_dup(b);
}

// A copy of type and of the parts that the type uses or that are held.
distpointname_struct* copy_of(const distpointname_struct* n, bool with_dc, Arena* arena) {
    distpointname_struct* copy = record_new(arena);
    if (copy == nullptr) return nullptr;
    copy->type = n->type;
    // Empty buffers are not copied and stay null in the copy. When any part fails, the parts
    // already copied are released with the record, so the caller gets a whole copy or none.
    if ((!buffer_empty(n->fullname) && (copy->fullname = bytes_copy(arena, n->fullname)) == nullptr) ||
        (n->relativename != nullptr &&
         (copy->relativename = relativename_dup(n->relativename, with_dc)) == nullptr) ||
        (!buffer_empty(n->relative_der) && (copy->relative_der = bytes_copy(arena, n->relative_der)) == nullptr))
        return distpointname_release(arena, copy);
    return copy;
}

bool same_field(const nameofdn_struct* a, const nameofdn_struct* b) {
    // Two absent fields are equal; an absent and a present one are not.
    if (a == nullptr || b == nullptr) return a == b;
    // The lengths are compared before memcmp, so one length serves for both texts.
    return a->type == b->type && nameofdn_length(a) == nameofdn_length(b) &&
           std::memcmp(a->name, b->name, nameofdn_length(a)) == 0;
}

// True when the fields still hold what the RDN as read gives.
bool fields_as_read(const distpointname_struct* n) {
    // Needs a relative_der that is not empty, which the caller tests. The bytes are decoded into a
    // scratch record and compared slot by slot; a failed allocation or decode counts as a
    // difference, so the writer then builds the RDN from the fields.
    relativename_struct* read = relativename_new();
    bool same = read != nullptr && DecodeRdnSet(read, n->relative_der->data, n->relative_der->length) == KOA_OK;
    for (const NameFieldSlot& f : kNameFieldSlots)
        if (same && !same_field(read->*f.slot, n->relativename->*f.slot)) same = false;
    relativename_free(read);
    return same;
}

bool fields_terminated(const relativename_struct* rec) {
    for (const NameFieldSlot& f : kNameFieldSlots) {
        const nameofdn_struct* field = rec->*f.slot;
        // The search covers the whole array, so a text that fills it without a zero is caught
        // before it is copied. The domain field is passed over because distpointname_assign copies
        // without it.
        if (f.attr != kAttrDomain && field != nullptr && std::memchr(field->name, 0, sizeof(field->name)) == nullptr)
            return false;
    }
    return true;
}

}  // namespace

distpointname_struct* distpointname_dup(const distpointname_struct* n) {
    return n == nullptr ? nullptr : copy_of(n, true, nullptr);
}

distpointname_struct* distpointname_copy(const distpointname_struct* n, Arena& arena) {
    return copy_of(n, true, &arena);
}

distpointname_struct* distpointname_release(const Arena* arena, distpointname_struct* n) {
    // The record's own address decides: outside the arena everything is freed, inside it only the
    // relative name is, and the rest goes with the arena.
    if (!arena_owns(arena, n)) return distpointname_free(n);
    relativename_free(n->relativename);  // the fields of a relative name are never in the arena
    return nullptr;
}

long distpointname_assign(distpointname_struct** held, const distpointname_struct* n) {
    if (n == nullptr) return KOA_E_ARGUMENT;
    // Only the part that the type names is taken.
    const distpointname_struct source = {
        n->type, n->type == 1 ? n->fullname : nullptr, n->type == 2 ? n->relativename : nullptr, nullptr};
    // source only borrows the caller's pointers. Its relative_der is null, so a name that was set
    // is always written from its fields.
    if (source.relativename != nullptr && !fields_terminated(source.relativename)) return KOA_E_ARGUMENT;
    distpointname_struct* copy = copy_of(&source, false, nullptr);
    if (copy == nullptr) return KOA_E_MEMORY;
    // The old record goes only after the copy is complete, so n may even be *held itself.
    distpointname_free(*held);
    *held = copy;
    return KOA_OK;
}

void put_distpointname(DerWriter& w, const distpointname_struct* n) {
    if (n == nullptr) return;
    if (n->type == 1 && !buffer_empty(n->fullname)) {
        const size_t point = w.begin(context_tag(DER_SEQUENCE, 0));
        // The stored SEQUENCE tag gives way to [0], its content unchanged: 30 05 82 03 61 2E 62 is
        // written as A0 07 A0 05 82 03 61 2E 62.
        w.put_retagged(n->fullname->data, static_cast<size_t>(n->fullname->length),
                       context_tag(n->fullname->data[0], 0));
        w.end(point);
    } else if (n->type == 2 && n->relativename != nullptr) {
        const size_t point = w.begin(context_tag(DER_SEQUENCE, 0));
        // The test for empty bytes must come first, since fields_as_read dereferences
        // relative_der. Once a field has been changed, the old bytes no longer match and the RDN
        // is built anew.
        if (!buffer_empty(n->relative_der) && fields_as_read(n))
            w.put_retagged(n->relative_der->data, static_cast<size_t>(n->relative_der->length),
                           context_tag(DER_SET, 1));
        else
            put_rdn_set(w, n->relativename, context_tag(DER_SET, 1));
        w.end(point);
    }
}

long general_names_count(DerCursor names, NameTally* tally) {
    long n = 0, refused = 0;
    for (; !names.at_end(); ++n) {
        DerElement one;
        // The bound is tested only while another name waits, so exactly kGeneralNamesMax names
        // pass and one more is refused.
        if (static_cast<size_t>(n) == kGeneralNamesMax || !names.read_any(&one) || general_name_check(one) < 0)
            return KOA_E_INPUT;
        // Only an otherName can pass the check and still be refused.
        if (tally != nullptr && one.identifier == 0xA0 && !general_name_reads(one)) ++refused;
    }
    // Added after the loop, so a list refused halfway leaves the tally as it was.
    if (tally != nullptr) {
        tally->names += n;
        tally->refused += refused;
    }
    return n;
}

long distpointname_check(const DerElement& e, DerElement* inner, NameTally* tally) {
    if (!e.is(context_tag(DER_SEQUENCE, 0))) return KOA_E_INPUT;
    DerCursor choice = e.inside();
    if (!choice.read_any(inner) || !inner->is_context() || !choice.at_end()) return KOA_E_INPUT;
    // fullName [0] GeneralNames (SIZE (1..MAX)) or nameRelativeToCRLIssuer [1] RDN.
    if ((inner->tag != 0 && inner->tag != 1) || !inner->constructed) return KOA_E_INPUT;
    // Zero is refused along with errors: A0 02 A0 00 has a fullName without names and fails here.
    if (inner->tag == 0 && general_names_count(inner->inside(), tally) <= 0) return KOA_E_INPUT;
    return KOA_OK;
}

// Expects an inner element that distpointname_check has passed: every tag other than 0 is taken as
// a relative name.
long distpointname_from(const DerElement& inner, Arena* arena, distpointname_struct** out) {
    distpointname_struct* fresh = record_new(arena);
    if (fresh == nullptr) return KOA_E_MEMORY;
    long rc = KOA_OK;
    if (inner.tag == 0) {
        // The names are kept as they stand, as one GeneralNames SEQUENCE.
        fresh->type = 1;
        if ((fresh->fullname = copy_retagged(inner, DER_SEQUENCE, arena)) == nullptr) rc = KOA_E_MEMORY;
    } else {
        fresh->type = 2;
        fresh->relativename = relativename_new();
        rc = fresh->relativename != nullptr ? DecodeRdnSet(fresh->relativename, inner) : KOA_E_MEMORY;
        // Kept under the SET tag, the form in which fields_as_read decodes it again.
        if (rc == KOA_OK && (fresh->relative_der = copy_retagged(inner, DER_SET, arena)) == nullptr) rc = KOA_E_MEMORY;
    }
    if (rc < 0) {
        distpointname_release(arena, fresh);
        return rc;
    }
    *out = fresh;
    return KOA_OK;
}

long read_distpointname(const DerElement& e, distpointname_struct** held) {
    DerElement inner;
    distpointname_struct* fresh = nullptr;
    long rc = distpointname_check(e, &inner);
    if (rc == KOA_OK) rc = distpointname_from(inner, nullptr, &fresh);
    if (rc < 0) return rc;
    // Reached only when both steps have succeeded.
    distpointname_free(*held);
    *held = fresh;
    return KOA_OK;
}

}  // namespace koa
