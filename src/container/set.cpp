// SET OF (or any universal constructed type) over ready DER elements.
#include <cstdlib>
#include <cstring>

#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/container.h"

using namespace koa;

namespace {

// Collects copies of DER elements in a fixed number of slots and writes them, in slot order,
// inside one constructed element, or refills the slots from such an element. Two parallel arrays
// carry the state: one holds the bytes, the other a context number or -1, which marks bytes that
// stand for a whole element. SetItem and Decode both append at m_count. A failure is returned or
// signalled by null and also kept in m_status, which later successes leave as it is.
constexpr long kUntagged = -1;
constexpr long kMaxTag = 30;  // tag numbers that fit the identifier octet

// Fills an element record in place with a copy of n bytes (and the zero byte
// after them).
bool fill_item(buffer_struct* item, const unsigned char* bytes, size_t n) {
    // The extra byte keeps the request above zero for an empty item, so null can only mean
    // failure.
    auto* data = static_cast<unsigned char*>(std::calloc(n + 1, 1));
    if (data == nullptr) return false;
    if (n > 0) std::memcpy(data, bytes, n);
    item->data = data;
    item->length = static_cast<long>(n);
    return true;
}

}  // namespace

// A capacity of zero or less leaves the arrays null with status 0: Encode then writes an empty
// element and SetItem answers KOA_E_FULL to a valid item. Null arrays with a positive capacity
// therefore mark a failed allocation, which later methods test for.
C_KOA_Set::C_KOA_Set(long tag, long capacity)
    : m_capacity(capacity), m_tag(tag), m_items(nullptr), m_tags(nullptr), m_status(0), m_count(0) {
    if (capacity <= 0) return;
    const auto n = static_cast<unsigned long>(capacity);
    m_items = static_cast<buffer_struct*>(std::calloc(n, sizeof(buffer_struct)));
    m_tags = static_cast<long*>(std::calloc(n, sizeof(long)));
    if (m_items == nullptr || m_tags == nullptr) {
        std::free(m_items);
        std::free(m_tags);
        m_items = nullptr;
        m_tags = nullptr;
        m_status = KOA_E_MEMORY;  // reported again by every later call
        return;
    }
    for (long i = 0; i < capacity; ++i) m_tags[i] = kUntagged;
}

C_KOA_Set::C_KOA_Set(const C_KOA_Set& other) : C_KOA_Set(other.m_tag, other.m_capacity) {
    if (m_status < 0) return;
    m_status = other.m_status;
    for (long i = 0; i < other.m_count; ++i) {
        if (!fill_item(&m_items[i], other.m_items[i].data, static_cast<size_t>(other.m_items[i].length))) {
            clear();
            m_status = KOA_E_MEMORY;
            return;
        }
        m_tags[i] = other.m_tags[i];
        // Counting each slot once it is filled lets clear() free exactly the copies made so far if
        // a later one fails.
        m_count = i + 1;
    }
}

C_KOA_Set::~C_KOA_Set() {
    clear();
    std::free(m_items);
    std::free(m_tags);
}

// Keeps the arrays and the status, so the slots can be filled again.
void C_KOA_Set::clear() {
    for (long i = 0; i < m_count; ++i) {
        std::free(m_items[i].data);
        m_items[i].data = nullptr;
        m_items[i].length = 0;
        m_tags[i] = kUntagged;
    }
    m_count = 0;
}

long C_KOA_Set::SetItem(buffer_struct* item, long tag) {
    if (m_capacity > 0 && m_items == nullptr) return m_status = KOA_E_MEMORY;
    // A tagged item is only content and may be empty; an untagged one must supply its own
    // identifier and length, so it may not.
    if (item == nullptr || item->length < 0 || (item->length > 0 && item->data == nullptr) || tag < kUntagged ||
        tag > kMaxTag || (tag == kUntagged && buffer_empty(item)))
        return m_status = KOA_E_ARGUMENT;
    if (m_count >= m_capacity) return m_status = KOA_E_FULL;
    if (!fill_item(&m_items[m_count], item->data, static_cast<size_t>(item->length))) return m_status = KOA_E_MEMORY;
    m_tags[m_count++] = tag;
    return KOA_OK;
}

long C_KOA_Set::GetCount() { return m_count; }

// The index runs from 1 to m_count. The result points into the set, which keeps ownership; Decode
// and the destructor free its bytes.
buffer_struct* C_KOA_Set::GetItem(long index, long* tag) {
    if (index < 1 || index > m_count) {
        m_status = KOA_E_ARGUMENT;
        return nullptr;
    }
    if (tag != nullptr) *tag = m_tags[index - 1];
    return &m_items[index - 1];
}

long C_KOA_Set::GetStatus() { return m_status; }

long C_KOA_Set::Encode(unsigned char* out) {
    if (m_capacity > 0 && m_items == nullptr) return m_status = KOA_E_MEMORY;
    if (m_tag < 0 || m_tag > kMaxTag) return m_status = KOA_E_ARGUMENT;
    const long rc = encode_with(out, [&](DerWriter& w) {
        // 0x20 is the constructed bit: tag 17 gives 0x31.
        const size_t outer = w.begin(static_cast<unsigned char>(0x20 | m_tag));
        for (long i = 0; i < m_count; ++i) {
            const buffer_struct& item = m_items[i];
            if (m_tags[i] == kUntagged) {
                w.put_raw(item.data, static_cast<size_t>(item.length));
            } else {
                w.put_element(context_tag(DER_SEQUENCE, static_cast<int>(m_tags[i])), item.data,
                              static_cast<size_t>(item.length));
            }
        }
        w.end(outer);
        return KOA_OK;
    });
    if (rc < 0) m_status = rc;
    return rc;
}

long C_KOA_Set::Decode(long length, unsigned char* data) {
    if (m_capacity > 0 && m_items == nullptr) return m_status = KOA_E_MEMORY;
    // Earlier items go before the arguments are checked, so a refused call also leaves the set
    // empty.
    clear();
    if (data == nullptr || length <= 0) return m_status = KOA_E_ARGUMENT;
    // The outer tag and class are not looked at; bytes after the value are
    // not read.
    DerCursor input = DerCursor::of(data, length);
    DerElement outer;
    if (!input.read_any(&outer)) return m_status = KOA_E_INPUT;
    DerCursor elements = outer.inside();
    long rc = KOA_OK;
    while (rc == KOA_OK && !elements.at_end()) {
        DerElement e;
        if (!elements.read_any(&e)) {
            rc = KOA_E_INPUT;
        } else if (e.is_context() && e.tag > kMaxTag) {
            rc = KOA_E_INPUT;
        } else if (m_count >= m_capacity) {
            rc = KOA_E_FULL;
        } else {
            // A context-tagged element is held as its content, any other whole.
            const bool tagged = e.is_context();
            // For example, A1 03 02 01 05 is kept as 02 01 05 with tag 1, while a bare 02 01 05 is
            // kept whole with -1.
            if (!fill_item(&m_items[m_count], tagged ? e.content : e.start, tagged ? e.length : e.size())) {
                rc = KOA_E_MEMORY;
            } else {
                m_tags[m_count++] = tagged ? e.tag : kUntagged;
            }
        }
    }
    if (rc < 0) {
        // Decoding is all or nothing: three elements for a capacity of two give KOA_E_FULL and no
        // items.
        clear();
        m_status = rc;
    }
    return rc;
}
