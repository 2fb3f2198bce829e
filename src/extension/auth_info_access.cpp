// Authority information access, with the caIssuers method only.
#include <utility>

#include "extension/buffer_list.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/extension.h"

using namespace koa;

namespace {

constexpr long kAddableLocations = 10;
constexpr long kLocationSlots = 16;

// id-ad-caIssuers, 1.3.6.1.5.5.7.48.2
const unsigned char kCaIssuers[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x02};

}  // namespace

C_KOA_AuthInfoAccess::C_KOA_AuthInfoAccess() : m_count(0), m_locations() {}

C_KOA_AuthInfoAccess::C_KOA_AuthInfoAccess(const C_KOA_AuthInfoAccess& other)
    : m_count(other.m_count), m_locations() {
    dup_slots(m_locations, other.m_locations, buffer_dup);
}

C_KOA_AuthInfoAccess& C_KOA_AuthInfoAccess::operator=(const C_KOA_AuthInfoAccess& other) {
    if (this != &other) {
        C_KOA_AuthInfoAccess copy(other);
        std::swap(m_count, copy.m_count);
        std::swap(m_locations, copy.m_locations);
    }
    return *this;
}

C_KOA_AuthInfoAccess::~C_KOA_AuthInfoAccess() { free_slots(m_locations, buffer_free); }

long C_KOA_AuthInfoAccess::AddAuthInfo(buffer_struct* generalName) {
    return buffer_list_add(m_locations, &m_count, kAddableLocations, generalName);
}

long C_KOA_AuthInfoAccess::GetAuthInfoCount() { return m_count; }

buffer_struct* C_KOA_AuthInfoAccess::GetAuthInfo(long i) {
    return i >= 1 && i <= m_count ? m_locations[i - 1] : nullptr;
}

long C_KOA_AuthInfoAccess::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        for (long i = 0; i < m_count; ++i) {
            const buffer_struct* location = m_locations[i];
            if (buffer_empty(location)) continue;  // a description needs its location
            const size_t description = w.begin(DER_SEQUENCE);
            put_oid(w, oid_bytes(kCaIssuers));
            w.put_raw(location->data, static_cast<size_t>(location->length));
            w.end(description);
        }
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_AuthInfoAccess::Decode(long len, unsigned char* in) {
    if (len < 0) return KOA_E_ARGUMENT;
    if (in == nullptr || len == 0) return KOA_OK;
    DerCursor descriptions;
    if (open_value_sequence(in, len, &descriptions) < 0) return KOA_E_INPUT;
    m_count = 0;
    while (!descriptions.at_end()) {
        DerCursor fields;
        DerElement method;
        DerElement location;
        if (!descriptions.read_content(DER_SEQUENCE, &fields) || !fields.read_element(DER_OID, &method) ||
            !oid_equals(method, oid_bytes(kCaIssuers)) || !fields.read_any(&location) || !fields.at_end())
            return KOA_E_INPUT;
        if (m_count == kLocationSlots) return KOA_E_FULL;
        buffer_struct* copy = buffer_from(location.start, location.size());
        if (copy == nullptr) return KOA_E_MEMORY;
        buffer_free(m_locations[m_count]);
        m_locations[m_count++] = copy;
    }
    return KOA_OK;
}
