// A growable list of owned record pointers, held by a class as plain fields
// (items, count, capacity, and one inline slot) so that an object with an
// empty list costs no allocation, and one with a single item (a CRL entry's
// reason code, a million times over) none beyond the item itself: while the
// capacity is 0 the list holds at most one item, in the inline slot. Every
// list of the library has a bound against hostile input; adding past it is
// -6.
//
// A list read into an arena (arena.h) may borrow its item array from there:
// a negative capacity -n marks an array of n items that the list does not
// own. It is never written to: the next push copies it into one of the
// list's own.
#ifndef KOAENC_SRC_FOUNDATION_RECORD_LIST_H
#define KOAENC_SRC_FOUNDATION_RECORD_LIST_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "koaenc/foundation.h"

namespace koa {

template <class T>
struct RecordList {
    T**& items;
    long& count;
    long& capacity;
    T*& one;  // the item while capacity is 0; a negative capacity: a borrowed array

    // Item i, counted from 0 (i below count).
    T* get(long i) const { return capacity == 0 ? one : items[i]; }
    // Item index, counted from 1; NULL outside 1 to count.
    T* at(long index) const { return index >= 1 && index <= count ? get(index - 1) : nullptr; }

    // Room for `extra` more items. False on memory.
    bool reserve(long extra) {
        const bool borrowed = capacity < 0;
        if (!borrowed && count + extra <= (capacity == 0 ? 1 : capacity)) return true;
        long grown = capacity < 4 ? 4 : capacity;
        while (grown < count + extra) grown *= 2;
        const size_t bytes = static_cast<size_t>(grown) * sizeof(T*);
        void* memory = borrowed ? std::malloc(bytes) : std::realloc(items, bytes);
        if (memory == nullptr) return false;
        if (borrowed) std::memcpy(memory, items, static_cast<size_t>(count) * sizeof(T*));
        items = static_cast<T**>(memory);
        if (capacity == 0 && count == 1) items[0] = one;
        one = nullptr;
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
        if (capacity == 0)
            one = item;
        else
            items[count] = item;
        ++count;
        return KOA_OK;
    }

    void clear(T* (*release)(T*)) {
        for (long i = 0; i < count; ++i) release(get(i));
        if (capacity > 0) std::free(items);
        items = nullptr;
        one = nullptr;
        count = 0;
        capacity = 0;
    }

    // Replaces this list by deep copies of other's items; false on memory
    // (the list then holds the copies made so far).
    bool copy_from(const RecordList<T>& other, T* (*dup)(const T*), T* (*release)(T*)) {
        clear(release);
        if (other.count == 0) return true;
        if (!reserve(other.count)) return false;
        for (long i = 0; i < other.count; ++i)
            if (push(dup(other.get(i)), other.count, release) < 0) return false;
        return true;
    }
};

}  // namespace koa

#endif
