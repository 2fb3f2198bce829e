// A growable list of owned record pointers, held by a class as three plain
// fields (items, count, capacity) so that an object with an empty list costs
// no allocation. Every list of the library has a bound against hostile
// input; adding past it is -6.
#ifndef KOAENC_SRC_FOUNDATION_RECORD_LIST_H
#define KOAENC_SRC_FOUNDATION_RECORD_LIST_H

#include <cstddef>
#include <cstdlib>

#include "koaenc/foundation.h"

namespace koa {

template <class T>
struct RecordList {
    T**& items;
    long& count;
    long& capacity;

    T* at(long index) const { return index >= 1 && index <= count ? items[index - 1] : nullptr; }

    // Room for `extra` more items. False on memory.
    bool reserve(long extra) {
        if (count + extra <= capacity) return true;
        long grown = capacity < 4 ? 4 : capacity;
        while (grown < count + extra) grown *= 2;
        void* memory = std::realloc(items, static_cast<size_t>(grown) * sizeof(T*));
        if (memory == nullptr) return false;
        items = static_cast<T**>(memory);
        capacity = grown;
        return true;
    }

    // Takes ownership of item (NULL: -3). -6 past the bound, -3 on memory;
    // the item is released on failure.
    long push(T* item, long bound, T* (*release)(T*)) {
        if (item == nullptr) return KOA_E_MEMORY;
        if (count >= bound) {
            release(item);
            return KOA_E_FULL;
        }
        if (!reserve(1)) {
            release(item);
            return KOA_E_MEMORY;
        }
        items[count++] = item;
        return KOA_OK;
    }

    void clear(T* (*release)(T*)) {
        for (long i = 0; i < count; ++i) release(items[i]);
        std::free(items);
        items = nullptr;
        count = 0;
        capacity = 0;
    }

    // Replaces this list by deep copies of n items; false on memory (the
    // list then holds the copies made so far).
    bool copy_from(T* const* source, long n, T* (*dup)(const T*), T* (*release)(T*)) {
        clear(release);
        if (n <= 0) return true;
        if (!reserve(n)) return false;
        for (long i = 0; i < n; ++i) {
            T* copy = dup(source[i]);
            if (copy == nullptr) return false;
            items[count++] = copy;
        }
        return true;
    }
};

// The list view of a class's three fields.
template <class T>
RecordList<T> record_list(T**& items, long& count, long& capacity) {
    return RecordList<T>{items, count, capacity};
}

}  // namespace koa

#endif
