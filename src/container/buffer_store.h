// The growing lists of the container classes (koa_buffer_list in
// container.h): owned buffers in an array that grows with its content, up
// to a bound that each list fixes against hostile input.
#ifndef KOAENC_SRC_CONTAINER_BUFFER_STORE_H
#define KOAENC_SRC_CONTAINER_BUFFER_STORE_H

#include <cstddef>

#include "koaenc/container.h"

namespace koa {

inline long store_count(const koa_buffer_list& l) { return l.count; }
// Item index (1 to count); NULL outside.
inline buffer_struct* store_at(const koa_buffer_list& l, long index) {
    return index >= 1 && index <= l.count ? l.items[index - 1] : nullptr;
}
// Appends an owned buffer (taken even on failure: released then). -6 with
// `bound` items held, -3 on memory.
long store_push(koa_buffer_list& l, buffer_struct* owned, long bound);
// Appends a copy of n bytes. -6, -3 as store_push.
long store_add(koa_buffer_list& l, const unsigned char* bytes, size_t n, long bound);
// Releases every item and the array.
void store_clear(koa_buffer_list& l);
// A deep copy of source into an empty target; false on memory (the target
// is left empty).
bool store_copy(koa_buffer_list& target, const koa_buffer_list& source);
void store_swap(koa_buffer_list& a, koa_buffer_list& b);

// A list owned by a scope: what a Decode collects before it replaces the
// object's list.
struct ScopedStore {
    koa_buffer_list list{nullptr, 0, 0};
    ScopedStore() = default;
    ScopedStore(const ScopedStore&) = delete;
    ScopedStore& operator=(const ScopedStore&) = delete;
    ~ScopedStore() { store_clear(list); }
};

}  // namespace koa

#endif
