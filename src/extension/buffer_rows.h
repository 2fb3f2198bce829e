// Rows of byte strings, all in one arena: the lists of the extension values
// whose items have several parts (a purpose and its dotted text; an access
// method, its text and its location). A list lives in its own arena (made
// by Arena::create) together with its rows and their parts, so a list of n
// items read from a value costs one malloc, not one per part; rows added
// later go into the same arena. A Decode fills a fresh list and puts it in
// place of the old one when the whole value has read.
//
// A column may be NULL (no bytes, or a text not made yet). Nothing is freed
// inside the arena: the row array left behind when it grows stays until the
// list is released (at most twice the final array, the lists being bounded).
#ifndef KOAENC_SRC_EXTENSION_BUFFER_ROWS_H
#define KOAENC_SRC_EXTENSION_BUFFER_ROWS_H

#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/arena.h"
#include "foundation/codec.h"
#include "foundation/records.h"

namespace koa {

template <size_t N>
class BufferRows {
public:
    using Row = std::array<buffer_struct*, N>;

    // A list of type List (BufferRows or a class derived from it that adds
    // no members) living in its own arena, with room for `bytes` bytes of
    // parts and `rows` rows in the same malloc. NULL on memory.
    template <class List>
    static List* make(size_t bytes, long rows) {
        Arena* home = Arena::create(sizeof(List) + bytes + static_cast<size_t>(rows) * sizeof(Row));
        void* place = home != nullptr ? home->alloc(sizeof(List)) : nullptr;
        if (place == nullptr) {
            Arena::destroy(home);
            return nullptr;
        }
        List* list = new (place) List(home);
        if (!list->grow(rows)) {
            Arena::destroy(home);
            return nullptr;
        }
        return list;
    }
    // make() from the length of a value whose items take at least
    // `smallest` bytes each: room for every part of a list within the
    // bound, with the records beside the bytes.
    template <class List>
    static List* make_for_value(size_t length, size_t smallest) {
        const size_t rows = length / smallest + 1;
        const size_t bytes = 4 * length + 64;
        return make<List>(bytes < kLargestEstimate ? bytes : kLargestEstimate,
                          static_cast<long>(rows < kEstimatedRows ? rows : kEstimatedRows));
    }
    // A deep copy made by make(); NULL on memory.
    template <class List>
    static List* copy(const List& other) {
        List* list = make<List>(other.arena_->capacity(), other.count_);
        for (long i = 1; list != nullptr && i <= other.count_; ++i) {
            Row* row = list->insert(i);
            for (size_t c = 0; row != nullptr && c < N; ++c) {
                const buffer_struct* b = other.rows_[i - 1][c];
                if (b != nullptr && ((*row)[c] = list->keep(b->data, static_cast<size_t>(b->length))) == nullptr)
                    row = nullptr;
            }
            if (row == nullptr) list = release(list);
        }
        return list;
    }
    // Releases a list made by make() and everything in its arena; accepts
    // NULL, returns NULL.
    template <class List>
    static List* release(List* list) {
        if (list != nullptr) Arena::destroy(list->arena_);  // the list lives in the arena
        return nullptr;
    }

    explicit BufferRows(Arena* home) : arena_(home) {}
    BufferRows(const BufferRows&) = delete;
    BufferRows& operator=(const BufferRows&) = delete;

    long count() const { return count_; }
    // Row i counted from 1; NULL outside 1..count.
    Row* at(long i) const { return i >= 1 && i <= count_ ? &rows_[i - 1] : nullptr; }
    buffer_struct* at(long i, size_t column) const { return i >= 1 && i <= count_ ? rows_[i - 1][column] : nullptr; }

    // A buffer record with a copy of n bytes in the list's arena (a part of
    // a row); NULL on memory.
    buffer_struct* keep(const unsigned char* bytes, size_t n) { return arena_->buffer(bytes, n); }
    // A row of NULL parts at position at (1..count + 1), the rows from there
    // on moved up; NULL on memory or for a position outside.
    Row* insert(long at) {
        if (at < 1 || at > count_ + 1 || !grow(count_ + 1)) return nullptr;
        std::memmove(&rows_[at], &rows_[at - 1], static_cast<size_t>(count_ - (at - 1)) * sizeof(Row));
        rows_[at - 1] = Row{};
        ++count_;
        return &rows_[at - 1];
    }

private:
    // Past these a hostile length reserves no more: the arena grows as the
    // items really come.
    static constexpr size_t kLargestEstimate = size_t{64} << 10;
    static constexpr size_t kEstimatedRows = 257;

    // Makes the row array hold at least n rows (a bigger one is carved from
    // the arena and the old one left there).
    bool grow(long n) {
        if (n <= capacity_) return true;
        long capacity = capacity_ > 0 ? capacity_ * 2 : 4;
        if (capacity < n) capacity = n;
        auto* rows = static_cast<Row*>(arena_->alloc(static_cast<size_t>(capacity) * sizeof(Row)));
        if (rows == nullptr) return false;
        if (count_ > 0) std::memcpy(rows, rows_, static_cast<size_t>(count_) * sizeof(Row));
        rows_ = rows;
        capacity_ = capacity;
        return true;
    }

    Arena* arena_;  // the list's home: the list lives in its first block
    Row* rows_ = nullptr;
    long count_ = 0;
    long capacity_ = 0;
};

// An owner of a list made by BufferRows::make.
template <class List>
struct RowsRelease {
    void operator()(List* list) const { List::release(list); }
};
template <class List>
using RowsOwner = std::unique_ptr<List, RowsRelease<List>>;

// A class holds no list until its first row: these answer for NULL too.
template <class List>
long rows_count(const List* list) {
    return list != nullptr ? list->count() : 0;
}
template <class List>
buffer_struct* rows_at(const List* list, long i, size_t column) {
    return list != nullptr ? list->at(i, column) : nullptr;
}
template <class List>
List* rows_copy(const List* list) {
    return list != nullptr ? List::copy(*list) : nullptr;
}
// The list an adder writes to, made for the first row with room for
// `bytes`; NULL on memory.
template <class List>
List* rows_for_adding(List** list, size_t bytes) {
    if (*list == nullptr) *list = List::template make<List>(bytes, 4);
    return *list;
}
// Puts a list read whole in place of the one held.
template <class List>
void rows_replace(List** held, RowsOwner<List> fresh) {
    List::release(*held);
    *held = fresh.release();
}
template <class List>
void rows_assign(List** held, const List* source) {
    List* copy = rows_copy(source);
    List::release(*held);
    *held = copy;
}

// The dotted text of the identifier (content octets) in column `oid` of row
// i, made on the first ask into column `text` and kept there; NULL outside
// 1..count, for a row without identifier or on memory.
template <size_t N>
buffer_struct* oid_text_column(BufferRows<N>* rows, long i, size_t oid, size_t text) {
    typename BufferRows<N>::Row* row = rows != nullptr ? rows->at(i) : nullptr;
    if (row == nullptr || (*row)[oid] == nullptr) return nullptr;
    if ((*row)[text] == nullptr) {
        buffer_struct* made = nullptr;
        const buffer_struct* id = (*row)[oid];
        if (oid_bytes_text(id->data, static_cast<size_t>(id->length), &made) >= 0)
            (*row)[text] = rows->keep(made->data, static_cast<size_t>(made->length));
        buffer_free(made);
    }
    return (*row)[text];
}

}  // namespace koa

#endif
