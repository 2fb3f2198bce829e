// Rows of byte strings, all in one arena: the lists of the extension values
// whose items have several parts (a purpose and its dotted text; an access
// method, its text and its location). A Decode fills a fresh list and swaps
// it in, so a list of n items read from a value costs one block, not a
// malloc per part; rows added later go into the same arena.
//
// A column may be NULL (no bytes, or a text not made yet). Nothing is freed
// inside the arena: a removed row leaves its bytes until the list is
// released or replaced.
#ifndef KOAENC_SRC_EXTENSION_BUFFER_ROWS_H
#define KOAENC_SRC_EXTENSION_BUFFER_ROWS_H

#include <array>
#include <cstring>
#include <utility>

#include "foundation/arena.h"
#include "foundation/codec.h"
#include "foundation/records.h"

namespace koa {

template <size_t N>
class BufferRows {
public:
    using Row = std::array<buffer_struct*, N>;

    BufferRows() = default;
    // A deep copy into a list of its own; on memory the copy holds the rows
    // that fitted (check count()).
    BufferRows(const BufferRows& other) {
        if (!reserve(other.arena_.capacity(), other.count_)) return;
        for (long i = 1; i <= other.count_; ++i) {
            Row* row = insert(count_ + 1);
            if (row == nullptr) return;
            for (size_t c = 0; c < N; ++c) {
                const buffer_struct* b = (*other.at(i))[c];
                if (b != nullptr && ((*row)[c] = keep(b->data, static_cast<size_t>(b->length))) == nullptr) {
                    remove(count_);
                    return;
                }
            }
        }
    }
    BufferRows& operator=(const BufferRows& other) {
        if (this != &other) {
            BufferRows copy(other);
            swap(copy);
        }
        return *this;
    }
    BufferRows(BufferRows&&) = delete;

    long count() const { return count_; }
    // Row i counted from 1; NULL outside 1..count.
    Row* at(long i) const { return i >= 1 && i <= count_ ? &rows_[i - 1] : nullptr; }
    buffer_struct* at(long i, size_t column) const { return i >= 1 && i <= count_ ? rows_[i - 1][column] : nullptr; }

    // Room for `bytes` bytes of parts and `rows` rows in one block (a
    // Decode's estimate from its input length). False on memory.
    bool reserve(size_t bytes, long rows) {
        return arena_.reserve(bytes + static_cast<size_t>(rows) * sizeof(Row)) && grow(rows);
    }
    // reserve() from the length of a value whose items take at least
    // `smallest` bytes each: a block for every part of a list within the
    // bound, with room for the records beside the bytes.
    bool reserve_for_value(size_t length, size_t smallest) {
        const size_t rows = length / smallest + 1;
        const size_t bytes = 4 * length + 64;
        return reserve(bytes < kLargestEstimate ? bytes : kLargestEstimate,
                       static_cast<long>(rows < kEstimatedRows ? rows : kEstimatedRows));
    }
    // A buffer record with a copy of n bytes in the list's arena (a part of
    // a row); NULL on memory.
    buffer_struct* keep(const unsigned char* bytes, size_t n) { return arena_.buffer(bytes, n); }
    // A row of NULL parts at position at (1..count + 1), the rows from there
    // on moved up; NULL on memory or for a position outside.
    Row* insert(long at) {
        if (at < 1 || at > count_ + 1 || !grow(count_ + 1)) return nullptr;
        std::memmove(&rows_[at], &rows_[at - 1], static_cast<size_t>(count_ - (at - 1)) * sizeof(Row));
        rows_[at - 1] = Row{};
        ++count_;
        return &rows_[at - 1];
    }
    void remove(long i) {
        if (i < 1 || i > count_) return;
        std::memmove(&rows_[i - 1], &rows_[i], static_cast<size_t>(count_ - i) * sizeof(Row));
        --count_;
    }
    void swap(BufferRows& other) noexcept {
        arena_.swap(other.arena_);
        std::swap(rows_, other.rows_);
        std::swap(count_, other.count_);
        std::swap(capacity_, other.capacity_);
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
        auto* rows = static_cast<Row*>(arena_.alloc(static_cast<size_t>(capacity) * sizeof(Row)));
        if (rows == nullptr) return false;
        if (count_ > 0) std::memcpy(rows, rows_, static_cast<size_t>(count_) * sizeof(Row));
        rows_ = rows;
        capacity_ = capacity;
        return true;
    }

    Arena arena_;
    Row* rows_ = nullptr;
    long count_ = 0;
    long capacity_ = 0;
};

// The dotted text of the identifier (content octets) in column `oid` of row
// i, made on the first ask into column `text` and kept there; NULL outside
// 1..count, for a row without identifier or on memory.
template <size_t N>
buffer_struct* oid_text_column(BufferRows<N>& rows, long i, size_t oid, size_t text) {
    typename BufferRows<N>::Row* row = rows.at(i);
    if (row == nullptr || (*row)[oid] == nullptr) return nullptr;
    if ((*row)[text] == nullptr) {
        buffer_struct* made = nullptr;
        const buffer_struct* id = (*row)[oid];
        if (oid_bytes_text(id->data, static_cast<size_t>(id->length), &made) >= 0)
            (*row)[text] = rows.keep(made->data, static_cast<size_t>(made->length));
        buffer_free(made);
    }
    return (*row)[text];
}

}  // namespace koa

#endif
