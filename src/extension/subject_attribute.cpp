// Subject directory attributes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "extension/buffer_list.h"

#include "extension/text_value.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/extension.h"
#include "name/gbk.h"

using namespace koa;

namespace {

attribOfsubject_struct* attrib_dup(const attribOfsubject_struct* a) {
    auto* copy = static_cast<attribOfsubject_struct*>(std::calloc(1, sizeof(attribOfsubject_struct)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy->type, a->type, sizeof(a->type));
    if ((copy->value = text_dup(a->value)) == nullptr) {
        std::free(copy);
        return nullptr;
    }
    return copy;
}

// Attribute ::= SEQUENCE { type, values SET OF value }, with one value (none
// for an empty text).
long put_attribute_value(DerWriter& w, const attribOfsubject_struct* a) {
    const long arcs = oid_count(a->type);
    if (arcs == 0) return KOA_OK;
    const size_t seq = w.begin(DER_SEQUENCE);
    const long rc = put_oid(w, a->type, arcs);
    if (rc < 0) return rc;
    const size_t set = w.begin(DER_SET);
    const auto* text = reinterpret_cast<const unsigned char*>(a->value);
    const size_t n = std::strlen(a->value);
    if (HasNonAscii(text, n)) {
        const size_t room = gbk_to_bmp_size(n);
        auto* bmp = static_cast<unsigned char*>(std::malloc(room));
        size_t written = 0;
        if (bmp == nullptr || GbkToBmp(text, n, bmp, room, &written) < 0) {
            std::free(bmp);
            return KOA_E_MEMORY;
        }
        w.put_element(DER_BMP_STRING, bmp, written);
        std::free(bmp);
    } else if (n > 0) {
        w.put_element(DER_PRINTABLE_STRING, text, n);
    }
    w.end(set);
    w.end(seq);
    return KOA_OK;
}

// The values the class holds as text: character strings and times.
bool is_text_value(const DerElement& e) {
    if (e.cls != DER_CLASS_UNIVERSAL || e.constructed) return false;
    return e.tag == 12 || (e.tag >= 18 && e.tag <= 27) || e.tag == 30;
}

}  // namespace

namespace koa {
// The attribute records in order, and the value as Decode read it: while the
// records still write what the records read from it write, Encode gives the
// bytes as read (string types, several values in one SET, empty values and
// all). The records and texts Decode read, and its copy of the value, live
// in the arena; those an adder or a copy made, on the heap.
struct AttributeList {
    Arena arena;
    std::vector<attribOfsubject_struct*> items;
    const unsigned char* as_read = nullptr;
    size_t as_read_len = 0;

    AttributeList() = default;
    AttributeList(const AttributeList& o) {
        for (const attribOfsubject_struct* a : o.items)
            if (add(a) < 0) break;  // a copy keeps what could be copied
        if (o.as_read != nullptr && (as_read = arena.copy(o.as_read, o.as_read_len)) != nullptr)
            as_read_len = o.as_read_len;
    }
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() {
        for (attribOfsubject_struct* a : items) release(a);
    }
    void swap(AttributeList& o) {
        arena.swap(o.arena);
        items.swap(o.items);
        std::swap(as_read, o.as_read);
        std::swap(as_read_len, o.as_read_len);
    }
    long count() const { return static_cast<long>(items.size()); }

    void release(attribOfsubject_struct* a) const {
        if (a == nullptr) return;
        if (a->value != nullptr && !arena.owns(a->value)) std::free(a->value);
        if (!arena.owns(a)) std::free(a);
    }
    long push(attribOfsubject_struct* a) {
        try {
            items.push_back(a);
        } catch (...) {
            release(a);
            return KOA_E_MEMORY;
        }
        return KOA_OK;
    }
    // A copy of a, on the heap.
    long add(const attribOfsubject_struct* a) {
        if (count() >= kExtensionListBound) return KOA_E_FULL;
        attribOfsubject_struct* copy = attrib_dup(a);
        if (copy == nullptr) return KOA_E_MEMORY;
        return push(copy);
    }
    // A record of Decode: the type's arcs, and the text of value in the arena.
    long add_read(const long* type, const DerElement& value) {
        char* text = nullptr;
        long rc = text_from_element(value, SIZE_MAX, &text, &arena);
        if (rc < 0 || text[0] == '\0') return rc;
        if (count() >= kExtensionListBound) return KOA_E_FULL;
        auto* record = arena.make<attribOfsubject_struct>();
        if (record == nullptr) return KOA_E_MEMORY;
        std::memcpy(record->type, type, sizeof(record->type));
        record->value = text;
        return push(record);
    }

    // SEQUENCE OF Attribute from the records.
    long write(DerWriter& w) const {
        const size_t seq = w.begin(DER_SEQUENCE);
        for (const attribOfsubject_struct* a : items) {
            const long rc = put_attribute_value(w, a);
            if (rc < 0) return rc;
        }
        w.end(seq);
        return KOA_OK;
    }
};
}  // namespace koa

namespace {

// SubjectDirectoryAttributes ::= SEQUENCE OF Attribute, one record per value.
long read_attributes(const unsigned char* in, long len, AttributeList* into) {
    DerCursor attributes;
    if (open_value_sequence(in, len, &attributes) < 0) return KOA_E_INPUT;
    // A record takes at least three bytes of the value: room for as many,
    // up to the bound, with their texts and the copy of the value.
    size_t most = static_cast<size_t>(len) / 3 + 1;
    if (most > static_cast<size_t>(kExtensionListBound)) most = kExtensionListBound;
    if (!into->arena.reserve_exact(most * (sizeof(attribOfsubject_struct) + 32) + 2 * static_cast<size_t>(len)))
        return KOA_E_MEMORY;
    while (!attributes.at_end()) {
        DerCursor fields;
        DerElement type;
        DerCursor values;
        long arcs[kMaxArcs];
        if (!attributes.read_content(DER_SEQUENCE, &fields) || !fields.read_element(DER_OID, &type) ||
            get_oid(type, arcs) < 0 || !fields.read_content(DER_SET, &values) || !fields.at_end())
            return KOA_E_INPUT;
        while (!values.at_end()) {
            DerElement value;
            if (!values.read_any(&value) || !is_text_value(value)) return KOA_E_INPUT;
            const long rc = into->add_read(arcs, value);
            if (rc < 0) return rc;
        }
    }
    return KOA_OK;
}

// Whether the records write what the records read from the value wrote.
bool unchanged_since_read(const AttributeList& list, const DerWriter& written) {
    AttributeList read;
    DerWriter again;
    return read_attributes(list.as_read, static_cast<long>(list.as_read_len), &read) == KOA_OK &&
           read.write(again) == KOA_OK && again.ok() && again.size() == written.size() &&
           std::memcmp(again.data(), written.data(), written.size()) == 0;
}

}  // namespace

C_KOA_SubjectAttribute::C_KOA_SubjectAttribute() : m_attribs(new AttributeList) {}

C_KOA_SubjectAttribute::C_KOA_SubjectAttribute(const C_KOA_SubjectAttribute& other)
    : m_attribs(new AttributeList(*other.m_attribs)) {}

C_KOA_SubjectAttribute& C_KOA_SubjectAttribute::operator=(const C_KOA_SubjectAttribute& other) {
    if (this != &other) {
        auto* copy = new AttributeList(*other.m_attribs);
        delete m_attribs;
        m_attribs = copy;
    }
    return *this;
}

C_KOA_SubjectAttribute::~C_KOA_SubjectAttribute() { delete m_attribs; }

long C_KOA_SubjectAttribute::AddAttrib(attribOfsubject_struct* a) {
    if (a == nullptr) return KOA_OK;
    if (m_attribs->count() >= kExtensionListBound) return KOA_E_FULL;
    if (a->value == nullptr) return KOA_OK;
    return m_attribs->add(a);
}

long C_KOA_SubjectAttribute::GetAttribCount() { return m_attribs->count(); }

attribOfsubject_struct* C_KOA_SubjectAttribute::GetAttrib(long i) {
    return i >= 1 && i <= m_attribs->count() ? m_attribs->items[static_cast<size_t>(i - 1)] : nullptr;
}

long C_KOA_SubjectAttribute::Encode(unsigned char* out) {
    DerWriter records;
    const long rc = m_attribs->write(records);
    if (rc < 0) return rc;
    if (m_attribs->as_read != nullptr && records.ok() && unchanged_since_read(*m_attribs, records)) {
        if (out != nullptr) std::memcpy(out, m_attribs->as_read, m_attribs->as_read_len);
        return static_cast<long>(m_attribs->as_read_len);
    }
    return records.finish(out);
}

long C_KOA_SubjectAttribute::Decode(long len, unsigned char* in) {
    if (len < 0) return KOA_E_ARGUMENT;
    if (in == nullptr || len == 0) return KOA_OK;
    AttributeList fresh;
    const long rc = read_attributes(in, len, &fresh);
    if (rc < 0) return rc;
    if ((fresh.as_read = fresh.arena.copy(in, static_cast<size_t>(len))) == nullptr) return KOA_E_MEMORY;
    fresh.as_read_len = static_cast<size_t>(len);
    m_attribs->swap(fresh);
    return KOA_OK;
}
