#include "extension/buffer_list.h"

#include "foundation/records.h"

namespace koa {

BufferList::BufferList(const BufferList& other) {
    items_.reserve(other.items_.size());
    for (const buffer_struct* b : other.items_) items_.push_back(buffer_dup(b));
}

BufferList& BufferList::operator=(const BufferList& other) {
    if (this != &other) {
        BufferList copy(other);
        swap(copy);
    }
    return *this;
}

BufferList::~BufferList() { clear(); }

long BufferList::add(const buffer_struct* b, long bound) {
    if (buffer_empty(b)) return add(nullptr, 0, bound);
    return add(b->data, static_cast<size_t>(b->length), bound);
}

long BufferList::add(const unsigned char* bytes, size_t n, long bound) { return insert(count() + 1, bytes, n, bound); }

long BufferList::insert(long at, const unsigned char* bytes, size_t n, long bound) {
    if (count() >= bound) return KOA_E_FULL;
    if (at < 1 || at > count() + 1) return KOA_E_FULL;
    buffer_struct* copy = n > 0 ? buffer_from(bytes, n) : nullptr;
    if (n > 0 && copy == nullptr) return KOA_E_MEMORY;
    try {
        items_.insert(items_.begin() + (at - 1), copy);
    } catch (...) {
        buffer_free(copy);
        return KOA_E_MEMORY;
    }
    return KOA_OK;
}

void BufferList::remove(long i) {
    if (i < 1 || i > count()) return;
    buffer_free(items_[static_cast<size_t>(i - 1)]);
    items_.erase(items_.begin() + (i - 1));
}

void BufferList::clear() {
    for (buffer_struct*& b : items_) b = buffer_free(b);
    items_.clear();
}

void BufferList::put(DerWriter& w) const {
    for (const buffer_struct* b : items_)
        if (!buffer_empty(b)) w.put_raw(b->data, static_cast<size_t>(b->length));
}

long buffer_list_read(const unsigned char* in, long len, BufferList* out, long (*check)(const DerElement&)) {
    DerCursor elements;
    if (open_value_sequence(in, len, &elements) < 0) return KOA_E_INPUT;
    BufferList read;
    while (!elements.at_end()) {
        DerElement e;
        if (!elements.read_element(DER_SEQUENCE, &e)) return KOA_E_INPUT;
        const long rc = check != nullptr ? check(e) : KOA_OK;
        if (rc < 0) return rc;
        const long added = read.add(e.start, e.size());
        if (added < 0) return added;
    }
    out->swap(read);
    return KOA_OK;
}

}  // namespace koa
