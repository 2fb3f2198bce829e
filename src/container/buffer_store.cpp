/*
 * Keeps arrays of owned buffers that grow on demand up to a bound given by the caller. Additions
 * go through store_push, which takes ownership at once, so callers have nothing to release on
 * failure.
 */
#include "container/buffer_store.h"

#include <cstdlib>
#include <utility>

#include "foundation/records.h"

namespace koa {

long store_push(koa_buffer_list& l, buffer_struct* owned, long bound) {
    if (owned == nullptr) return KOA_E_MEMORY;
    if (l.count >= bound) {
        buffer_free(owned);
        return KOA_E_FULL;
    }
    if (l.count == l.room) {
        // With a bound of 100 the room goes 8, 16, 32, 64, 100. Comparing with half the bound
        // keeps the doubling from passing it or overflowing.
        const long room = l.room < 8 ? 8 : (l.room > bound / 2 ? bound : l.room * 2);
        auto* grown = static_cast<buffer_struct**>(std::realloc(l.items, sizeof(buffer_struct*) * static_cast<size_t>(room)));
        // A failed realloc leaves the old array valid, so the list keeps its items.
        if (grown == nullptr) {
            buffer_free(owned);
            return KOA_E_MEMORY;
        }
        l.items = grown;
        l.room = room;
    }
    l.items[l.count++] = owned;
    return KOA_OK;
}

long store_add(koa_buffer_list& l, const unsigned char* bytes, size_t n, long bound) {
    // Tested before copying, so a full list costs no allocation.
    if (l.count >= bound) return KOA_E_FULL;
    return store_push(l, buffer_from(bytes, n), bound);
}

void store_clear(koa_buffer_list& l) {
    for (long i = 0; i < l.count; ++i) buffer_free(l.items[i]);
    std::free(l.items);
    // The reset makes the list reusable and a second clear harmless.
    l = koa_buffer_list{nullptr, 0, 0};
}

bool store_copy(koa_buffer_list& target, const koa_buffer_list& source) {
    for (long i = 0; i < source.count; ++i) {
        // The source's count serves as the bound, which an empty target cannot reach before the
        // last item is in.
        if (store_push(target, buffer_dup(source.items[i]), source.count) < 0) {
            store_clear(target);
            return false;
        }
    }
    return true;
}

void store_swap(koa_buffer_list& a, koa_buffer_list& b) { std::swap(a, b); }

}  // namespace koa
