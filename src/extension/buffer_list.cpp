#include "extension/buffer_list.h"

#include "foundation/records.h"

namespace koa {

long buffer_list_add(buffer_struct** slots, long* count, long limit, const buffer_struct* b) {
    if (*count < 0 || *count >= limit) return KOA_E_FULL;
    buffer_struct* copy = buffer_dup(b);
    if (copy == nullptr && !buffer_empty(b)) return KOA_E_MEMORY;
    buffer_free(slots[*count]);
    slots[(*count)++] = copy;
    return KOA_OK;
}

void buffer_list_put(DerWriter& w, buffer_struct* const* slots, long count) {
    for (long i = 0; i < count; ++i)
        if (!buffer_empty(slots[i])) w.put_raw(slots[i]->data, static_cast<size_t>(slots[i]->length));
}

long buffer_list_read(const unsigned char* in, long len, buffer_struct** read, size_t capacity, long* n) {
    DerCursor elements;
    if (open_value_sequence(in, len, &elements) < 0) return KOA_E_INPUT;
    size_t got = 0;
    long rc = KOA_OK;
    while (rc == KOA_OK && !elements.at_end()) {
        DerElement e;
        if (!elements.read_element(DER_SEQUENCE, &e))
            rc = KOA_E_INPUT;
        else if (got == capacity)
            rc = KOA_E_FULL;
        else if ((read[got++] = buffer_from(e.start, e.size())) == nullptr)
            rc = KOA_E_MEMORY;
    }
    if (rc < 0) {
        for (size_t i = 0; i < got; ++i) read[i] = buffer_free(read[i]);
        return rc;
    }
    *n = static_cast<long>(got);
    return KOA_OK;
}

}  // namespace koa
