// A list of owned DER buffers that grows with its input, for the classes
// that hold SEQUENCE OF encodings (GeneralNames, GeneralSubtrees). The
// exported classes hold it behind an opaque pointer; NULL is an empty list.
//
// A list that Decode reads (or a copy makes) is one allocation: the list,
// its item table, the buffer records and their bytes. Items added later
// come from the heap, and the table moves to the heap when it outgrows its
// room; the release routines tell the two apart.
#ifndef KOAENC_SRC_NAME_NAME_LIST_H
#define KOAENC_SRC_NAME_NAME_LIST_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

#include "foundation/der.h"
#include "foundation/records.h"

struct koa_name_list {
    buffer_struct** items;
    size_t count;
    size_t room;  // slots of items
    size_t size;  // bytes of the allocation that starts with this record
};

namespace koa {

constexpr size_t kGeneralNamesMax = 4096;  // names in one GeneralNames
constexpr size_t kSubtreesMax = 4096;      // subtrees in one GeneralSubtrees

// A deep copy; NULL for NULL or an empty list, and on memory.
koa_name_list* list_dup(const koa_name_list* list);
koa_name_list* list_free(koa_name_list* list);
long list_count(const koa_name_list* list);
// The item at index (from 1); NULL outside 1..count.
buffer_struct* list_get(const koa_name_list* list, long index);
// Appends a copy of b. -6 at `bound` items, -5 for an empty b, -3 on memory.
long list_add(koa_name_list** list, const buffer_struct* b, size_t bound);
// Writes every item unchanged, one after the other.
void list_put(DerWriter& w, const koa_name_list* list);
// Releases *list and puts `fresh` in its place.
void list_take(koa_name_list** list, koa_name_list* fresh);

// Reads the elements of content one by one with read_one(cursor, &element),
// which returns 0 or the code that ends the read, into one fresh list
// (*out; NULL for no elements). -6 past `bound` elements, -3 on memory.
template <class ReadOne>
long list_read(DerCursor content, size_t bound, ReadOne&& read_one, koa_name_list** out);

// ---- template definitions ---------------------------------------------------

namespace detail {
// One allocation holding n items of the given sizes, the bytes of item i at
// starts[i] (each followed by a zero byte); NULL on memory.
koa_name_list* list_build(size_t n, const unsigned char* const* starts, const size_t* sizes);
}  // namespace detail

template <class ReadOne>
long list_read(DerCursor content, size_t bound, ReadOne&& read_one, koa_name_list** out) {
    *out = nullptr;
    // The elements stand one after the other in content: their sizes say
    // where each starts. The first ones are counted on the stack.
    constexpr size_t kInline = 64;
    const unsigned char* starts_inline[kInline];
    size_t sizes_inline[kInline];
    std::unique_ptr<const unsigned char*[]> starts_more;
    std::unique_ptr<size_t[]> sizes_more;
    const unsigned char** starts = starts_inline;
    size_t* sizes = sizes_inline;
    size_t n = 0;
    while (!content.at_end()) {
        DerElement e;
        const long rc = read_one(content, &e);
        if (rc < 0) return rc;
        if (n == bound) return KOA_E_FULL;
        if (n == kInline) {  // a long list: room for the bound at once
            starts_more.reset(new (std::nothrow) const unsigned char*[bound]);
            sizes_more.reset(new (std::nothrow) size_t[bound]);
            if (!starts_more || !sizes_more) return KOA_E_MEMORY;
            std::copy(starts, starts + n, starts_more.get());
            std::copy(sizes, sizes + n, sizes_more.get());
            starts = starts_more.get();
            sizes = sizes_more.get();
        }
        starts[n] = e.start;
        sizes[n++] = e.size();
    }
    if (n == 0) return KOA_OK;
    *out = detail::list_build(n, starts, sizes);
    return *out != nullptr ? KOA_OK : KOA_E_MEMORY;
}

}  // namespace koa

#endif
