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


attribOfsubject_struct* attrib_free(attribOfsubject_struct* a) {
    if (a != nullptr) {
        std::free(a->value);
        std::free(a);
    }
    return nullptr;
}

attribOfsubject_struct* attrib_dup(const attribOfsubject_struct* a) {
    auto* copy = static_cast<attribOfsubject_struct*>(std::calloc(1, sizeof(attribOfsubject_struct)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy->type, a->type, sizeof(a->type));
    if ((copy->value = text_dup(a->value)) == nullptr) return attrib_free(copy);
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
// The attribute records in order, each owned, and the value as Decode read
// it: while the records still write what they wrote right after Decode,
// Encode gives the bytes as read (string types, several values in one SET,
// empty values and all).
struct AttributeList {
    std::vector<attribOfsubject_struct*> items;
    std::vector<unsigned char> as_read;
    std::vector<unsigned char> written_after_read;

    AttributeList() = default;
    AttributeList(const AttributeList& o) : as_read(o.as_read), written_after_read(o.written_after_read) {
        for (const attribOfsubject_struct* a : o.items)
            if (attribOfsubject_struct* c = attrib_dup(a)) items.push_back(c);
    }
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() {
        for (attribOfsubject_struct* a : items) attrib_free(a);
    }
    long count() const { return static_cast<long>(items.size()); }

    long add(const attribOfsubject_struct* a) {
        if (count() >= kExtensionListBound) return KOA_E_FULL;
        attribOfsubject_struct* copy = attrib_dup(a);
        if (copy == nullptr) return KOA_E_MEMORY;
        try {
            items.push_back(copy);
        } catch (...) {
            attrib_free(copy);
            return KOA_E_MEMORY;
        }
        return KOA_OK;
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
    const std::vector<unsigned char> written(records.data(), records.data() + records.size());
    if (!m_attribs->as_read.empty() && written == m_attribs->written_after_read) {
        const std::vector<unsigned char>& der = m_attribs->as_read;
        if (out != nullptr) std::memcpy(out, der.data(), der.size());
        return static_cast<long>(der.size());
    }
    return records.finish(out);
}

long C_KOA_SubjectAttribute::Decode(long len, unsigned char* in) {
    if (len < 0) return KOA_E_ARGUMENT;
    if (in == nullptr || len == 0) return KOA_OK;
    DerCursor attributes;
    if (open_value_sequence(in, len, &attributes) < 0) return KOA_E_INPUT;
    AttributeList fresh;
    while (!attributes.at_end()) {
        DerCursor fields;
        DerElement type;
        DerCursor values;
        attribOfsubject_struct record = {};
        if (!attributes.read_content(DER_SEQUENCE, &fields) || !fields.read_element(DER_OID, &type) ||
            get_oid(type, record.type) < 0 || !fields.read_content(DER_SET, &values) || !fields.at_end())
            return KOA_E_INPUT;
        while (!values.at_end()) {
            DerElement value;
            if (!values.read_any(&value) || !is_text_value(value)) return KOA_E_INPUT;
            long rc = text_from_element(value, SIZE_MAX, &record.value);
            if (rc == KOA_OK && record.value[0] != '\0') rc = fresh.add(&record);
            std::free(record.value);
            record.value = nullptr;
            if (rc < 0) return rc;
        }
    }
    DerWriter records;
    if (fresh.write(records) < 0 || !records.ok()) return KOA_E_MEMORY;
    try {
        fresh.as_read.assign(in, in + len);
        fresh.written_after_read.assign(records.data(), records.data() + records.size());
    } catch (...) {
        return KOA_E_MEMORY;
    }
    std::swap(m_attribs->items, fresh.items);
    std::swap(m_attribs->as_read, fresh.as_read);
    std::swap(m_attribs->written_after_read, fresh.written_after_read);
    return KOA_OK;
}
