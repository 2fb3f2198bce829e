#include "foundation/name_check.h"

#include "foundation/records.h"

namespace koa {

namespace {

bool attribute_ok(const DerElement& atv) {
    DerCursor fields = atv.inside();
    DerElement type;
    DerElement value;
    return fields.read_element(DER_OID, &type) && oid_well_formed(type.content, type.length) &&
           fields.read_any(&value) && fields.at_end();
}

}  // namespace

bool read_name(DerCursor& c, DerElement* name) {
    DerCursor probe = c;
    DerElement e;
    if (!probe.read_element(DER_SEQUENCE, &e)) return false;
    DerCursor rdns = e.inside();
    while (!rdns.at_end()) {
        DerElement rdn;
        if (!rdns.read_element(DER_SET, &rdn)) return false;
        DerCursor atvs = rdn.inside();
        if (atvs.at_end()) return false;  // SET SIZE (1..MAX)
        while (!atvs.at_end()) {
            DerElement atv;
            if (!atvs.read_element(DER_SEQUENCE, &atv) || !attribute_ok(atv)) return false;
        }
    }
    *name = e;
    c = probe;
    return true;
}

long name_at_start(const buffer_struct* b, DerElement* name) {
    if (buffer_empty(b)) return KOA_E_ARGUMENT;
    DerCursor c(b->data, static_cast<size_t>(b->length));
    return read_name(c, name) ? KOA_OK : KOA_E_INPUT;
}

}  // namespace koa
