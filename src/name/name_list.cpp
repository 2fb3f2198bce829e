#include "name/name_list.h"

#include <new>
#include <utility>

namespace koa {

koa_buffer_list* list_dup(const koa_buffer_list* list) {
    if (list == nullptr || list->items.empty()) return nullptr;
    auto* copy = new (std::nothrow) koa_buffer_list;
    if (copy == nullptr) return nullptr;
    try {
        copy->items.reserve(list->items.size());
        for (const auto& b : list->items) {
            copy->items.emplace_back(buffer_dup(b.get()));
            if (!copy->items.back()) throw std::bad_alloc();
        }
    } catch (const std::bad_alloc&) {
        return list_free(copy);
    }
    return copy;
}

koa_buffer_list* list_free(koa_buffer_list* list) {
    delete list;
    return nullptr;
}

long list_count(const koa_buffer_list* list) { return list ? static_cast<long>(list->items.size()) : 0; }

buffer_struct* list_get(const koa_buffer_list* list, long index) {
    if (index < 1 || index > list_count(list)) return nullptr;
    return list->items[static_cast<size_t>(index - 1)].get();
}

long list_add(koa_buffer_list** list, const buffer_struct* b, size_t bound) {
    if (static_cast<size_t>(list_count(*list)) >= bound) return KOA_E_FULL;
    if (buffer_empty(b)) return KOA_E_ARGUMENT;
    Owned<buffer_struct> copy(buffer_dup(b));
    if (!copy) return KOA_E_MEMORY;
    if (*list == nullptr && (*list = new (std::nothrow) koa_buffer_list) == nullptr) return KOA_E_MEMORY;
    try {
        (*list)->items.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        return KOA_E_MEMORY;
    }
    return KOA_OK;
}

bool list_push(koa_buffer_list& list, const DerElement& e) {
    Owned<buffer_struct> copy(buffer_from(e.start, e.size()));
    if (!copy) return false;
    try {
        list.items.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void list_put(DerWriter& w, const koa_buffer_list* list) {
    if (list == nullptr) return;
    for (const auto& b : list->items)
        if (!buffer_empty(b.get())) w.put_raw(b->data, static_cast<size_t>(b->length));
}

void list_take(koa_buffer_list** list, koa_buffer_list* fresh) {
    list_free(*list);
    if (fresh != nullptr && fresh->items.empty()) fresh = list_free(fresh);
    *list = fresh;
}

}  // namespace koa
