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
         (copy->relativename = relativename_dup(n->relativename, with_dc)) == nullptr))
        return distpointname_free(copy);
    return copy;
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
        n->type, n->type == 1 ? n->fullname : nullptr, n->type == 2 ? n->relativename : nullptr};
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
