/*
 * Keeps ordered lists of byte buffers in two memory layouts behind one type. A list built in one
 * go, as by duplication, is a single block holding header, pointer array, records and bytes; a
 * list grown by adding has a separate array and separately allocated entries. A built list can
 * also be added to and then mixes both, so freeing and growing test each pointer against the
 * block's range before releasing it.
 */
#include "name/name_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace koa {

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
// Rounds up to a multiple of kAlign, which the mask needs to be a power of two: with 16, 40
// becomes 48.
size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

bool in_list(const koa_name_list* list, const void* p) {
    const auto* q = static_cast<const unsigned char*>(p);
    const auto* start = reinterpret_cast<const unsigned char*>(list);
    // size covers the whole block of a built list but only the header of a grown one, so nothing
    // in a grown list counts as inside.
    return q >= start && q < start + list->size;
}

}  // namespace

namespace detail {

koa_name_list* list_build(size_t n, const unsigned char* const* starts, const size_t* sizes) {
    const size_t head = round_up(sizeof(koa_name_list) + n * sizeof(buffer_struct*) + n * sizeof(buffer_struct));
    size_t size = head;
    for (size_t i = 0; i < n; ++i) size += sizes[i] + 1;
    void* memory = std::malloc(size);
    if (memory == nullptr) return nullptr;
    auto* list = static_cast<koa_name_list*>(memory);
    auto** items = reinterpret_cast<buffer_struct**>(list + 1);
    auto* records = reinterpret_cast<buffer_struct*>(items + n);
    unsigned char* bytes = static_cast<unsigned char*>(memory) + head;
    for (size_t i = 0; i < n; ++i) {
        records[i].length = static_cast<long>(sizes[i]);
        records[i].data = bytes;
        // list_dup passes a null start for an empty entry, so the copy is skipped at size 0.
        if (sizes[i] > 0) std::memcpy(bytes, starts[i], sizes[i]);
        bytes[sizes[i]] = 0;
        bytes += sizes[i] + 1;
        items[i] = &records[i];
    }
    *list = koa_name_list{items, n, n, size};
    return list;
}

}  // namespace detail

koa_name_list* list_dup(const koa_name_list* list) {
    if (list == nullptr || list->count == 0) return nullptr;
    const size_t n = list->count;
    std::unique_ptr<const unsigned char*[]> starts(new (std::nothrow) const unsigned char*[n]);
    std::unique_ptr<size_t[]> sizes(new (std::nothrow) size_t[n]);
    if (!starts || !sizes) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        const buffer_struct* b = list->items[i];
        // Empty entries are kept with length 0, so the others keep their index in the copy.
        starts[i] = buffer_empty(b) ? nullptr : b->data;
        sizes[i] = buffer_empty(b) ? 0 : static_cast<size_t>(b->length);
    }
    return detail::list_build(n, starts.get(), sizes.get());
}

koa_name_list* list_free(koa_name_list* list) {
    if (list == nullptr) return nullptr;
    for (size_t i = 0; i < list->count; ++i)
        if (!in_list(list, list->items[i])) buffer_free(list->items[i]);
    // The header goes last, since in_list reads its size.
    if (!in_list(list, list->items)) std::free(list->items);
    std::free(list);
    return nullptr;
}

long list_count(const koa_name_list* list) { return list ? static_cast<long>(list->count) : 0; }

buffer_struct* list_get(const koa_name_list* list, long index) {
    if (index < 1 || index > list_count(list)) return nullptr;
    return list->items[static_cast<size_t>(index - 1)];
}

long list_add(koa_name_list** list, const buffer_struct* b, size_t bound) {
    if (static_cast<size_t>(list_count(*list)) >= bound) return KOA_E_FULL;
    if (buffer_empty(b)) return KOA_E_ARGUMENT;
    if (*list == nullptr) {
        auto* fresh = static_cast<koa_name_list*>(std::malloc(sizeof(koa_name_list)));
        if (fresh == nullptr) return KOA_E_MEMORY;
        *fresh = koa_name_list{nullptr, 0, 0, sizeof(koa_name_list)};
        *list = fresh;
    }
    koa_name_list* l = *list;
    if (l->count == l->room) {
        // Room goes 0, 8, 16 for a grown list; a built list of 5 is full at once and moves to 10.
        const size_t room = l->room < 4 ? 8 : 2 * l->room;
        auto** items = static_cast<buffer_struct**>(std::malloc(room * sizeof(buffer_struct*)));
        if (items == nullptr) return KOA_E_MEMORY;
        if (l->count > 0) std::memcpy(items, l->items, l->count * sizeof(buffer_struct*));
        // An array inside the block cannot be freed alone; it stays unused until list_free
        // releases the block.
        if (l->items != nullptr && !in_list(l, l->items)) std::free(l->items);
        l->items = items;
        l->room = room;
    }
    buffer_struct* copy = buffer_dup(b);
    if (copy == nullptr) return KOA_E_MEMORY;
    // count rises only after the copy succeeded, so a failed add leaves the entries unchanged.
    l->items[l->count++] = copy;
    return KOA_OK;
}

void list_put(DerWriter& w, const koa_name_list* list) {
    if (list == nullptr) return;
    for (size_t i = 0; i < list->count; ++i) {
        const buffer_struct* b = list->items[i];
        if (!buffer_empty(b)) w.put_raw(b->data, static_cast<size_t>(b->length));
    }
}

void list_take(koa_name_list** list, koa_name_list* fresh) {
    // Ownership of fresh passes to *list; the two must not be the same list, or the one stored
    // would already be freed.
    list_free(*list);
    *list = fresh;
}

}  // namespace koa
