// One string value with a chosen universal tag; UTF8String carries GBK text
// as UTF-8.
#include <cstdlib>
#include <memory>
#include <utility>

#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/name.h"
#include "name/gbk.h"

using namespace koa;

namespace {

constexpr long kUtf8String = 12;
constexpr long kMaxSingleOctetTag = 30;

bool known_type(long type) { return (type >= 0 && type <= kMaxSingleOctetTag) || type == KOA_STRING_UTF8_AS_IS; }

// The identifier octet of a type: its tag number, constructed where DER
// wants it (EXTERNAL, EMBEDDED PDV, SEQUENCE, SET); a UTF8String for the
// UTF-8 held as it is.
unsigned char identifier_of(long type) {
    if (type == KOA_STRING_UTF8_AS_IS) return DER_UTF8_STRING;
    const bool constructed = type == 8 || type == 11 || type == 16 || type == 17;
    return static_cast<unsigned char>(type | (constructed ? 0x20 : 0));
}

struct FreeBytes {
    void operator()(unsigned char* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<unsigned char, FreeBytes>;

Bytes scratch(size_t n) { return Bytes(static_cast<unsigned char*>(std::calloc(n + 1, 1))); }

}  // namespace

C_KOA_ENC_String::C_KOA_ENC_String() : m_string(nullptr), m_type(-1) {}

C_KOA_ENC_String::C_KOA_ENC_String(const C_KOA_ENC_String& other)
    : m_string(buffer_dup(other.m_string)), m_type(other.m_type) {}

C_KOA_ENC_String& C_KOA_ENC_String::operator=(const C_KOA_ENC_String& other) {
    if (this != &other) {
        buffer_struct* copy = buffer_dup(other.m_string);
        buffer_free(m_string);
        m_string = copy;
        m_type = other.m_type;
    }
    return *this;
}

C_KOA_ENC_String::~C_KOA_ENC_String() { buffer_free(m_string); }

long C_KOA_ENC_String::SetStr(unsigned char* data, long length, long type) {
    if (data == nullptr || length <= 0 || !known_type(type)) return KOA_E_ARGUMENT;
    m_string = buffer_free(m_string);
    m_string = buffer_from(data, static_cast<size_t>(length));
    if (m_string == nullptr) return KOA_E_MEMORY;
    m_type = type;
    return KOA_OK;
}

buffer_struct* C_KOA_ENC_String::GetStr() { return m_string; }

long C_KOA_ENC_String::GetType() { return m_type; }

long C_KOA_ENC_String::Encode(unsigned char* out) {
    // Tag 0 is no element (it ends indefinite lengths): nothing to write.
    if (buffer_empty(m_string) || !known_type(m_type) || m_type == 0) return 0;
    const unsigned char identifier = identifier_of(m_type);
    const unsigned char* content = m_string->data;
    size_t n = static_cast<size_t>(m_string->length);
    Bytes utf8;
    if (m_type == kUtf8String) {
        const size_t capacity = gbk_to_utf8_size(n);
        utf8 = scratch(capacity);
        if (!utf8 || GbkToUtf8(content, n, utf8.get(), capacity, &n) < 0) return 0;
        content = utf8.get();
    }
    const long rc = encode_with(out, [&](DerWriter& w) {
        w.put_element(identifier, content, n);
        return KOA_OK;
    });
    return rc < 0 ? 0 : rc;
}

long C_KOA_ENC_String::Decode(long length, unsigned char* data) {
    if (length < 0) return KOA_E_ARGUMENT;
    if (data == nullptr || length == 0) return KOA_E_INPUT;
    DerElement e;
    if (!DerCursor::of(data, length).peek(&e) || (e.identifier & 0x1F) == 0x1F) return KOA_E_INPUT;
    m_type = e.tag;

    const unsigned char* content = e.content;
    size_t n = e.length;
    unsigned char small[256];  // the GBK text of a short string, off the heap
    Bytes gbk;
    if (e.tag == kUtf8String) {
        // GBK text when GBK holds it exactly; otherwise the UTF-8 as it is,
        // never a text with characters dropped.
        const size_t capacity = utf8_to_gbk_size(n);
        unsigned char* area = small;
        if (capacity > sizeof(small)) {
            gbk = scratch(capacity);
            if (!gbk) return KOA_E_MEMORY;
            area = gbk.get();
        }
        size_t g = 0;
        const long exact = Utf8ToGbkExact(content, n, area, capacity, &g);
        if (exact < 0) return exact;
        if (exact == 1) {
            content = area;
            n = g;
        } else {
            m_type = KOA_STRING_UTF8_AS_IS;
        }
    }
    if (n == 0) {
        // An empty string cannot be held; keeping the old one would report a
        // value the input does not carry.
        m_string = buffer_free(m_string);
        return KOA_E_MEMORY;
    }
    const buffer_struct source = {static_cast<long>(n), const_cast<unsigned char*>(content)};
    m_string = buffer_copy(m_string, &source);
    return m_string ? KOA_OK : KOA_E_MEMORY;
}
