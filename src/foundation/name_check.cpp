#include "foundation/name_check.h"

#include "foundation/records.h"

namespace koa {

bool read_name(DerCursor& c, DerElement* name) {
    return walk_name(c, name, [](long, const DerElement&, const DerElement&) {});
}

long name_at_start(const buffer_struct* b, DerElement* name) {
    if (buffer_empty(b)) return KOA_E_ARGUMENT;
    DerCursor c(b->data, static_cast<size_t>(b->length));
    return read_name(c, name) ? KOA_OK : KOA_E_INPUT;
}

}  // namespace koa
