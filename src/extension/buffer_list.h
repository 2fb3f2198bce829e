// Lists of DER elements (or other byte strings) that grow with the input, as
// the extension values that are a SEQUENCE OF some structure hold them
// (policies, distribution points, purposes, access descriptions), each with
// a bound against hostile input.
#ifndef KOAENC_SRC_EXTENSION_BUFFER_LIST_H
#define KOAENC_SRC_EXTENSION_BUFFER_LIST_H

#include <cstddef>

#include "foundation/arena.h"
#include "foundation/der.h"
#include "koaenc/foundation.h"

namespace koa {

// The bound of every list of the extension values: far above what real
// certificates carry (a few policies, points, purposes or access
// descriptions), low enough that hostile input cannot make a list costly.
constexpr long kExtensionListBound = 256;

// An owning list of buffers; an item may be NULL (an empty buffer given to
// an adder still takes its place, as the fixed slots did).
//
// A decoded or copied list holds its items, their bytes and its index in
// one allocation (an arena it owns); reserve() gives a reader the same. An
// adder takes its item from that room while it lasts and from the heap after
// it, so adding and removing after a Decode never grows the arena.
class BufferList {
public:
    BufferList() = default;
    BufferList(const BufferList& other);
    BufferList& operator=(const BufferList& other);
    ~BufferList();

    long count() const { return count_; }
    // Item i counted from 1; NULL outside 1..count.
    buffer_struct* at(long i) const { return i >= 1 && i <= count_ ? items_[i - 1] : nullptr; }
    // Appends a copy of b (NULL for an empty b). -6 when bound items are
    // held, -3 on memory.
    long add(const buffer_struct* b, long bound = kExtensionListBound);
    long add(const unsigned char* bytes, size_t n, long bound = kExtensionListBound);
    // The same, placed at position at (1..count + 1).
    long insert(long at, const unsigned char* bytes, size_t n, long bound = kExtensionListBound);
    // Drops item i (1..count).
    void remove(long i);
    void clear();
    void swap(BufferList& other) noexcept;
    // Makes room for `items` more items of `bytes` bytes in all in one
    // allocation, for the adders that follow. False on memory.
    bool reserve(long items, size_t bytes);
    // Writes the items that hold bytes, unchanged, one after the other.
    void put(DerWriter& w) const;

private:
    bool grow_index(long need, long capacity);

    Arena arena_;
    buffer_struct** items_ = nullptr;  // in arena_ or on the heap
    long count_ = 0;
    long capacity_ = 0;
    long heap_items_ = 0;  // items an adder took from the heap
};

// Reads a value SEQUENCE OF SEQUENCE filling exactly len bytes into copies
// of its elements (headers included), each first checked by check when it
// is given (a negative code ends the read; the others are summed into
// *checked when it is given, e.g. what the check found inside). -1 when the
// value is not one, -6 for more than kExtensionListBound elements, -3 on
// memory; *out and *checked are replaced only when the whole value reads.
long buffer_list_read(const unsigned char* in, long len, BufferList* out,
                      long (*check)(const DerElement&) = nullptr, long* checked = nullptr);

}  // namespace koa

#endif
