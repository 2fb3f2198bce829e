#include "foundation/arena.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/records.h"

namespace koa {

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
// The first block with its header stays a small request for malloc (under
// 1000 bytes): glibc serves it from the thread cache, where a 1 KiB block
// counted as large and made it consolidate its fast bins on every Decode.
constexpr size_t kSmallestBlock = 960;
constexpr size_t kThreadCached = 1000;
// Past this a block is not doubled any more: a list of a million entries
// grows by blocks of this size, each its own mmap.
constexpr size_t kLargestGrowth = size_t{4} << 20;

size_t round_up(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// The blocks of arenas just cleared, kept by each thread for its next
// blocks: a loop that decodes into fresh objects takes them back instead of
// asking malloc (which serves the larger of them, above its thread cache,
// from its shared bins). Blocks are kept by size class: below kThreadCached
// bytes (from kSpareLeast), then 1, 2, 4, 8 and 16 KiB, and a block of these
// larger sizes is made with its class's size, so that the next object
// decoded from an input of about the same length finds one kept. At most
// kPerClass blocks a class: a thread holds 64 KiB at most, freed when it
// ends. Not under AddressSanitizer, which should see every block freed (gcc
// names it with __SANITIZE_ADDRESS__, clang with a feature test).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOA_ARENA_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KOA_ARENA_UNDER_ASAN)
constexpr int kPerClass = 0;
#else
constexpr int kPerClass = 2;  // a value class decoding its elements holds two small arenas at once
#endif
constexpr int kClasses = 6;
constexpr size_t kSpareLeast = 256;
constexpr size_t kSpareMost = size_t{16} << 10;

// The class of a block of `whole` bytes (kSpareLeast to kSpareMost): 0
// below kThreadCached, else the one of the smallest power of two that
// holds it (1 KiB is class 1).
int spare_class(size_t whole) {
    if (whole < kThreadCached) return 0;
    int c = 1;
    for (size_t size = 1024; size < whole; size *= 2) ++c;
    return c;
}

bool kept_size(size_t whole) { return kPerClass > 0 && whole >= kSpareLeast && whole <= kSpareMost; }

struct Spares {
    void* block[kClasses][kPerClass > 0 ? kPerClass : 1];
    size_t size[kClasses][kPerClass > 0 ? kPerClass : 1];  // of the whole allocation
    bool gone;  // the thread is ending: nothing more is kept
};
thread_local Spares t_spares;  // plain data: still there for arenas released after the keeper below

struct SparesKeeper {
    ~SparesKeeper() {
        for (auto& row : t_spares.block)
            for (int k = 0; k < kPerClass; ++k) std::free(row[k]);
        t_spares = Spares{};
        t_spares.gone = true;
    }
};

// A kept block of at least *size bytes and at most twice that (*size set
// to its own), of the request's class or the next; or NULL.
void* take_spare(size_t* size) {
    if (!kept_size(*size)) return nullptr;
    Spares& s = t_spares;
    const int c = spare_class(*size);
    for (int cls = c; cls <= c + 1 && cls < kClasses; ++cls) {
        for (int k = 0; k < kPerClass; ++k) {
            const size_t kept = s.size[cls][k];
            if (s.block[cls][k] != nullptr && kept >= *size && kept / 2 <= *size) {
                *size = kept;
                return std::exchange(s.block[cls][k], nullptr);
            }
        }
    }
    return nullptr;
}

// The size to ask malloc for a block of `whole` bytes: its class's size
// for the classes of 1 KiB and more (the smallest block stays as it is,
// within glibc's thread cache).
size_t malloc_size(size_t whole) {
    if (!kept_size(whole) || whole < kThreadCached) return whole;
    return size_t{512} << spare_class(whole);
}

// Keeps a block being freed when it is of a size kept and its class has
// room; else frees it.
void give_back(void* block, size_t size) {
    if (kept_size(size) && !t_spares.gone) {
        static thread_local SparesKeeper keeper;  // frees what the thread keeps when it ends
        (void)keeper;
        Spares& s = t_spares;
        const int c = spare_class(size);
        for (int k = 0; k < kPerClass; ++k) {
            if (s.block[c][k] == nullptr) {
                s.block[c][k] = block;
                s.size[c][k] = size;
                return;
            }
        }
    }
    std::free(block);
}

}  // namespace

struct Arena::Block {
    Block* next;
    size_t size;  // bytes after the header
    unsigned char* data() { return reinterpret_cast<unsigned char*>(this) + header(); }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(this) + header(); }
    static size_t header() { return round_up(sizeof(Block)); }
};

bool Arena::reserve(size_t bytes) {
    if (static_cast<size_t>(end_ - next_) >= bytes) return true;
    if (bytes > SIZE_MAX / 2) return false;
    size_t size = head_ != nullptr ? head_->size * 2 : kSmallestBlock;
    if (size > kLargestGrowth) size = kLargestGrowth;
    return add_block(size < bytes ? round_up(bytes) : size);
}

bool Arena::reserve_exact(size_t bytes) {
    if (static_cast<size_t>(end_ - next_) >= bytes) return true;
    if (bytes > SIZE_MAX / 2) return false;
    return add_block(round_up(bytes == 0 ? 1 : bytes));
}

bool Arena::add_block(size_t size) {
    size_t whole = Block::header() + size;
    void* memory = take_spare(&whole);  // a kept block may be larger: all of it is used
    if (memory == nullptr) memory = std::malloc(whole = malloc_size(whole));
    if (memory == nullptr) return false;
    head_ = new (memory) Block{head_, whole - Block::header()};
    next_ = head_->data();
    end_ = next_ + head_->size;
    return true;
}

void* Arena::alloc_slow(size_t n) {
    if (n > SIZE_MAX / 2) return nullptr;
    const size_t rounded = round_up(n == 0 ? 1 : n);
    if (!reserve(rounded)) return nullptr;
    unsigned char* p = next_;
    next_ += rounded;
    return p;
}

unsigned char* Arena::copy(const unsigned char* bytes, size_t n) {
    if (n == SIZE_MAX) return nullptr;
    auto* p = static_cast<unsigned char*>(alloc(n + 1));
    if (p == nullptr) return nullptr;
    if (n > 0) std::memcpy(p, bytes, n);
    p[n] = 0;
    return p;
}

size_t Arena::buffer_room(size_t n) { return round_up(sizeof(buffer_struct)) + round_up(n + 1); }

Arena* Arena::create(size_t bytes) {
    Arena local;
    if (bytes > SIZE_MAX / 4 || !local.reserve(round_up(sizeof(Arena)) + bytes)) return nullptr;
    auto* arena = new (local.alloc(sizeof(Arena))) Arena;
    arena->swap(local);
    return arena;
}

void Arena::destroy(Arena* arena) {
    if (arena == nullptr) return;
    // The arena itself lives in its oldest block: the chain is taken over
    // before anything is freed.
    Arena chain;
    chain.swap(*arena);
}

bool Arena::owns(const void* p) const {
    const auto* q = static_cast<const unsigned char*>(p);
    for (const Block* b = head_; b != nullptr; b = b->next)
        if (q >= b->data() && q < b->data() + b->size) return true;
    return false;
}

size_t Arena::capacity() const {
    size_t total = 0;
    for (const Block* b = head_; b != nullptr; b = b->next) total += Block::header() + b->size;
    return total;
}

void Arena::release_blocks() {
    while (head_ != nullptr) {
        Block* next = head_->next;
        give_back(head_, Block::header() + head_->size);
        head_ = next;
    }
    next_ = end_ = nullptr;
}

buffer_struct* buffer_release(const Arena& arena, buffer_struct* b) {
    return arena.owns(b) ? nullptr : buffer_free(b);
}

certextension_struct* certextension_release(const Arena& arena, certextension_struct* ext) {
    return arena.owns(ext) ? nullptr : certextension_free(ext);
}

selfdefext_struct* selfdefext_release(const Arena& arena, selfdefext_struct* ext) {
    return arena.owns(ext) ? nullptr : selfdefext_free(ext);
}

buffer_struct* buffer_release(const Arena* arena, buffer_struct* b) {
    return arena_owns(arena, b) ? nullptr : buffer_free(b);
}

key_struct* key_release(const Arena* arena, key_struct* key) {
    return arena_owns(arena, key) ? nullptr : key_free(key);
}

validity_struct* validity_release(const Arena* arena, validity_struct* v) {
    return arena_owns(arena, v) ? nullptr : validity_free(v);
}

long buffer_set(const Arena* arena, buffer_struct** slot, const buffer_struct* source) {
    if (!arena_owns(arena, *slot)) return buffer_set(slot, source);
    if (buffer_empty(source)) return KOA_OK;
    buffer_struct* fresh = buffer_dup(source);
    if (fresh == nullptr) return KOA_E_MEMORY;
    *slot = fresh;  // the old one is the arena's
    return KOA_OK;
}

}  // namespace koa
