// A list of owned DER buffers that grows with its input, for the classes
// that hold SEQUENCE OF encodings (GeneralNames, GeneralSubtrees). The
// exported classes hold it behind an opaque pointer; NULL is an empty list.
#ifndef KOAENC_SRC_NAME_NAME_LIST_H
#define KOAENC_SRC_NAME_NAME_LIST_H

#include <cstddef>
#include <vector>

#include "foundation/der.h"
#include "foundation/records.h"

struct koa_buffer_list {
    std::vector<koa::Owned<buffer_struct>> items;
};

namespace koa {

constexpr size_t kGeneralNamesMax = 4096;  // names in one GeneralNames
constexpr size_t kSubtreesMax = 4096;      // subtrees in one GeneralSubtrees

// A deep copy; NULL for NULL or an empty list, and on memory.
koa_buffer_list* list_dup(const koa_buffer_list* list);
koa_buffer_list* list_free(koa_buffer_list* list);
long list_count(const koa_buffer_list* list);
// The item at index (from 1); NULL outside 1..count.
buffer_struct* list_get(const koa_buffer_list* list, long index);
// Appends a copy of b. -6 at `bound` items, -5 for an empty b, -3 on memory.
long list_add(koa_buffer_list** list, const buffer_struct* b, size_t bound);
// Appends a copy of a whole element; false on memory.
bool list_push(koa_buffer_list& list, const DerElement& e);
// Writes every item unchanged, one after the other.
void list_put(DerWriter& w, const koa_buffer_list* list);
// Releases *list and puts `fresh` in its place (an empty one as NULL).
void list_take(koa_buffer_list** list, koa_buffer_list* fresh);

}  // namespace koa

#endif
