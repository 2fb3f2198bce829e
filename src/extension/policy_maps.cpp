// Policy mappings.
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "extension/buffer_list.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/extension.h"

namespace koa {

// One side of a mapping: the arcs a setter gave, or the content octets of
// an identifier of any length (read, or set as text). What Decode read
// lives in the list's arena; the dotted text is made when asked for.
struct DomainPolicy {
    long arcs[kMaxArcs];
    buffer_struct* oid = nullptr;
    buffer_struct* text = nullptr;  // on the heap

    DomainPolicy() {
        for (long& a : arcs) a = -1;
    }
    bool empty() const { return oid == nullptr && oid_count(arcs) == 0; }
    void release(const Arena& held) {
        for (long& a : arcs) a = -1;
        oid = buffer_release(held, oid);
        text = buffer_free(text);
    }
    // A copy on the heap; false on memory.
    bool copy_from(const DomainPolicy& o) {
        std::memcpy(arcs, o.arcs, sizeof(arcs));
        return o.oid == nullptr || (oid = buffer_dup(o.oid)) != nullptr;
    }
    // From content octets, kept as they are: in `into` when given, else on
    // the heap.
    long set_bytes(const Arena& held, Arena* into, const unsigned char* content, size_t length) {
        if (!oid_well_formed(content, length)) return KOA_E_INPUT;
        buffer_struct* o = into != nullptr ? into->buffer(content, length) : buffer_from(content, length);
        if (o == nullptr) return KOA_E_MEMORY;
        release(held);
        oid = o;
        return KOA_OK;
    }
    // Arcs that make no identifier are held all the same; Encode refuses them.
    void set_arcs(const Arena& held, const long* given, long n) {
        release(held);
        for (long i = 0; i < n; ++i) arcs[i] = given[i];
    }
    // NULL when no identifier is held (or the arcs make none).
    buffer_struct* dotted() {
        if (text != nullptr) return text;
        if (oid != nullptr) {
            oid_bytes_text(oid->data, static_cast<size_t>(oid->length), &text);
        } else if (const long n = oid_count(arcs)) {
            unsigned char content[kMaxArcs * 5];
            const long length = oid_encode(arcs, n, content);
            if (length > 0) oid_bytes_text(content, static_cast<size_t>(length), &text);
        }
        return text;
    }
    long get_arcs(long (*out)[12], long* n) const {
        long held[kMaxArcs];
        long count = oid_count(arcs);
        std::memcpy(held, arcs, sizeof(held));
        if (oid != nullptr && (count = oid_decode(held, oid->data, oid->length)) < 0) return KOA_E_FULL;
        std::memcpy(*out, held, sizeof(held));
        if (n != nullptr) *n = count;
        return KOA_OK;
    }
    long put(DerWriter& w) const {
        if (oid == nullptr) return put_oid(w, arcs, oid_count(arcs));
        w.put_element(DER_OID, oid->data, static_cast<size_t>(oid->length));
        return KOA_OK;
    }
};

struct MappingRecord {
    DomainPolicy side[2];  // issuerDomainPolicy, subjectDomainPolicy
};

// The mappings in order: those Decode read in the arena, those an adder or
// a copy made on the heap.
struct MappingList {
    Arena arena;
    std::vector<MappingRecord*> items;

    MappingList() = default;
    MappingList(const MappingList& o) {
        try {
            items.reserve(o.items.size());
        } catch (...) {
            return;  // a copy that cannot get its memory is left empty
        }
        for (const MappingRecord* m : o.items) {
            auto* c = new (std::nothrow) MappingRecord;
            if (c != nullptr) items.push_back(c);  // reserved: cannot throw
            if (c == nullptr || !c->side[0].copy_from(m->side[0]) || !c->side[1].copy_from(m->side[1])) {
                clear();  // left empty, not with part of the list
                return;
            }
        }
    }
    MappingList& operator=(const MappingList& o) {
        MappingList copy(o);
        swap(copy);
        return *this;
    }
    ~MappingList() { clear(); }
    void swap(MappingList& o) {
        arena.swap(o.arena);
        items.swap(o.items);
    }
    void clear() {
        for (MappingRecord* m : items) {
            m->side[0].release(arena);
            m->side[1].release(arena);
            if (!arena.owns(m)) delete m;
        }
        items.clear();
        arena.clear();
    }
    long count() const { return static_cast<long>(items.size()); }
    MappingRecord* at(long i) const { return i >= 1 && i <= count() ? items[static_cast<size_t>(i - 1)] : nullptr; }
    // A new mapping at the end: from the arena for Decode, else the heap.
    long add(MappingRecord** out, bool in_arena = false) {
        if (count() >= kExtensionListBound) return KOA_E_FULL;
        auto* m = in_arena ? arena.make<MappingRecord>() : new (std::nothrow) MappingRecord;
        if (m == nullptr) return KOA_E_MEMORY;
        try {
            items.push_back(m);
        } catch (...) {
            if (!in_arena) delete m;
            return KOA_E_MEMORY;
        }
        *out = m;
        return KOA_OK;
    }
};

}  // namespace koa

using namespace koa;

namespace {

// SEQUENCE { issuerDomainPolicy, subjectDomainPolicy }; a mapping that lacks
// either identifier writes nothing.
long put_mapping(DerWriter& w, const MappingRecord* m) {
    if (m->side[0].empty() || m->side[1].empty()) return KOA_OK;
    const size_t seq = w.begin(DER_SEQUENCE);
    long rc = m->side[0].put(w);
    if (rc == KOA_OK) rc = m->side[1].put(w);
    w.end(seq);
    return rc;
}

long set_side(MappingList* list, long i, int side, long (*arcs)[12], long n) {
    MappingRecord* m = list->at(i);
    if (m == nullptr) return KOA_E_FULL;
    if (n < 0 || n > kMaxArcs || (arcs == nullptr && n > 0)) return KOA_E_ARGUMENT;
    m->side[side].set_arcs(list->arena, n > 0 ? *arcs : nullptr, n);
    return KOA_OK;
}

long get_side(MappingList* list, long i, int side, long (*arcs)[12], long* n) {
    const MappingRecord* m = list->at(i);
    if (m == nullptr) return KOA_E_FULL;
    return arcs != nullptr ? m->side[side].get_arcs(arcs, n) : KOA_OK;
}

long set_side_text(MappingList* list, long i, int side, const char* oid) {
    MappingRecord* m = list->at(i);
    if (m == nullptr) return KOA_E_FULL;
    if (!oid_text_strict(oid)) return KOA_E_ARGUMENT;
    buffer_struct* content = nullptr;
    long rc = oid_text_bytes(oid, std::strlen(oid), &content);
    if (rc > 0) rc = m->side[side].set_bytes(list->arena, nullptr, content->data, static_cast<size_t>(content->length));
    buffer_free(content);
    return rc < 0 ? rc : KOA_OK;
}

buffer_struct* side_text(MappingList* list, long i, int side) {
    MappingRecord* m = list->at(i);
    return m != nullptr ? m->side[side].dotted() : nullptr;
}

}  // namespace

C_KOA_PolicyMaps::C_KOA_PolicyMaps() : m_maps(new MappingList) {}

C_KOA_PolicyMaps::C_KOA_PolicyMaps(const C_KOA_PolicyMaps& other) : m_maps(new MappingList(*other.m_maps)) {}

C_KOA_PolicyMaps& C_KOA_PolicyMaps::operator=(const C_KOA_PolicyMaps& other) {
    if (this != &other) *m_maps = *other.m_maps;
    return *this;
}

C_KOA_PolicyMaps::~C_KOA_PolicyMaps() { delete m_maps; }

long C_KOA_PolicyMaps::AddMapping() {
    MappingRecord* m = nullptr;
    return m_maps->add(&m);
}

long C_KOA_PolicyMaps::GetMappingCount() { return m_maps->count(); }

long C_KOA_PolicyMaps::SetIssDomainID(long i, long (*arcs)[12], long n) { return set_side(m_maps, i, 0, arcs, n); }
long C_KOA_PolicyMaps::SetSubDomainID(long i, long (*arcs)[12], long n) { return set_side(m_maps, i, 1, arcs, n); }
long C_KOA_PolicyMaps::GetIssDomainID(long i, long (*arcs)[12], long* n) { return get_side(m_maps, i, 0, arcs, n); }
long C_KOA_PolicyMaps::GetSubDomainID(long i, long (*arcs)[12], long* n) { return get_side(m_maps, i, 1, arcs, n); }
long C_KOA_PolicyMaps::SetIssDomainOID(long i, char* oid) { return set_side_text(m_maps, i, 0, oid); }
long C_KOA_PolicyMaps::SetSubDomainOID(long i, char* oid) { return set_side_text(m_maps, i, 1, oid); }
buffer_struct* C_KOA_PolicyMaps::GetIssDomainOID(long i) { return side_text(m_maps, i, 0); }
buffer_struct* C_KOA_PolicyMaps::GetSubDomainOID(long i) { return side_text(m_maps, i, 1); }

long C_KOA_PolicyMaps::EncMapping(long i, unsigned char* out) {
    const MappingRecord* m = m_maps->at(i);
    if (m == nullptr) return KOA_E_FULL;
    return encode_with(out, [&](DerWriter& w) { return put_mapping(w, m); });
}

long C_KOA_PolicyMaps::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) -> long {
        const size_t seq = w.begin(DER_SEQUENCE);
        for (const MappingRecord* m : m_maps->items) {
            const long rc = put_mapping(w, m);
            if (rc < 0) return rc;
        }
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_PolicyMaps::DecMapping(MappingList* list, const DerElement& e) {
    DerCursor ids = e.inside();
    DerElement issuer;
    DerElement subject;
    MappingRecord* m = nullptr;
    long rc = list->add(&m, true);
    if (rc < 0) return rc;
    if (!ids.read_element(DER_OID, &issuer) || !ids.read_element(DER_OID, &subject) || !ids.at_end())
        return KOA_E_INPUT;
    rc = m->side[0].set_bytes(list->arena, &list->arena, issuer.content, issuer.length);
    if (rc == KOA_OK) rc = m->side[1].set_bytes(list->arena, &list->arena, subject.content, subject.length);
    return rc;
}

long C_KOA_PolicyMaps::Decode(long len, unsigned char* in) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    DerCursor mappings;
    if (open_value_sequence(in, len, &mappings) < 0) return KOA_E_INPUT;
    MappingList read;
    // A mapping takes at least 8 bytes of the value: room for as many, up
    // to the bound.
    size_t most = static_cast<size_t>(len) / 8 + 1;
    if (most > static_cast<size_t>(kExtensionListBound)) most = kExtensionListBound;
    if (!read.arena.reserve_exact(most * (sizeof(MappingRecord) + 2 * Arena::buffer_room(0)) + static_cast<size_t>(len)))
        return KOA_E_MEMORY;
    while (!mappings.at_end()) {
        DerElement e;
        if (!mappings.read_element(DER_SEQUENCE, &e)) return KOA_E_INPUT;
        const long rc = DecMapping(&read, e);
        if (rc < 0) return rc;
    }
    m_maps->swap(read);
    return KOA_OK;
}
