#include "extension/buffer_list.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/records.h"

namespace koa {

namespace {

struct Span {
    const unsigned char* bytes;
    size_t n;
};

}  // namespace

BufferList::BufferList(const BufferList& other) {
    size_t bytes = 0;
    for (long i = 0; i < other.count_; ++i)
        if (other.items_[i] != nullptr) bytes += static_cast<size_t>(other.items_[i]->length);
    // A copy that cannot get its memory is left empty, as a failed copy of
    // a record is.
    if (!reserve(other.count_, bytes)) return;
    for (long i = 0; i < other.count_; ++i)
        if (add(other.items_[i], other.count_) < 0) {
            clear();
            return;
        }
}

BufferList& BufferList::operator=(const BufferList& other) {
    if (this != &other) {
        BufferList copy(other);
        swap(copy);
    }
    return *this;
}

BufferList::~BufferList() { clear(); }

void BufferList::swap(BufferList& other) noexcept {
    arena_.swap(other.arena_);
    std::swap(items_, other.items_);
    std::swap(count_, other.count_);
    std::swap(capacity_, other.capacity_);
    std::swap(heap_items_, other.heap_items_);
}

bool BufferList::reserve(long items, size_t bytes) {
    if (items <= 0) return true;
    const long need = count_ + items;
    // The index and every item in one block: an item takes at most the room
    // of an empty one plus its bytes.
    const size_t index = need > capacity_ ? sizeof(buffer_struct*) * static_cast<size_t>(need) + 16 : 0;
    if (!arena_.reserve_exact(index + static_cast<size_t>(items) * Arena::buffer_room(0) + bytes)) return false;
    return grow_index(need, need);
}

// The index grows in the arena when its block has room, else on the heap.
bool BufferList::grow_index(long need, long capacity) {
    if (need <= capacity_) return true;
    if (capacity < need) capacity = need;
    const size_t size = sizeof(buffer_struct*) * static_cast<size_t>(capacity);
    const bool in_arena = arena_.fits(size);
    auto* index = static_cast<buffer_struct**>(in_arena ? arena_.alloc(size) : std::malloc(size));
    if (index == nullptr) return false;
    if (count_ > 0) std::memcpy(index, items_, sizeof(buffer_struct*) * static_cast<size_t>(count_));
    if (items_ != nullptr && !arena_.owns(items_)) std::free(items_);
    items_ = index;
    capacity_ = capacity;
    return true;
}

long BufferList::add(const buffer_struct* b, long bound) {
    if (buffer_empty(b)) return add(nullptr, 0, bound);
    return add(b->data, static_cast<size_t>(b->length), bound);
}

long BufferList::add(const unsigned char* bytes, size_t n, long bound) { return insert(count_ + 1, bytes, n, bound); }

long BufferList::insert(long at, const unsigned char* bytes, size_t n, long bound) {
    if (count_ >= bound) return KOA_E_FULL;
    if (at < 1 || at > count_ + 1) return KOA_E_FULL;
    if (!grow_index(count_ + 1, capacity_ < 2 ? 4 : capacity_ * 2)) return KOA_E_MEMORY;
    buffer_struct* copy = nullptr;
    if (n > 0) {
        const bool in_arena = arena_.fits(Arena::buffer_room(n));
        copy = in_arena ? arena_.buffer(bytes, n) : buffer_from(bytes, n);
        if (copy == nullptr) return KOA_E_MEMORY;
        if (!in_arena) ++heap_items_;
    }
    buffer_struct** slot = items_ + (at - 1);
    std::memmove(slot + 1, slot, sizeof(buffer_struct*) * static_cast<size_t>(count_ - (at - 1)));
    *slot = copy;
    ++count_;
    return KOA_OK;
}

void BufferList::remove(long i) {
    if (i < 1 || i > count_) return;
    buffer_struct** slot = items_ + (i - 1);
    if (*slot != nullptr && !arena_.owns(*slot)) {
        buffer_free(*slot);
        --heap_items_;
    }
    std::memmove(slot, slot + 1, sizeof(buffer_struct*) * static_cast<size_t>(count_ - i));
    --count_;
}

void BufferList::clear() {
    for (long i = 0; i < count_ && heap_items_ > 0; ++i)
        if (items_[i] != nullptr && !arena_.owns(items_[i])) {
            buffer_free(items_[i]);
            --heap_items_;
        }
    if (items_ != nullptr && !arena_.owns(items_)) std::free(items_);
    items_ = nullptr;
    count_ = capacity_ = heap_items_ = 0;
    arena_.clear();
}

void BufferList::put(DerWriter& w) const {
    for (long i = 0; i < count_; ++i)
        if (!buffer_empty(items_[i])) w.put_raw(items_[i]->data, static_cast<size_t>(items_[i]->length));
}

long buffer_list_read(const unsigned char* in, long len, BufferList* out, long (*check)(const DerElement&),
                      long* checked) {
    DerCursor elements;
    if (open_value_sequence(in, len, &elements) < 0) return KOA_E_INPUT;
    // The elements are found and checked first, then copied into room
    // reserved for all of them at once.
    Span spans[kExtensionListBound];
    long n = 0;
    size_t bytes = 0;
    long found = 0;
    while (!elements.at_end()) {
        DerElement e;
        if (!elements.read_element(DER_SEQUENCE, &e)) return KOA_E_INPUT;
        const long rc = check != nullptr ? check(e) : KOA_OK;
        if (rc < 0) return rc;
        found += rc;
        if (n == kExtensionListBound) return KOA_E_FULL;
        spans[n++] = Span{e.start, e.size()};
        bytes += e.size();
    }
    BufferList read;
    if (!read.reserve(n, bytes)) return KOA_E_MEMORY;
    for (long i = 0; i < n; ++i)
        if (read.add(spans[i].bytes, spans[i].n) < 0) return KOA_E_MEMORY;
    out->swap(read);
    if (checked != nullptr) *checked = found;
    return KOA_OK;
}

}  // namespace koa
