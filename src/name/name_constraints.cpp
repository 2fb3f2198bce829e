// Name constraints: one GeneralSubtree, and the NameConstraints value.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/name.h"
#include "name/general_name.h"
#include "name/name_list.h"

using namespace koa;

namespace {

constexpr unsigned char kMinimumTag = 0x80;  // [0] IMPLICIT INTEGER
constexpr unsigned char kMaximumTag = 0x81;  // [1] IMPLICIT INTEGER
constexpr unsigned char kPermitted = 0xA0;   // [0] IMPLICIT GeneralSubtrees
constexpr unsigned char kExcluded = 0xA1;    // [1] IMPLICIT GeneralSubtrees

// A record and its base (a copy of n bytes, none when n is 0) in one
// allocation; NULL on memory.
generalsubtree_struct* subtree_make(const unsigned char* base, size_t n, long minimum, long maximum) {
    // One block holds the record, then a buffer_struct, then the n base bytes and a closing zero.
    // With n = 5, that is both struct sizes plus 6 bytes. With n = 0 the record stands alone and
    // its base stays NULL.
    const size_t size = sizeof(generalsubtree_struct) + (n > 0 ? sizeof(buffer_struct) + n + 1 : 0);
    auto* rec = static_cast<generalsubtree_struct*>(std::malloc(size));
    if (rec == nullptr) return nullptr;
    *rec = generalsubtree_struct{nullptr, minimum, maximum};
    if (n > 0) {
        auto* b = reinterpret_cast<buffer_struct*>(rec + 1);
        b->length = static_cast<long>(n);
        b->data = reinterpret_cast<unsigned char*>(b + 1);
        std::memcpy(b->data, base, n);
        // The closing zero is not counted in length.
        b->data[n] = 0;
        rec->base = b;
    }
    return rec;
}

// Whether the base is the one made with the record.
bool own_base(const generalsubtree_struct* rec) {
    // subtree_make puts its buffer directly behind the record, so a base at any other address was
    // set later and is a separate allocation.
    return rec->base == reinterpret_cast<const buffer_struct*>(rec + 1);
}

generalsubtree_struct* subtree_free(generalsubtree_struct* rec) {
    if (rec != nullptr) {
        // A base inside the record's block goes with the free below; handing it to buffer_free as
        // well would release memory that malloc never returned by itself.
        if (!own_base(rec)) buffer_free(rec->base);
        std::free(rec);
    }
    return nullptr;
}

generalsubtree_struct* subtree_dup(const generalsubtree_struct* rec) {
    if (rec == nullptr) return nullptr;
    // The copy is rebuilt through subtree_make, so it is a single block even when the source's
    // base was allocated separately. An empty base becomes NULL.
    const bool empty = buffer_empty(rec->base);
    return subtree_make(empty ? nullptr : rec->base->data, empty ? 0 : static_cast<size_t>(rec->base->length),
                        rec->minimum, rec->maximum);
}

// An INTEGER under a context tag, written the way the extension values write
// small numbers.
void put_tagged_integer(DerWriter& w, long value, unsigned char identifier) {
    // The number is first written as a complete INTEGER in a scratch writer, then copied with its
    // identifier replaced: 5 is 02 01 05 there and comes out as 80 01 05 under kMinimumTag.
    DerWriter integer;
    put_small_integer(integer, value);
    if (!integer.ok()) {
        // A failure in the scratch writer has to be passed on, or w would finish without the field
        // and still look complete.
        w.fail();
        return;
    }
    w.put_retagged(integer.data(), integer.size(), identifier);
}

// A distance: a primitive context-tagged INTEGER, not negative.
long read_number(const DerElement& e, long* value) {
    if (e.constructed || get_small_integer(e, value) < 0 || *value < 0) return KOA_E_INPUT;
    return KOA_OK;
}

// GeneralSubtree's fields, in DER: a GeneralName, then [0] only when not 0,
// then [1] only when above the minimum (what Encode would leave out is
// refused, so a subtree that reads writes back the same), nothing after.
long read_subtree(const DerElement& seq, DerElement* base, long* minimum, long* maximum) {
    DerCursor fields = seq.inside();
    *minimum = 0;
    *maximum = -1;
    if (!fields.read_any(base) || general_name_check(*base) < 0) return KOA_E_INPUT;
    DerElement e;
    bool present = false;
    if (!fields.read_optional(kMinimumTag, &e, &present)) return KOA_E_INPUT;
    // An explicit [0] of 0 is refused because absence already means 0, and Encode would drop it.
    if (present && (read_number(e, minimum) < 0 || *minimum == 0)) return KOA_E_INPUT;
    if (!fields.read_optional(kMaximumTag, &e, &present)) return KOA_E_INPUT;
    // The minimum has to be read first, since it is the limit here: with minimum 2, a maximum of 5
    // passes and a maximum of 2 is refused.
    if (present && (read_number(e, maximum) < 0 || *maximum <= *minimum)) return KOA_E_INPUT;
    return fields.at_end() ? KOA_OK : KOA_E_INPUT;
}

// Reads a GeneralSubtrees content into a fresh list (NULL when empty).
long read_subtrees(DerCursor list, koa_name_list** read) {
    // The parsed base and distances are dropped after each element; read_subtree runs here only to
    // decide whether the element is acceptable.
    return list_read(list, kSubtreesMax, [](DerCursor& c, DerElement* e) {
        DerElement base;
        long minimum = 0, maximum = -1;
        return c.read_element(DER_SEQUENCE, e) && read_subtree(*e, &base, &minimum, &maximum) == KOA_OK
                   ? KOA_OK
                   : KOA_E_INPUT;
    }, read);
}

void put_subtrees(DerWriter& w, unsigned char identifier, const koa_name_list* list) {
    // An empty list leaves out its tag altogether, because Decode refuses a tagged list with
    // nothing in it.
    if (list_count(list) <= 0) return;
    const size_t at = w.begin(identifier);
    list_put(w, list);
    w.end(at);
}

}  // namespace

// ---- C_KOA_NameSubTree ---------------------------------------------------------

C_KOA_NameSubTree::C_KOA_NameSubTree() : m_info(nullptr) {}

C_KOA_NameSubTree::C_KOA_NameSubTree(const C_KOA_NameSubTree& other) : m_info(subtree_dup(other.m_info)) {}

C_KOA_NameSubTree& C_KOA_NameSubTree::operator=(const C_KOA_NameSubTree& other) {
    if (this != &other) {
        generalsubtree_struct* copy = subtree_dup(other.m_info);
        subtree_free(m_info);
        m_info = copy;
    }
    return *this;
}

C_KOA_NameSubTree::~C_KOA_NameSubTree() { subtree_free(m_info); }

long C_KOA_NameSubTree::SetNameSubTreeInfo(generalsubtree_struct* info) {
    if (info == nullptr) return KOA_E_ARGUMENT;
    // Copying before freeing lets info be the record GetNameSubTreeInfo returned, and keeps the
    // old value when memory runs out.
    generalsubtree_struct* copy = subtree_dup(info);
    if (copy == nullptr) return KOA_E_MEMORY;
    subtree_free(m_info);
    m_info = copy;
    return KOA_OK;
}

// Hands out the object's own record, not a copy. Changes made through it show up in Encode, and
// the pointer dies with the next successful Set or Decode, an assignment from another object, or
// the destructor.
generalsubtree_struct* C_KOA_NameSubTree::GetNameSubTreeInfo() { return m_info; }

long C_KOA_NameSubTree::Encode(unsigned char* out) {
    if (m_info == nullptr || buffer_empty(m_info->base)) return KOA_E_ARGUMENT;
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        // The base is already a whole GeneralName with its own tag, so its bytes go in without a
        // further wrapper.
        w.put_raw(m_info->base->data, static_cast<size_t>(m_info->base->length));
        if (m_info->minimum > 0) put_tagged_integer(w, m_info->minimum, kMinimumTag);
        // This is the writing side of the rules in read_subtree. Minimum 0 with maximum 3 writes
        // only [1]; minimum 3 with maximum 3 writes only [0]; a negative minimum writes neither.
        if (m_info->minimum >= 0 && m_info->maximum > m_info->minimum)
            put_tagged_integer(w, m_info->maximum, kMaximumTag);
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_NameSubTree::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    DerElement base;
    long minimum = 0, maximum = -1;
    if (subtree_read(data, length, &base, &minimum, &maximum) < 0) return KOA_E_INPUT;
    // base points into the caller's data, so its bytes are copied here and data need not outlive
    // the call. m_info is replaced only once the new record exists.
    generalsubtree_struct* rec = subtree_make(base.start, base.size(), minimum, maximum);
    if (rec == nullptr) return KOA_E_MEMORY;
    subtree_free(m_info);
    m_info = rec;
    return KOA_OK;
}

long koa::subtree_read(const unsigned char* data, long length, DerElement* base, long* minimum, long* maximum) {
    DerCursor input = DerCursor::of(data, length);
    DerElement seq;
    if (!input.read_element(DER_SEQUENCE, &seq) || !input.at_end()) return KOA_E_INPUT;
    return read_subtree(seq, base, minimum, maximum);
}

// ---- C_KOA_NameConst -------------------------------------------------------------

C_KOA_NameConst::C_KOA_NameConst() : m_permit(nullptr), m_exclud(nullptr) {}

C_KOA_NameConst::C_KOA_NameConst(const C_KOA_NameConst& other)
    : m_permit(list_dup(other.m_permit)), m_exclud(list_dup(other.m_exclud)) {}

C_KOA_NameConst& C_KOA_NameConst::operator=(const C_KOA_NameConst& other) {
    if (this != &other) {
        // The copy takes over the old lists in the swaps and frees them in its destructor at the
        // end of this block.
        C_KOA_NameConst copy(other);
        std::swap(m_permit, copy.m_permit);
        std::swap(m_exclud, copy.m_exclud);
    }
    return *this;
}

C_KOA_NameConst::~C_KOA_NameConst() {
    list_free(m_permit);
    list_free(m_exclud);
}

// The buffer is expected to hold one encoded GeneralSubtree; it is stored as bytes without being
// parsed. The bound applies to each list separately.
long C_KOA_NameConst::AddPermitSubTree(buffer_struct* subtree) { return list_add(&m_permit, subtree, kSubtreesMax); }
long C_KOA_NameConst::AddExcludSubTree(buffer_struct* subtree) { return list_add(&m_exclud, subtree, kSubtreesMax); }
// Indexes start at 1, and the returned buffer still belongs to the list.
buffer_struct* C_KOA_NameConst::GetPermitSubTree(long index) { return list_get(m_permit, index); }
buffer_struct* C_KOA_NameConst::GetExcludSubTree(long index) { return list_get(m_exclud, index); }
long C_KOA_NameConst::GetPermitSubTreeCount() { return list_count(m_permit); }
long C_KOA_NameConst::GetExcludSubTreeCount() { return list_count(m_exclud); }

long C_KOA_NameConst::Encode(unsigned char* out) {
    // With both lists empty the result is 0 and out is not touched, so 0 means there is no value
    // to write, not an error.
    if (list_count(m_permit) <= 0 && list_count(m_exclud) <= 0) return 0;
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        put_subtrees(w, kPermitted, m_permit);
        put_subtrees(w, kExcluded, m_exclud);
        w.end(seq);
        return KOA_OK;
    });
}

// NameConstraints ::= SEQUENCE { permittedSubtrees [0] OPTIONAL,
// excludedSubtrees [1] OPTIONAL }: at least one list, none empty (Encode
// writes neither an empty list nor an empty value).
long C_KOA_NameConst::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    DerCursor fields;
    // The at_end test refuses a SEQUENCE with no content, 30 00.
    if (open_value_sequence(data, length, &fields) < 0 || fields.at_end()) return KOA_E_INPUT;
    // Both lists are built in locals, so a fault in the second one leaves the object as it was.
    koa_name_list* lists[2] = {nullptr, nullptr};
    const unsigned char tags[2] = {kPermitted, kExcluded};
    long rc = KOA_OK;
    // The tags are tried in ascending order, once each. If [1] comes before [0], the first pass
    // finds nothing, the second takes [1], and the leftover [0] fails the at_end check after the
    // loop.
    for (int i = 0; i < 2 && rc == KOA_OK; ++i) {
        DerElement e;
        bool present = false;
        if (!fields.read_optional(tags[i], &e, &present)) rc = KOA_E_INPUT;
        if (!present || rc < 0) continue;
        rc = read_subtrees(e.inside(), &lists[i]);
        if (rc == KOA_OK && lists[i] == nullptr) rc = KOA_E_INPUT;  // an empty list
    }
    if (rc == KOA_OK && !fields.at_end()) rc = KOA_E_INPUT;
    if (rc < 0) {
        list_free(lists[0]);
        list_free(lists[1]);
        return rc;
    }
    // A list absent from the input is still NULL here, so taking it clears what the object held
    // before.
    list_take(&m_permit, lists[0]);
    list_take(&m_exclud, lists[1]);
    return KOA_OK;
}
