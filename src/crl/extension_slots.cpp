// The six extension slots of a revocation list and of each of its entries.
#include "crl/crl_internal.h"
#include "foundation/extension_record.h"
#include "foundation/records.h"

namespace koa {

long add_extension_slot(certextension_struct** slots, long capacity, long* count, long version,
                        const certextension_struct* ext) {
    if (ext == nullptr || buffer_empty(ext->value)) return KOA_E_ARGUMENT;
    if (version != 1) return KOA_OK;  // extensions belong to version-2 lists only
    if (*count < 0 || *count >= capacity) return KOA_E_FULL;
    certextension_struct* copy = certextension_dup(ext);
    if (copy == nullptr) return KOA_E_MEMORY;
    slots[*count] = copy;
    ++*count;
    return KOA_OK;
}

certextension_struct* extension_slot(certextension_struct* const* slots, long capacity, long i) {
    return i >= 1 && i <= capacity ? slots[i - 1] : nullptr;
}

long read_extension_slots(DerCursor extensions, certextension_struct** slots, long capacity, long* count) {
    long n = 0;
    while (!extensions.at_end()) {
        ExtensionView ext;
        if (read_extension(extensions, &ext) < 0) return KOA_E_INPUT;
        // Refused rather than cut: dropping an extension would change what
        // the list says, and a seventh has no slot.
        if (n == capacity) return KOA_E_FULL;
        certextension_struct* rec = certextension_new();
        if (rec == nullptr) return KOA_E_MEMORY;
        slots[n++] = rec;
        const long rc = ext_decode(rec, ext);
        if (rc < 0) return rc == KOA_E_MEMORY ? rc : KOA_E_INPUT;
    }
    *count = n;
    return KOA_OK;
}

namespace {

bool has_value(const certextension_struct* rec) { return rec != nullptr && !buffer_empty(rec->value); }

bool to_be_written(const certextension_struct* rec, Unwritable policy) {
    if (!has_value(rec)) return false;
    if (policy == Unwritable::fail) return true;
    DerWriter probe(true);
    return ext_encode(probe, rec) == KOA_OK;
}

}  // namespace

long write_extension_slots(DerWriter& w, certextension_struct* const* slots, long count, Unwritable policy,
                           unsigned char outer) {
    bool any = false;
    for (long i = 0; i < count && !any; ++i) any = to_be_written(slots[i], policy);
    if (!any) return KOA_OK;
    const size_t wrapper = outer != 0 ? w.begin(outer) : 0;
    const size_t seq = w.begin(DER_SEQUENCE);
    for (long i = 0; i < count; ++i) {
        if (!to_be_written(slots[i], policy)) continue;
        const long rc = ext_encode(w, slots[i]);
        if (rc < 0) return rc;
    }
    w.end(seq);
    if (outer != 0) w.end(wrapper);
    return KOA_OK;
}

long set_datetime(datetime_struct** slot, const datetime_struct* when) {
    if (when == nullptr) return KOA_OK;
    if (*slot == nullptr) {
        *slot = datetime_new();
        if (*slot == nullptr) return KOA_E_MEMORY;
    }
    **slot = *when;
    return KOA_OK;
}

}  // namespace koa
