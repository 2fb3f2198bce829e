#include "foundation/extension_list.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/arena.h"
#include "foundation/codec.h"
#include "foundation/extension_record.h"
#include "foundation/record_list.h"
#include "foundation/records.h"

namespace koa {

namespace {

RecordList<certextension_struct> known_of(koa_extension_lists& l) {
    return RecordList<certextension_struct>{l.known, l.known_count, l.known_capacity, l.known_one};
}
RecordList<selfdefext_struct> self_of(koa_extension_lists& l) {
    return RecordList<selfdefext_struct>{l.self, l.self_count, l.self_capacity, l.self_one};
}
// The same views of a list that is only read.
RecordList<certextension_struct> known_of(const koa_extension_lists& l) {
    return known_of(const_cast<koa_extension_lists&>(l));
}
RecordList<selfdefext_struct> self_of(const koa_extension_lists& l) {
    return self_of(const_cast<koa_extension_lists&>(l));
}

// The content octets of a self-defined record's identifier text; empty when
// the text gives none.
std::vector<unsigned char> self_oid(const selfdefext_struct* ext) {
    if (ext == nullptr || buffer_empty(ext->oid)) return {};
    buffer_struct* content = nullptr;
    const long n = oid_text_bytes(reinterpret_cast<const char*>(ext->oid->data),
                                  static_cast<size_t>(ext->oid->length), &content);
    Owned<buffer_struct> owned(content);
    if (n <= 0) return {};
    return std::vector<unsigned char>(content->data, content->data + content->length);
}

bool holds_type(const koa_extension_lists& l, long type) {
    for (long i = 0; i < l.known_count; ++i)
        if (known_of(l).get(i)->type == type) return true;
    return false;
}

// A short list on the stack that spills into the heap past N items: real
// extension lists are short, hostile ones are bounded by the walk.
template <class T, size_t N>
class StackList {
public:
    size_t size() const { return n_; }
    const T& operator[](size_t i) const { return i < N ? local_[i] : more_[i - N]; }
    // False on memory.
    bool push(const T& item) {
        if (n_ < N) {
            local_[n_++] = item;
            return true;
        }
        try {
            more_.push_back(item);
        } catch (...) {
            return false;
        }
        ++n_;
        return true;
    }

private:
    T local_[N];
    std::vector<T> more_;
    size_t n_ = 0;
};

// Walks the Extensions content, checking every rule, and hands each
// Extension with its number to visit.
template <class Visit>
long walk(DerCursor content, Visit&& visit) {
    if (content.at_end()) return KOA_E_INPUT;  // SIZE (1..MAX)
    long known = 0;
    long self = 0;
    // The duplicate check. Equal identifiers have equal numbers, so a
    // recognised one whose number is new in this list repeats nothing (a
    // bit per number tells); the others are compared byte for byte with
    // the identifiers seen before.
    struct Seen {
        const unsigned char* oid;
        size_t length;
    };
    StackList<Seen, 24> seen;
    uint64_t numbers[8] = {};
    auto first_of_number = [&](long number) {
        if (number < 0 || number >= 512) return false;
        uint64_t& word = numbers[number / 64];
        const uint64_t bit = uint64_t{1} << (number % 64);
        const bool first = (word & bit) == 0;
        word |= bit;
        return first;
    };
    while (!content.at_end()) {
        ExtensionView ext;
        long number = 255;
        // An empty extnValue is the DER of no value, and a record could not
        // hold it apart from an absent one.
        if (read_extension(content, &ext) < 0 || ext.value_length == 0 || !ext_number(ext.oid, ext.oid_length, &number))
            return KOA_E_INPUT;
        if (number == 255 || !first_of_number(number)) {
            for (size_t i = 0; i < seen.size(); ++i)
                if (oid_equals(ext.oid, ext.oid_length, OidBytes{seen[i].oid, seen[i].length}))
                    return KOA_E_INPUT;
        }
        if (!seen.push(Seen{ext.oid, ext.oid_length})) return KOA_E_MEMORY;
        if (++*(number == 255 ? &self : &known) > kMaxListExtensions) return KOA_E_FULL;
        const long rc = visit(ext, number);
        if (rc < 0) return rc;
    }
    return KOA_OK;
}

}  // namespace

void ext_lists_clear(koa_extension_lists& lists) {
    known_of(lists).clear(certextension_free);
    self_of(lists).clear(selfdefext_free);
    std::free(lists.order);
    lists.order = nullptr;
    lists.order_count = 0;
}

void ext_lists_clear(koa_extension_lists& lists, const Arena& arena) {
    if (arena.empty()) return ext_lists_clear(lists);
    for (long i = 0; i < lists.known_count; ++i) certextension_release(arena, known_of(lists).get(i));
    for (long i = 0; i < lists.self_count; ++i) selfdefext_release(arena, self_of(lists).get(i));
    lists.known_count = lists.self_count = 0;
    if (arena.owns(lists.order)) lists.order = nullptr;  // item arrays from the arena are borrowed
    ext_lists_clear(lists);
}

void ext_lists_clear(koa_extension_lists& lists, const Arena* arena) {
    if (arena != nullptr) return ext_lists_clear(lists, *arena);
    ext_lists_clear(lists);
}

void ext_lists_forget(koa_extension_lists& lists, const certextension_struct* ext) {
    RecordList<certextension_struct> known = known_of(lists);
    if (known.capacity < 0) return;  // a borrowed array is never written to, nor released item by item
    for (long i = 0; i < known.count; ++i) {
        if (known.get(i) != ext) continue;
        // Releasing NULL is nothing; the count stays, as does every other item's place.
        if (known.capacity == 0)
            known.one = nullptr;
        else
            known.items[i] = nullptr;
        return;
    }
}

bool ext_lists_copy(koa_extension_lists& target, const koa_extension_lists& source) {
    ext_lists_clear(target);
    if (!known_of(target).copy_from(known_of(source), certextension_dup, certextension_free) ||
        !self_of(target).copy_from(self_of(source), selfdefext_dup, selfdefext_free))
        return false;
    if (source.order_count > 0) {
        const size_t bytes = static_cast<size_t>(source.order_count) * sizeof(long);
        target.order = static_cast<long*>(std::malloc(bytes));
        if (target.order == nullptr) return false;
        std::memcpy(target.order, source.order, bytes);
        target.order_count = source.order_count;
    }
    return true;
}

long ext_lists_add(koa_extension_lists& lists, const certextension_struct* ext) {
    if (ext == nullptr || ext->value == nullptr) return KOA_E_ARGUMENT;
    // The same extension twice is not a valid certificate (nor CRL).
    if (holds_type(lists, ext->type)) return KOA_E_ARGUMENT;
    if (lists.known_count >= kMaxListExtensions) return KOA_E_FULL;
    return known_of(lists).push(certextension_dup(ext), kMaxListExtensions, certextension_free);
}

long ext_lists_add(koa_extension_lists& lists, const selfdefext_struct* ext) {
    if (ext == nullptr || ext->value == nullptr || buffer_empty(ext->oid)) return KOA_E_ARGUMENT;
    const std::vector<unsigned char> oid = self_oid(ext);
    if (!oid.empty()) {
        long number = 255;
        if (ext_identify(&number, oid.data(), static_cast<long>(oid.size()), nullptr) == KOA_OK && number != 255 &&
            holds_type(lists, number))
            return KOA_E_ARGUMENT;
        for (long i = 0; i < lists.self_count; ++i)
            if (self_oid(self_of(lists).get(i)) == oid) return KOA_E_ARGUMENT;
    }
    if (lists.self_count >= kMaxListExtensions) return KOA_E_FULL;
    return self_of(lists).push(selfdefext_dup(ext), kMaxListExtensions, selfdefext_free);
}

certextension_struct* ext_lists_known(const koa_extension_lists& lists, long i) {
    return known_of(lists).at(i);
}

selfdefext_struct* ext_lists_self(const koa_extension_lists& lists, long i) {
    return self_of(lists).at(i);
}

long check_extension_list(DerCursor content) {
    return walk(content, [](const ExtensionView&, long) { return KOA_OK; });
}

long check_extension_list(DerCursor content, ExtensionVisitor visit, void* context) {
    return walk(content, [&](const ExtensionView& ext, long number) { return visit(context, ext, number); });
}

namespace {

// A recognised extension's record, the number known already (no second
// look-up: a CRL entry's list is read a million times); in the arena when
// one is given. NULL on memory.
certextension_struct* known_record(const ExtensionView& ext, long number, Arena* arena) {
    if (arena != nullptr) {
        auto* rec = arena->make<certextension_struct>();
        if (rec == nullptr || (rec->value = arena->buffer(ext.value, ext.value_length)) == nullptr) return nullptr;
        rec->type = number;
        rec->critical = ext.critical;
        return rec;
    }
    Owned<certextension_struct> rec(certextension_new());
    if (!rec || buffer_assign(&rec->value, ext.value, ext.value_length) < 0) return nullptr;
    rec->type = number;
    rec->critical = ext.critical;
    return rec.release();
}

// A self-defined extension's record with the dotted text of its
// identifier; in the arena when one is given. NULL on memory.
selfdefext_struct* self_record(const ExtensionView& ext, Arena* arena) {
    if (arena == nullptr) {
        Owned<selfdefext_struct> rec(selfdefext_new());
        return rec && selfdef_decode(rec.get(), ext) == KOA_OK ? rec.release() : nullptr;
    }
    auto* rec = arena->make<selfdefext_struct>();
    if (rec == nullptr || (rec->oid = arena->blank_buffer(oid_text_room(ext.oid_length))) == nullptr ||
        (rec->value = arena->buffer(ext.value, ext.value_length)) == nullptr)
        return nullptr;
    // The walk checked the identifier: it is well formed, and has a text.
    const size_t n = oid_write_text(ext.oid, ext.oid_length, reinterpret_cast<char*>(rec->oid->data));
    rec->oid->length = static_cast<long>(n);
    rec->oid->data[n] = 0;
    rec->critical = ext.critical;
    return rec;
}

// The records of one list as read, put into the lists once all of the
// input has read: from the arena a borrowed array (see record_list.h),
// otherwise the list's own.
template <class T, size_t N>
long install(RecordList<T> list, const StackList<T*, N>& read, Arena* arena, T* (*release)(T*)) {
    const long n = static_cast<long>(read.size());
    if (n == 0) return KOA_OK;
    if (arena == nullptr) {
        if (!list.reserve(n)) return KOA_E_MEMORY;
        for (long i = 0; i < n; ++i) list.push(read[static_cast<size_t>(i)], kMaxListExtensions, release);
        return KOA_OK;
    }
    if (n == 1) {
        list.one = read[0];
    } else {
        auto** items = static_cast<T**>(arena->alloc(static_cast<size_t>(n) * sizeof(T*)));
        if (items == nullptr) return KOA_E_MEMORY;
        for (long i = 0; i < n; ++i) items[i] = read[static_cast<size_t>(i)];
        list.items = items;
        list.capacity = -n;
    }
    list.count = n;
    return KOA_OK;
}

long read_list(DerCursor content, koa_extension_lists& lists, Arena* arena) {
    StackList<certextension_struct*, 16> known;
    StackList<selfdefext_struct*, 16> self;
    StackList<long, 32> order;  // the input's order, kept when it mixes the two kinds
    bool mixed = false;         // a recognised extension after a self-defined one
    long rc = walk(content, [&](const ExtensionView& ext, long number) -> long {
        if (number != 255) {
            mixed = mixed || self.size() > 0;
            certextension_struct* rec = known_record(ext, number, arena);
            if (rec == nullptr) return KOA_E_MEMORY;
            if (!known.push(rec)) {
                if (arena == nullptr) certextension_free(rec);
                return KOA_E_MEMORY;
            }
            return order.push(static_cast<long>(known.size()) - 1) ? KOA_OK : KOA_E_MEMORY;
        }
        selfdefext_struct* rec = self_record(ext, arena);
        if (rec == nullptr) return KOA_E_MEMORY;
        if (!self.push(rec)) {
            if (arena == nullptr) selfdefext_free(rec);
            return KOA_E_MEMORY;
        }
        return order.push(-static_cast<long>(self.size())) ? KOA_OK : KOA_E_MEMORY;
    });
    if (rc == KOA_OK) rc = install(known_of(lists), known, arena, certextension_free);
    if (rc == KOA_OK) rc = install(self_of(lists), self, arena, selfdefext_free);
    if (rc == KOA_OK && mixed) {
        const size_t bytes = order.size() * sizeof(long);
        lists.order = static_cast<long*>(arena != nullptr ? arena->alloc(bytes) : std::malloc(bytes));
        if (lists.order == nullptr) rc = KOA_E_MEMORY;
        for (size_t i = 0; rc == KOA_OK && i < order.size(); ++i) lists.order[lists.order_count++] = order[i];
    }
    if (rc < 0) {
        if (arena == nullptr && lists.known_count == 0)
            for (size_t i = 0; i < known.size(); ++i) certextension_free(known[i]);
        if (arena == nullptr && lists.self_count == 0)
            for (size_t i = 0; i < self.size(); ++i) selfdefext_free(self[i]);
    }
    return rc;
}

}  // namespace

long read_extension_list(DerCursor content, koa_extension_lists& lists) { return read_list(content, lists, nullptr); }

long read_extension_list(DerCursor content, koa_extension_lists& lists, Arena& arena) {
    return read_list(content, lists, &arena);
}

long write_extension_list(DerWriter& w, unsigned char outer, const koa_extension_lists& lists,
                          bool fail_unwritable) {
    const size_t start = w.size();
    const size_t wrapper = outer != 0 ? w.begin(outer) : 0;
    const size_t list = w.begin(DER_SEQUENCE);
    bool written = false;
    // Which records the input order has written already (only needed when
    // there is such an order).
    std::vector<bool> done_known(lists.order_count > 0 ? static_cast<size_t>(lists.known_count) : 0);
    std::vector<bool> done_self(lists.order_count > 0 ? static_cast<size_t>(lists.self_count) : 0);
    auto first_time = [](std::vector<bool>& done, long i) {
        if (done.empty()) return true;
        if (done[static_cast<size_t>(i)]) return false;
        done[static_cast<size_t>(i)] = true;
        return true;
    };
    // Neither encoder writes anything when it refuses a record.
    auto put = [&](long item) -> long {
        long rc = KOA_OK;
        if (item >= 0) {
            if (item >= lists.known_count || !first_time(done_known, item)) return KOA_OK;
            const certextension_struct* rec = known_of(lists).get(item);
            if (rec == nullptr || buffer_empty(rec->value)) return KOA_OK;
            rc = ext_encode(w, rec);
        } else {
            const long s = -item - 1;
            if (s >= lists.self_count || !first_time(done_self, s)) return KOA_OK;
            const selfdefext_struct* rec = self_of(lists).get(s);
            if (rec == nullptr || buffer_empty(rec->value)) return KOA_OK;
            rc = selfdef_encode(w, rec);
        }
        if (rc == KOA_OK) written = true;
        return rc == KOA_OK || !fail_unwritable ? KOA_OK : rc;
    };
    long rc = KOA_OK;
    for (long i = 0; rc == KOA_OK && i < lists.order_count; ++i) rc = put(lists.order[i]);
    for (long i = 0; rc == KOA_OK && i < lists.known_count; ++i) rc = put(i);
    for (long i = 0; rc == KOA_OK && i < lists.self_count; ++i) rc = put(-i - 1);
    if (rc < 0) {
        w.truncate(start);
        return rc;
    }
    w.end(list);
    if (outer != 0) w.end(wrapper);
    if (!written) w.truncate(start);
    return KOA_OK;
}

}  // namespace koa
