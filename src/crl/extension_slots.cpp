// The extensions of a revocation list and of each of its entries, and the
// dates both hold.
#include "crl/crl_internal.h"
#include "foundation/extension_list.h"
#include "foundation/records.h"

namespace koa {

template <class Record>
long add_crl_extension(koa_extension_lists* lists, long version, const Record* ext) {
    if (ext == nullptr || buffer_empty(ext->value)) return KOA_E_ARGUMENT;
    if (version != 1) return KOA_OK;  // extensions belong to version-2 lists only
    if (lists == nullptr) return KOA_E_MEMORY;
    return ext_lists_add(*lists, ext);
}

template long add_crl_extension(koa_extension_lists*, long, const certextension_struct*);
template long add_crl_extension(koa_extension_lists*, long, const selfdefext_struct*);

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
