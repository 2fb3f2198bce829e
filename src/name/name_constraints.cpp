// Name constraints: one GeneralSubtree, and the NameConstraints value.
#include <cstdlib>
#include <utility>

#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/name.h"

using namespace koa;

namespace {

constexpr size_t kSubtreesMax = 16;
constexpr unsigned char kMinimumTag = 0x80;  // [0] IMPLICIT INTEGER
constexpr unsigned char kMaximumTag = 0x81;  // [1] IMPLICIT INTEGER
constexpr unsigned char kPermitted = 0xA0;   // [0] IMPLICIT GeneralSubtrees
constexpr unsigned char kExcluded = 0xA1;    // [1] IMPLICIT GeneralSubtrees

generalsubtree_struct* subtree_new() {
    auto* rec = static_cast<generalsubtree_struct*>(std::calloc(1, sizeof(generalsubtree_struct)));
    if (rec != nullptr) rec->maximum = -1;
    return rec;
}

generalsubtree_struct* subtree_free(generalsubtree_struct* rec) {
    if (rec != nullptr) {
        buffer_free(rec->base);
        std::free(rec);
    }
    return nullptr;
}

generalsubtree_struct* subtree_dup(const generalsubtree_struct* rec) {
    if (rec == nullptr) return nullptr;
    generalsubtree_struct* copy = subtree_new();
    if (copy == nullptr) return nullptr;
    copy->minimum = rec->minimum;
    copy->maximum = rec->maximum;
    copy->base = buffer_dup(rec->base);
    if (copy->base == nullptr && !buffer_empty(rec->base)) return subtree_free(copy);
    return copy;
}

// An INTEGER under a context tag, written the way the extension values write
// small numbers.
void put_tagged_integer(DerWriter& w, long value, unsigned char identifier) {
    DerWriter integer;
    put_small_integer(integer, value);
    if (!integer.ok()) {
        w.fail();
        return;
    }
    w.put_retagged(integer.data(), integer.size(), identifier);
}

long read_number(const DerElement& e, long* value) {
    if (!e.is_context() || e.constructed) return KOA_E_INPUT;
    return get_small_integer(e, value);
}

// Reads a GeneralSubtrees content into fresh slots; the count read.
long read_subtrees(DerCursor list, buffer_struct* (&slots)[kSubtreesMax], long* count) {
    long n = 0;
    while (!list.at_end()) {
        DerElement e;
        if (!list.read_any(&e) || e.tag != 16) return KOA_E_INPUT;
        if (n == static_cast<long>(kSubtreesMax)) return KOA_E_FULL;
        slots[n] = buffer_from(e.start, e.size());
        if (slots[n] == nullptr) return KOA_E_MEMORY;
        ++n;
    }
    *count = n;
    return KOA_OK;
}

void put_subtrees(DerWriter& w, unsigned char identifier, buffer_struct* const (&slots)[kSubtreesMax], long count) {
    if (count <= 0) return;
    const size_t list = w.begin(identifier);
    for (long i = 0; i < count; ++i)
        if (!buffer_empty(slots[i])) w.put_raw(slots[i]->data, static_cast<size_t>(slots[i]->length));
    w.end(list);
}

long add_subtree(buffer_struct* (&slots)[kSubtreesMax], long* count, const buffer_struct* subtree) {
    if (*count >= static_cast<long>(kSubtreesMax)) return KOA_E_FULL;
    if (buffer_empty(subtree)) return KOA_E_ARGUMENT;
    buffer_struct* copy = buffer_dup(subtree);
    if (copy == nullptr) return KOA_E_MEMORY;
    buffer_free(slots[*count]);
    slots[(*count)++] = copy;
    return KOA_OK;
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
    generalsubtree_struct* copy = subtree_dup(info);
    if (copy == nullptr) return KOA_E_MEMORY;
    subtree_free(m_info);
    m_info = copy;
    return KOA_OK;
}

generalsubtree_struct* C_KOA_NameSubTree::GetNameSubTreeInfo() { return m_info; }

long C_KOA_NameSubTree::Encode(unsigned char* out) {
    if (m_info == nullptr || buffer_empty(m_info->base)) return KOA_E_ARGUMENT;
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        w.put_raw(m_info->base->data, static_cast<size_t>(m_info->base->length));
        if (m_info->minimum > 0) put_tagged_integer(w, m_info->minimum, kMinimumTag);
        if (m_info->minimum >= 0 && m_info->maximum > m_info->minimum)
            put_tagged_integer(w, m_info->maximum, kMaximumTag);
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_NameSubTree::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    DerCursor fields;
    if (open_value_sequence(data, length, &fields) < 0 || fields.at_end()) return KOA_E_INPUT;
    DerElement base;
    if (!fields.read_any(&base) || !base.is_context()) return KOA_E_INPUT;
    long minimum = 0;
    long maximum = -1;
    DerElement e;
    if (!fields.at_end()) {
        if (!fields.peek(&e)) return KOA_E_INPUT;
        if (e.tag == 0) {
            if (read_number(e, &minimum) < 0) return KOA_E_INPUT;
            if (!fields.skip()) return KOA_E_INPUT;
        }
    }
    if (!fields.at_end()) {
        if (!fields.peek(&e)) return KOA_E_INPUT;
        if (e.tag == 1 && read_number(e, &maximum) < 0) return KOA_E_INPUT;
        // Whatever follows is not read.
    }
    generalsubtree_struct* rec = subtree_new();
    if (rec == nullptr) return KOA_E_MEMORY;
    rec->base = buffer_from(base.start, base.size());
    if (rec->base == nullptr) {
        subtree_free(rec);
        return KOA_E_MEMORY;
    }
    rec->minimum = minimum;
    rec->maximum = maximum;
    subtree_free(m_info);
    m_info = rec;
    return KOA_OK;
}

// ---- C_KOA_NameConst -------------------------------------------------------------

C_KOA_NameConst::C_KOA_NameConst() : m_permitCount(0), m_excludCount(0), m_permit{}, m_exclud{} {}

C_KOA_NameConst::C_KOA_NameConst(const C_KOA_NameConst& other)
    : m_permitCount(other.m_permitCount), m_excludCount(other.m_excludCount), m_permit{}, m_exclud{} {
    dup_slots(m_permit, other.m_permit, buffer_dup);
    dup_slots(m_exclud, other.m_exclud, buffer_dup);
}

C_KOA_NameConst& C_KOA_NameConst::operator=(const C_KOA_NameConst& other) {
    if (this != &other) {
        C_KOA_NameConst copy(other);
        std::swap(m_permitCount, copy.m_permitCount);
        std::swap(m_excludCount, copy.m_excludCount);
        for (size_t i = 0; i < kSubtreesMax; ++i) {
            std::swap(m_permit[i], copy.m_permit[i]);
            std::swap(m_exclud[i], copy.m_exclud[i]);
        }
    }
    return *this;
}

C_KOA_NameConst::~C_KOA_NameConst() {
    free_slots(m_permit, buffer_free);
    free_slots(m_exclud, buffer_free);
}

long C_KOA_NameConst::AddPermitSubTree(buffer_struct* subtree) { return add_subtree(m_permit, &m_permitCount, subtree); }
long C_KOA_NameConst::AddExcludSubTree(buffer_struct* subtree) { return add_subtree(m_exclud, &m_excludCount, subtree); }

buffer_struct* C_KOA_NameConst::GetPermitSubTree(long index) {
    return index >= 1 && index <= m_permitCount ? m_permit[index - 1] : nullptr;
}
buffer_struct* C_KOA_NameConst::GetExcludSubTree(long index) {
    return index >= 1 && index <= m_excludCount ? m_exclud[index - 1] : nullptr;
}
long C_KOA_NameConst::GetPermitSubTreeCount() { return m_permitCount; }
long C_KOA_NameConst::GetExcludSubTreeCount() { return m_excludCount; }

long C_KOA_NameConst::Encode(unsigned char* out) {
    if (m_permitCount <= 0 && m_excludCount <= 0) return 0;
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        put_subtrees(w, kPermitted, m_permit, m_permitCount);
        put_subtrees(w, kExcluded, m_exclud, m_excludCount);
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_NameConst::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    DerCursor fields;
    if (open_value_sequence(data, length, &fields) < 0) return KOA_E_INPUT;
    buffer_struct* permit[kSubtreesMax] = {};
    buffer_struct* exclud[kSubtreesMax] = {};
    long permit_count = 0;
    long exclud_count = 0;
    long rc = KOA_OK;
    DerElement e;
    bool have = !fields.at_end();
    if (have && (!fields.read_any(&e) || !e.is_context())) rc = KOA_E_INPUT;
    if (rc == KOA_OK && have && e.tag == 0) {
        rc = read_subtrees(e.inside(), permit, &permit_count);
        have = !fields.at_end();
        if (rc == KOA_OK && have && (!fields.read_any(&e) || !e.is_context())) rc = KOA_E_INPUT;
    }
    if (rc == KOA_OK && have) {
        if (e.tag == 1) {
            rc = read_subtrees(e.inside(), exclud, &exclud_count);
            if (rc == KOA_OK && !fields.at_end()) rc = KOA_E_INPUT;
        } else {
            rc = KOA_E_INPUT;  // an element where only [0] and [1] may stand
        }
    }
    if (rc == KOA_OK) {
        for (size_t i = 0; i < kSubtreesMax; ++i) {
            std::swap(m_permit[i], permit[i]);
            std::swap(m_exclud[i], exclud[i]);
        }
        m_permitCount = permit_count;
        m_excludCount = exclud_count;
    }
    free_slots(permit, buffer_free);
    free_slots(exclud, buffer_free);
    return rc;
}
