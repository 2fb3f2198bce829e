// The certificate template name of Microsoft certificate services.
#include <utility>

#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/extension.h"

using namespace koa;

// m_name is owned by the object and stays null until SetName or Decode gives it a buffer.
C_KOA_TemplateName::C_KOA_TemplateName() : m_name(nullptr) {}

C_KOA_TemplateName::C_KOA_TemplateName(const C_KOA_TemplateName& other) : m_name(nullptr) {
    // An empty name (decoded from an empty BMPString) is held as such.
    if (other.m_name != nullptr) m_name = buffer_from(other.m_name->data, static_cast<size_t>(other.m_name->length));
}

C_KOA_TemplateName& C_KOA_TemplateName::operator=(const C_KOA_TemplateName& other) {
    if (this != &other) {
        // The copy is made first and then swapped in, so the old buffer is freed when copy goes
        // out of scope.
        C_KOA_TemplateName copy(other);
        std::swap(m_name, copy.m_name);
    }
    return *this;
}

C_KOA_TemplateName::~C_KOA_TemplateName() { buffer_free(m_name); }

// len counts octets and no terminator is looked for. Zero is refused, so an empty name comes from
// Decode or a copy.
long C_KOA_TemplateName::SetName(unsigned char* name, long len) {
    if (name == nullptr || len <= 0) return KOA_E_ARGUMENT;
    if (!buffer_replace(&m_name, name, static_cast<size_t>(len))) return KOA_E_MEMORY;
    return KOA_OK;
}

// The held buffer itself, not a copy: Decode, an assignment or the destructor releases it.
buffer_struct* C_KOA_TemplateName::GetName() { return m_name; }

long C_KOA_TemplateName::Encode(unsigned char* out) {
    if (buffer_empty(m_name)) return KOA_E_INPUT;
    return encode_with(out, [&](DerWriter& w) {
        const size_t bmp = w.begin(DER_BMP_STRING);
        // Each octet becomes one big-endian 16-bit unit with a zero high half: 41 42 is written as
        // 00 41 00 42.
        for (long i = 0; i < m_name->length; ++i) {
            w.put_byte(0);
            w.put_byte(m_name->data[i]);
        }
        w.end(bmp);
        return KOA_OK;
    });
}

long C_KOA_TemplateName::Decode(unsigned char* in, long len) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    DerCursor input = DerCursor::of(in, len);
    DerElement bmp;
    if (!input.read_element(DER_BMP_STRING, &bmp) || !input.at_end() || bmp.length % 2 != 0) return KOA_E_INPUT;
    // Built apart from m_name, so a refused value leaves the name held before untouched.
    buffer_struct* name = buffer_new(static_cast<long>(bmp.length / 2));
    if (name == nullptr) return KOA_E_MEMORY;
    for (size_t i = 0; i < bmp.length / 2; ++i) {
        if (bmp.content[2 * i] != 0) {  // a character a single octet cannot hold
            buffer_free(name);
            return KOA_E_INPUT;
        }
        // 00 41 gives 41, while 4E 2D was refused above for its high octet.
        name->data[i] = bmp.content[2 * i + 1];
    }
    buffer_free(m_name);
    m_name = name;
    return KOA_OK;
}
