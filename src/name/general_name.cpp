// General names: one GeneralName, and GeneralNames lists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/name_check.h"
#include "foundation/records.h"
#include "koaenc/name.h"
#include "name/gbk.h"

using namespace koa;

namespace {

enum : long { kRfc822 = 1, kDns = 2, kDirectory = 4, kUri = 6, kIp = 7, kOther = 8, kUnsupported = 255 };

// The user principal name, 1.3.6.1.4.1.311.20.2.3.
const long kUpnArcs[] = {1, 3, 6, 1, 4, 1, 311, 20, 2, 3};
const unsigned char kUpnOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02, 0x03};
constexpr long kUpnArcCount = 10;

constexpr size_t kIpTextMax = 127;

struct FreeBytes {
    void operator()(void* p) const { std::free(p); }
};

// ---- other-name records ----------------------------------------------------

otherName_st2* other_free(otherName_st2* rec) {
    if (rec != nullptr) {
        std::free(rec->type_id);
        std::free(rec->value);
        std::free(rec);
    }
    return nullptr;
}

// Replaces the record's arrays by copies: room for max(count, 12) arcs, -1
// after the last, and the value with a zero byte after it. False on memory,
// with the record as it was.
bool other_fill(otherName_st2* rec, const long* arcs, long count, const unsigned char* value, long length) {
    const size_t slots = static_cast<size_t>(count > kMaxArcs ? count : kMaxArcs);
    auto* ids = static_cast<long*>(std::malloc(slots * sizeof(long)));
    const bool has_value = value != nullptr;
    auto* bytes = has_value ? static_cast<unsigned char*>(std::calloc(static_cast<size_t>(length) + 1, 1)) : nullptr;
    if (ids == nullptr || (has_value && bytes == nullptr)) {
        std::free(ids);
        std::free(bytes);
        return false;
    }
    for (size_t i = 0; i < slots; ++i) ids[i] = i < static_cast<size_t>(count) ? arcs[i] : -1;
    if (length > 0) std::memcpy(bytes, value, static_cast<size_t>(length));
    std::free(rec->type_id);
    std::free(rec->value);
    rec->type_id = ids;
    rec->type_id_count = count;
    rec->value = bytes;
    rec->value_length = has_value ? length : 0;
    return true;
}

otherName_st2* other_dup(const otherName_st2* rec) {
    if (rec == nullptr) return nullptr;
    auto* copy = static_cast<otherName_st2*>(std::calloc(1, sizeof(otherName_st2)));
    if (copy == nullptr) return nullptr;
    if (!other_fill(copy, rec->type_id, rec->type_id_count, rec->value, rec->value_length)) return other_free(copy);
    return copy;
}

bool is_upn(const long* arcs, long count) {
    return count == kUpnArcCount && std::memcmp(arcs, kUpnArcs, sizeof(kUpnArcs)) == 0;
}

// ---- IPv4 text ---------------------------------------------------------------

// Four decimal parts of 0-255 separated by three full stops.
bool parse_ipv4(const buffer_struct* text, unsigned char octets[4]) {
    const size_t n = static_cast<size_t>(text->length);
    if (n > kIpTextMax) return false;
    int part = 0;
    unsigned value = 0;
    size_t digits = 0;
    for (size_t i = 0; i <= n; ++i) {
        const char c = i < n ? static_cast<char>(text->data[i]) : '.';
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 255) return false;
            ++digits;
        } else if (c == '.' && digits > 0 && part < 4) {
            octets[part++] = static_cast<unsigned char>(value);
            value = 0;
            digits = 0;
        } else {
            return false;
        }
    }
    return part == 4;
}

// ---- writers -----------------------------------------------------------------

long put_other_name(DerWriter& w, const otherName_st2* other) {
    if (other == nullptr || other->type_id == nullptr || other->value == nullptr || other->value_length < 0)
        return KOA_E_ARGUMENT;
    const unsigned char* value = other->value;
    size_t n = static_cast<size_t>(other->value_length);
    std::unique_ptr<unsigned char, FreeBytes> utf8;
    if (is_upn(other->type_id, other->type_id_count)) {
        const size_t capacity = gbk_to_utf8_size(n);
        utf8.reset(static_cast<unsigned char*>(std::malloc(capacity + 1)));
        if (!utf8) return KOA_E_MEMORY;
        if (GbkToUtf8(value, n, utf8.get(), capacity, &n) < 0) return KOA_E_INPUT;
        value = utf8.get();
    }
    const size_t seq = w.begin(0xA0);
    const long rc = put_oid(w, other->type_id, other->type_id_count);
    if (rc < 0) return rc;
    const size_t explicit_value = w.begin(0xA0);
    w.put_element(other->type_id_count == kUpnArcCount ? DER_UTF8_STRING : DER_OCTET_STRING, value, n);
    w.end(explicit_value);
    w.end(seq);
    return KOA_OK;
}

}  // namespace

// ---- C_KOA_GeneralName -----------------------------------------------------------

C_KOA_GeneralName::C_KOA_GeneralName() : m_type(-1), m_names{}, m_other(nullptr) {}

C_KOA_GeneralName::C_KOA_GeneralName(const C_KOA_GeneralName& other)
    : m_type(other.m_type), m_names{}, m_other(other_dup(other.m_other)) {
    dup_slots(m_names, other.m_names, buffer_dup);
}

C_KOA_GeneralName& C_KOA_GeneralName::operator=(const C_KOA_GeneralName& other) {
    if (this != &other) {
        C_KOA_GeneralName copy(other);
        std::swap(m_type, copy.m_type);
        for (size_t i = 0; i < 5; ++i) std::swap(m_names[i], copy.m_names[i]);
        std::swap(m_other, copy.m_other);
    }
    return *this;
}

C_KOA_GeneralName::~C_KOA_GeneralName() {
    free_slots(m_names, buffer_free);
    other_free(m_other);
}

buffer_struct** C_KOA_GeneralName::slot(long type) {
    switch (type) {
        case kRfc822: return &m_names[0];
        case kDns: return &m_names[1];
        case kUri: return &m_names[2];
        case kIp: return &m_names[3];
        case kDirectory: return &m_names[4];
        default: return nullptr;
    }
}

long C_KOA_GeneralName::SetType(long type) {
    if (slot(type) == nullptr && type != kOther) return KOA_E_UNSUPPORTED;
    m_type = type;
    return KOA_OK;
}

long C_KOA_GeneralName::GetType() { return m_type; }

long C_KOA_GeneralName::SetName(buffer_struct* name) {
    if (buffer_empty(name)) return KOA_E_ARGUMENT;
    if (m_type == kOther) return KOA_OK;
    buffer_struct** s = slot(m_type);
    if (s == nullptr) return KOA_E_UNSUPPORTED;
    buffer_struct* copy = buffer_dup(name);
    if (copy == nullptr) return KOA_E_MEMORY;
    buffer_free(*s);
    *s = copy;
    return KOA_OK;
}

buffer_struct* C_KOA_GeneralName::GetName() {
    buffer_struct** s = slot(m_type);
    return s && !buffer_empty(*s) ? *s : nullptr;
}

long C_KOA_GeneralName::SetOtherName(otherName_st2* other) {
    if (other == nullptr) return KOA_E_ARGUMENT;
    if (m_type != kOther) return KOA_E_INPUT;
    if (other->type_id_count < 0 || other->type_id_count > kMaxArcs || other->value_length < 0 ||
        (other->type_id == nullptr && other->type_id_count > 0) || (other->value == nullptr && other->value_length > 0))
        return KOA_E_ARGUMENT;
    if (m_other == nullptr) {
        m_other = static_cast<otherName_st2*>(std::calloc(1, sizeof(otherName_st2)));
        if (m_other == nullptr) return KOA_E_MEMORY;
    }
    if (!other_fill(m_other, other->type_id, other->type_id_count, other->value, other->value_length))
        return KOA_E_MEMORY;
    return KOA_OK;
}

otherName_st2* C_KOA_GeneralName::GetOthername() { return m_other; }

long C_KOA_GeneralName::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) -> long {
        switch (m_type) {
            case kRfc822:
            case kDns:
            case kUri: {
                const buffer_struct* text = *slot(m_type);
                const bool empty = buffer_empty(text);
                w.put_element(context_tag(DER_IA5_STRING, static_cast<int>(m_type)), empty ? nullptr : text->data,
                              empty ? 0 : static_cast<size_t>(text->length));
                return KOA_OK;
            }
            case kDirectory: {
                DerElement name;
                if (name_at_start(*slot(kDirectory), &name) < 0) return KOA_E_INPUT;
                w.put_element(0xA4, name.start, name.size());
                return KOA_OK;
            }
            case kIp: {
                const buffer_struct* text = *slot(kIp);
                unsigned char octets[4];
                if (buffer_empty(text)) {
                    w.put_element(context_tag(DER_OCTET_STRING, 7), nullptr, 0);
                    return KOA_OK;
                }
                if (!parse_ipv4(text, octets)) return KOA_E_INPUT;
                w.put_element(context_tag(DER_OCTET_STRING, 7), octets, sizeof(octets));
                return KOA_OK;
            }
            case kOther:
                return put_other_name(w, m_other);
            default:
                return KOA_OK;  // no byte form: an empty encoding
        }
    });
}

long C_KOA_GeneralName::Decode(long length, unsigned char* data) {
    if (length < 0) return KOA_E_ARGUMENT;
    if (data == nullptr || length == 0) return KOA_OK;
    DerElement e;
    if (!DerCursor::of(data, length).peek(&e)) return KOA_E_INPUT;
    switch (e.identifier) {
        case 0x81:
        case 0x82:
        case 0x86: {
            const long type = e.tag;
            buffer_struct* text = nullptr;
            if (e.length > 0 && (text = buffer_from(e.content, e.length)) == nullptr) return KOA_E_MEMORY;
            buffer_free(*slot(type));
            *slot(type) = text;  // an empty string leaves the slot empty
            m_type = type;
            return KOA_OK;
        }
        case 0xA4: {
            DerCursor inside = e.inside();
            DerElement name;
            if (!read_name(inside, &name) || !inside.at_end()) return KOA_E_INPUT;
            if (!buffer_replace(slot(kDirectory), name.start, name.size())) return KOA_E_MEMORY;
            m_type = kDirectory;
            return KOA_OK;
        }
        case 0x87: {
            if (e.length != 4) return KOA_E_INPUT;
            char text[16];
            const int n = std::snprintf(text, sizeof(text), "%u.%u.%u.%u", e.content[0], e.content[1], e.content[2],
                                        e.content[3]);
            if (!buffer_replace(slot(kIp), reinterpret_cast<unsigned char*>(text), static_cast<size_t>(n)))
                return KOA_E_MEMORY;
            m_type = kIp;
            return KOA_OK;
        }
        case 0xA0: {
            DerCursor fields = e.inside();
            DerElement oid;
            DerCursor explicit_value;
            DerElement value;
            long arcs[kMaxArcs];
            if (!fields.read_element(DER_OID, &oid) || get_oid(oid, arcs) < 2 ||
                !fields.read_content(0xA0, &explicit_value) || !fields.at_end() || !explicit_value.read_any(&value) ||
                !explicit_value.at_end())
                return KOA_E_INPUT;
            const long count = oid_count(arcs);
            const unsigned char* bytes = value.content;
            size_t n = value.length;
            std::unique_ptr<unsigned char, FreeBytes> gbk;
            if (oid_equals(oid, oid_bytes(kUpnOid))) {
                gbk.reset(static_cast<unsigned char*>(std::malloc(utf8_to_gbk_size(n) + 1)));
                if (!gbk) return KOA_E_MEMORY;
                if (Utf8ToGbk(bytes, n, gbk.get(), utf8_to_gbk_size(n), &n) < 0) return KOA_E_INPUT;
                bytes = gbk.get();
            }
            static const unsigned char kNothing[1] = {0};
            if (m_other == nullptr) {
                m_other = static_cast<otherName_st2*>(std::calloc(1, sizeof(otherName_st2)));
                if (m_other == nullptr) return KOA_E_MEMORY;
            }
            if (!other_fill(m_other, arcs, count, n > 0 ? bytes : kNothing, static_cast<long>(n)))
                return KOA_E_MEMORY;
            m_type = kOther;
            return KOA_OK;
        }
        case 0xA3:
        case 0xA5:
        case 0x88:
            m_type = kUnsupported;
            return KOA_OK;
        default:
            return KOA_E_INPUT;
    }
}

// ---- C_KOA_GeneralName_s ---------------------------------------------------------

C_KOA_GeneralName_s::C_KOA_GeneralName_s() : m_count(0), m_names{} {}

C_KOA_GeneralName_s::C_KOA_GeneralName_s(const C_KOA_GeneralName_s& other) : m_count(other.m_count), m_names{} {
    dup_slots(m_names, other.m_names, buffer_dup);
}

C_KOA_GeneralName_s& C_KOA_GeneralName_s::operator=(const C_KOA_GeneralName_s& other) {
    if (this != &other) {
        C_KOA_GeneralName_s copy(other);
        std::swap(m_count, copy.m_count);
        for (size_t i = 0; i < 10; ++i) std::swap(m_names[i], copy.m_names[i]);
    }
    return *this;
}

C_KOA_GeneralName_s::~C_KOA_GeneralName_s() { free_slots(m_names, buffer_free); }

long C_KOA_GeneralName_s::AddGeneralName(buffer_struct* name) {
    if (m_count >= 10) return KOA_E_FULL;
    if (buffer_empty(name)) return KOA_E_ARGUMENT;
    buffer_struct* copy = buffer_dup(name);
    if (copy == nullptr) return KOA_E_MEMORY;
    buffer_free(m_names[m_count]);
    m_names[m_count++] = copy;
    return KOA_OK;
}

buffer_struct* C_KOA_GeneralName_s::GetGeneralName(long index) {
    return index >= 1 && index <= m_count ? m_names[index - 1] : nullptr;
}

long C_KOA_GeneralName_s::GetGeneralNameCount() { return m_count; }

long C_KOA_GeneralName_s::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        for (long i = 0; i < m_count; ++i)
            if (!buffer_empty(m_names[i])) w.put_raw(m_names[i]->data, static_cast<size_t>(m_names[i]->length));
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_GeneralName_s::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    DerCursor names;
    if (open_value_sequence(data, length, &names) < 0) return KOA_E_INPUT;
    buffer_struct* read[10] = {};
    long count = 0;
    long rc = KOA_OK;
    while (rc == KOA_OK && !names.at_end()) {
        DerElement e;
        if (!names.read_any(&e) || !e.is_context()) {
            rc = KOA_E_INPUT;
        } else if (count == 10) {
            rc = KOA_E_FULL;
        } else if ((read[count++] = buffer_from(e.start, e.size())) == nullptr) {
            rc = KOA_E_MEMORY;
        }
    }
    if (rc < 0) {
        free_slots(read, buffer_free);
        return rc;
    }
    for (size_t i = 0; i < 10; ++i) std::swap(m_names[i], read[i]);
    free_slots(read, buffer_free);
    m_count = count;
    return KOA_OK;
}

// ---- C_KOA_AltName ---------------------------------------------------------------

C_KOA_AltName::C_KOA_AltName() = default;
C_KOA_AltName::C_KOA_AltName(const C_KOA_AltName& other) = default;
C_KOA_AltName& C_KOA_AltName::operator=(const C_KOA_AltName& other) = default;
C_KOA_AltName::~C_KOA_AltName() = default;
