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
