// The memory of one Decode: the records and bytes a decoded object hands out
// are carved from a few blocks the object owns, instead of one malloc each.
// A certificate's fields, a CRL's entries, a list of names: one allocation
// (the first block is sized from the input), released together by the next
// Decode or the destructor.
//
// Records made later by a setter still come from the heap, so one object may
// hold both kinds; the release routines below take the arena and free only
// what it does not own. Nothing is freed inside an arena: a setter that
// replaces a decoded field leaves the old bytes in the block until the
// arena is cleared.
//
// An arena belongs to one object and is used by one thread at a time, as
// the object is: no locks.
#ifndef KOAENC_SRC_FOUNDATION_ARENA_H
#define KOAENC_SRC_FOUNDATION_ARENA_H

#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "koaenc/foundation.h"

namespace koa {

class Arena {
public:
    Arena() = default;
    ~Arena() { clear(); }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    Arena(Arena&& other) noexcept { swap(other); }
    Arena& operator=(Arena&& other) noexcept {
        swap(other);
        return *this;
    }
    void swap(Arena& other) noexcept {
        std::swap(head_, other.head_);
        std::swap(next_, other.next_);
        std::swap(end_, other.end_);
    }

    // An arena that lives in its own first block, for a class that holds
    // it by one pointer: the arena and room for `bytes` more in one malloc.
    // NULL on memory. destroy releases every block, the arena's own last.
    static Arena* create(size_t bytes);
    static void destroy(Arena* arena);

    // Makes sure the next `bytes` bytes of requests fit one block (a
    // Decode calls it with an estimate from its input length). False on
    // memory.
    bool reserve(size_t bytes);
    // The same, but a new block is sized by `bytes` alone, not by the
    // blocks before it (for a small object that knows what it needs: a
    // list of three items should not cost a block sized for a
    // certificate). A block of 1 to 16 KiB still takes its size class's
    // size, or a kept block of up to twice `bytes` (arena.cpp).
    bool reserve_exact(size_t bytes);
    // n bytes aligned for any record; NULL on memory. Not zeroed. Inline
    // while the newest block has room: a Decode makes many small records.
    void* alloc(size_t n) {
        if (n <= static_cast<size_t>(end_ - next_)) {
            const size_t rounded = (n + (kAlign - 1)) & ~(kAlign - 1);
            if (n != 0 && rounded <= static_cast<size_t>(end_ - next_)) {
                void* p = next_;
                next_ += rounded;
                return p;
            }
        }
        return alloc_slow(n);
    }
    // A zeroed record of type T (a plain C record of foundation.h).
    template <class T>
    T* make() {
        void* p = alloc(sizeof(T));
        return p != nullptr ? new (p) T() : nullptr;
    }
    // A copy of n bytes followed by a zero byte; NULL on memory.
    unsigned char* copy(const unsigned char* bytes, size_t n);
    // A buffer record and its n bytes (and the zero byte after them) in
    // the arena; NULL on memory. Inline, as alloc: a Decode keeps a dozen.
    buffer_struct* buffer(const unsigned char* bytes, size_t n) {
        buffer_struct* b = blank_buffer(n);
        if (b != nullptr && n > 0) std::memcpy(b->data, bytes, n);
        return b;
    }
    // A buffer record with room for n bytes and the zero byte after them,
    // of length n, its bytes not set: the caller writes them (and may
    // shorten the length, putting the zero byte after the last). NULL on
    // memory.
    buffer_struct* blank_buffer(size_t n) {
        if (n >= static_cast<size_t>(LONG_MAX) - sizeof(buffer_struct)) return nullptr;
        constexpr size_t head = (sizeof(buffer_struct) + kAlign - 1) & ~(kAlign - 1);
        auto* p = static_cast<unsigned char*>(alloc(head + n + 1));
        if (p == nullptr) return nullptr;
        auto* b = reinterpret_cast<buffer_struct*>(p);
        b->length = static_cast<long>(n);
        b->data = p + head;
        b->data[n] = 0;
        return b;
    }
    // The room buffer(bytes, n) takes, alignment included (for reserve).
    static size_t buffer_room(size_t n);

    // Whether p points into one of the arena's blocks.
    bool owns(const void* p) const;
    bool empty() const { return head_ == nullptr; }
    // The bytes the blocks hold, for the benchmarks' accounting and tests.
    size_t capacity() const;
    // Inline for the arena that holds nothing (most of the ones destroyed).
    void clear() {
        if (head_ != nullptr) release_blocks();
    }

private:
    static constexpr size_t kAlign = alignof(std::max_align_t);
    struct Block;
    bool add_block(size_t size);
    void release_blocks();
    void* alloc_slow(size_t n);
    Block* head_ = nullptr;  // the newest block; each links to the one before
    unsigned char* next_ = nullptr;  // the free part of the newest block
    unsigned char* end_ = nullptr;
};

// An arena made by Arena::create, destroyed when the owner goes.
struct ArenaDestroy {
    void operator()(Arena* arena) const { Arena::destroy(arena); }
};
using ArenaOwner = std::unique_ptr<Arena, ArenaDestroy>;

// Whether p lives in the arena (false for a NULL arena).
inline bool arena_owns(const Arena* arena, const void* p) { return arena != nullptr && arena->owns(p); }

// The release routines of records.h for records that may live in `arena`:
// a record the arena owns is left alone, any other one (made by a setter)
// is released as usual. Each returns NULL, as the others do. The forms
// taking a pointer accept a NULL arena (nothing decoded yet).
buffer_struct* buffer_release(const Arena& arena, buffer_struct* b);
certextension_struct* certextension_release(const Arena& arena, certextension_struct* ext);
selfdefext_struct* selfdefext_release(const Arena& arena, selfdefext_struct* ext);
buffer_struct* buffer_release(const Arena* arena, buffer_struct* b);
key_struct* key_release(const Arena* arena, key_struct* key);
validity_struct* validity_release(const Arena* arena, validity_struct* v);

// buffer_copy for a field that may live in an arena: an empty source leaves
// *slot as it is; otherwise *slot becomes a fresh heap copy and the old
// record is released by the arena's rule. -3 on memory (*slot unchanged).
long buffer_set(const Arena* arena, buffer_struct** slot, const buffer_struct* source);

}  // namespace koa

#endif
