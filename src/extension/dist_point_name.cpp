#include "extension/dist_point_name.h"

#include "koaenc/name.h"

#include <cstdlib>
#include <cstring>

#include "foundation/records.h"
#include "name/general_name.h"
#include "name/rdn.h"

namespace koa {

distpointname_struct* distpointname_new() {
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

// A copy of type and of the parts that the type uses or that are held.
distpointname_struct* copy_of(const distpointname_struct* n, bool with_dc) {
    distpointname_struct* copy = distpointname_new();
    if (copy == nullptr) return nullptr;
    copy->type = n->type;
    if ((!buffer_empty(n->fullname) && (copy->fullname = buffer_dup(n->fullname)) == nullptr) ||
        (n->relativename != nullptr &&
         (copy->relativename = relativename_dup(n->relativename, with_dc)) == nullptr) ||
        (!buffer_empty(n->relative_der) && (copy->relative_der = buffer_dup(n->relative_der)) == nullptr))
        return distpointname_free(copy);
    return copy;
}

bool same_field(const nameofdn_struct* a, const nameofdn_struct* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return a->type == b->type && nameofdn_length(a) == nameofdn_length(b) &&
           std::memcmp(a->name, b->name, nameofdn_length(a)) == 0;
}

// True when the fields still hold what the RDN as read gives.
bool fields_as_read(const distpointname_struct* n) {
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
        if (f.attr != kAttrDomain && field != nullptr && std::memchr(field->name, 0, sizeof(field->name)) == nullptr)
            return false;
    }
    return true;
}

}  // namespace

distpointname_struct* distpointname_dup(const distpointname_struct* n) {
    return n == nullptr ? nullptr : copy_of(n, true);
}

long distpointname_assign(distpointname_struct** held, const distpointname_struct* n) {
    if (n == nullptr) return KOA_E_ARGUMENT;
    // Only the part that the type names is taken.
    const distpointname_struct source = {
        n->type, n->type == 1 ? n->fullname : nullptr, n->type == 2 ? n->relativename : nullptr, nullptr};
    if (source.relativename != nullptr && !fields_terminated(source.relativename)) return KOA_E_ARGUMENT;
    distpointname_struct* copy = copy_of(&source, false);
    if (copy == nullptr) return KOA_E_MEMORY;
    distpointname_free(*held);
    *held = copy;
    return KOA_OK;
}

void put_distpointname(DerWriter& w, const distpointname_struct* n) {
    if (n == nullptr) return;
    if (n->type == 1 && !buffer_empty(n->fullname)) {
        const size_t point = w.begin(context_tag(DER_SEQUENCE, 0));
        w.put_retagged(n->fullname->data, static_cast<size_t>(n->fullname->length),
                       context_tag(n->fullname->data[0], 0));
        w.end(point);
    } else if (n->type == 2 && n->relativename != nullptr) {
        const size_t point = w.begin(context_tag(DER_SEQUENCE, 0));
        if (!buffer_empty(n->relative_der) && fields_as_read(n))
            w.put_retagged(n->relative_der->data, static_cast<size_t>(n->relative_der->length),
                           context_tag(DER_SET, 1));
        else
            put_rdn_set(w, n->relativename, context_tag(DER_SET, 1));
        w.end(point);
    }
}

bool general_names_der(const buffer_struct* names) {
    C_KOA_GeneralName_s list;  // reads GeneralNames in DER only
    return names != nullptr && list.Decode(names->length, names->data) == KOA_OK;
}

long read_distpointname(const DerElement& e, distpointname_struct** held) {
    if (!e.is(context_tag(DER_SEQUENCE, 0))) return KOA_E_INPUT;
    DerCursor choice = e.inside();
    DerElement name;
    if (!choice.read_any(&name) || !name.is_context() || !choice.at_end()) return KOA_E_INPUT;
    // fullName [0] GeneralNames or nameRelativeToCRLIssuer [1] RDN.
    if ((name.tag != 0 && name.tag != 1) || !name.constructed) return KOA_E_INPUT;
    distpointname_struct* fresh = distpointname_new();
    if (fresh == nullptr) return KOA_E_MEMORY;
    long rc = KOA_OK;
    if (name.tag == 0) {
        // GeneralNames ::= SEQUENCE SIZE (1..MAX) OF GeneralName, each one
        // checked: the bytes are kept as they stand.
        fresh->type = 1;
        DerCursor names = name.inside();
        if (names.at_end()) rc = KOA_E_INPUT;
        while (rc == KOA_OK && !names.at_end()) {
            DerElement one;
            if (!names.read_any(&one) || general_name_check(one) < 0) rc = KOA_E_INPUT;
        }
        if (rc == KOA_OK) rc = copy_retagged(name, DER_SEQUENCE, &fresh->fullname);
    } else if (name.tag == 1) {
        fresh->type = 2;
        fresh->relativename = relativename_new();
        rc = fresh->relativename ? DecodeRdnSet(fresh->relativename, name) : KOA_E_MEMORY;
        if (rc == KOA_OK) rc = copy_retagged(name, DER_SET, &fresh->relative_der);
    }
    if (rc < 0) {
        distpointname_free(fresh);
        return rc;
    }
    distpointname_free(*held);
    *held = fresh;
    return KOA_OK;
}

}  // namespace koa
