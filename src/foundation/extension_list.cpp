#include "foundation/extension_list.h"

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

// Walks the Extensions content, checking every rule, and hands each
// Extension with its number to visit.
template <class Visit>
long walk(DerCursor content, Visit&& visit) {
    if (content.at_end()) return KOA_E_INPUT;  // SIZE (1..MAX)
    long known = 0;
    long self = 0;
    // The identifiers seen so far, for the duplicate check: a small array on
    // the stack covers real lists; longer ones spill into the heap.
    struct Seen {
        const unsigned char* oid;
        size_t length;
    };
    Seen local[24];
    std::vector<Seen> more;
    size_t seen = 0;
    while (!content.at_end()) {
        ExtensionView ext;
        long number = 255;
        // An empty extnValue is the DER of no value, and a record could not
        // hold it apart from an absent one.
        if (read_extension(content, &ext) < 0 || ext.value_length == 0 ||
            ext_identify(&number, ext.oid, static_cast<long>(ext.oid_length), nullptr) < 0)
            return KOA_E_INPUT;
        for (size_t i = 0; i < seen; ++i) {
            const Seen& other = i < 24 ? local[i] : more[i - 24];
            if (other.length == ext.oid_length && std::memcmp(other.oid, ext.oid, ext.oid_length) == 0)
                return KOA_E_INPUT;
        }
        const Seen item = {ext.oid, ext.oid_length};
        if (seen < 24) {
            local[seen] = item;
        } else {
            try {
                more.push_back(item);
            } catch (...) {
                return KOA_E_MEMORY;
            }
        }
        ++seen;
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
    ext_lists_clear(lists);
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

// An arena's records are never released one by one.
certextension_struct* keep_record(certextension_struct*) { return nullptr; }

long read_list(DerCursor content, koa_extension_lists& lists, Arena* arena) {
    bool mixed = false;  // a recognised extension after a self-defined one
    const long rc = walk(content, [&](const ExtensionView& ext, long number) -> long {
        if (number != 255) {
            mixed = mixed || lists.self_count > 0;
            return known_of(lists).push(known_record(ext, number, arena), kMaxListExtensions,
                                        arena != nullptr ? keep_record : certextension_free);
        }
        Owned<selfdefext_struct> rec(selfdefext_new());
        if (!rec) return KOA_E_MEMORY;
        const long r = selfdef_decode(rec.get(), ext);
        if (r < 0) return r;
        return self_of(lists).push(rec.release(), kMaxListExtensions, selfdefext_free);
    });
    if (rc < 0 || !mixed) return rc;
    // The input mixed the two kinds: remember its order for the writer.
    const long n = lists.known_count + lists.self_count;
    lists.order = static_cast<long*>(std::malloc(static_cast<size_t>(n) * sizeof(long)));
    if (lists.order == nullptr) return KOA_E_MEMORY;
    long known = 0;
    long self = 0;
    walk(content, [&](const ExtensionView&, long number) {
        lists.order[lists.order_count++] = number != 255 ? known++ : -++self;
        return KOA_OK;
    });
    return KOA_OK;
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
