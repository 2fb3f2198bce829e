// Key usage and extended key usage.
#include "extension/bit_flags.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "koaenc/extension.h"

using namespace koa;

namespace {

constexpr long kUsages = 9;

const unsigned char kServerAuth[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
const unsigned char kClientAuth[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02};
const unsigned char kCodeSigning[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03};
const unsigned char kEmailProtection[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x04};
const unsigned char kTimeStamping[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08};
const unsigned char kSmartCardLogon[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02, 0x02};
const unsigned char kEncryptingFileSystem[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x03, 0x04};

struct Purpose {
    long bit;
    OidBytes oid;
};

// In the order the purposes are written.
const Purpose kPurposes[] = {
    {1, oid_bytes(kServerAuth)},     {2, oid_bytes(kClientAuth)},       {4, oid_bytes(kCodeSigning)},
    {8, oid_bytes(kEmailProtection)}, {16, oid_bytes(kTimeStamping)},  {32, oid_bytes(kSmartCardLogon)},
    {64, oid_bytes(kEncryptingFileSystem)},
};

bool is_purpose(long v) {
    for (const Purpose& p : kPurposes)
        if (p.bit == v) return true;
    return false;
}

}  // namespace

// ---- C_KOA_KeyUsage ------------------------------------------------------

C_KOA_KeyUsage::C_KOA_KeyUsage() : m_bits(0), m_count(0) {}
C_KOA_KeyUsage::C_KOA_KeyUsage(const C_KOA_KeyUsage&) = default;
C_KOA_KeyUsage& C_KOA_KeyUsage::operator=(const C_KOA_KeyUsage&) = default;
C_KOA_KeyUsage::~C_KOA_KeyUsage() = default;

long C_KOA_KeyUsage::SetUsage(long u) {
    named_bit_set(&m_bits, &m_count, u, kUsages);
    return KOA_OK;
}

long C_KOA_KeyUsage::GetUsage(long u) { return named_bit_get(m_bits, m_count, u, kUsages); }

long C_KOA_KeyUsage::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        put_named_bits(w, m_bits, m_count);
        return KOA_OK;
    });
}

long C_KOA_KeyUsage::Decode(long len, unsigned char* in) {
    if (len < 0) return KOA_E_ARGUMENT;
    if (in == nullptr || len == 0) return KOA_OK;
    DerCursor input = DerCursor::of(in, len);
    DerElement e;
    // Any class with the BIT STRING's tag number, as long as it is primitive.
    if (!input.read_any(&e) || e.tag != 3 || e.constructed || !input.at_end()) return KOA_E_INPUT;
    return get_named_bits(e, &m_bits, &m_count);
}

// ---- C_KOA_ExtKeyUsage ---------------------------------------------------

C_KOA_ExtKeyUsage::C_KOA_ExtKeyUsage() : m_mask(0) {}
C_KOA_ExtKeyUsage::C_KOA_ExtKeyUsage(const C_KOA_ExtKeyUsage&) = default;
C_KOA_ExtKeyUsage& C_KOA_ExtKeyUsage::operator=(const C_KOA_ExtKeyUsage&) = default;
C_KOA_ExtKeyUsage::~C_KOA_ExtKeyUsage() = default;

long C_KOA_ExtKeyUsage::SetExtUsage(long v) {
    if (is_purpose(v)) m_mask |= v;
    return KOA_OK;
}

long C_KOA_ExtKeyUsage::GetExtUsage(long v) { return is_purpose(v) && (m_mask & v) != 0 ? 1 : 0; }

long C_KOA_ExtKeyUsage::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        for (const Purpose& p : kPurposes)
            if (m_mask & p.bit) put_oid(w, p.oid);
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_ExtKeyUsage::Decode(long len, unsigned char* in) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    DerCursor purposes;
    if (open_value_sequence(in, len, &purposes) < 0) return KOA_E_INPUT;
    m_mask = 0;
    while (!purposes.at_end()) {
        DerElement e;
        if (!purposes.read_element(DER_OID, &e) || e.length == 0) return KOA_E_INPUT;
        const Purpose* known = nullptr;
        for (const Purpose& p : kPurposes)
            if (oid_equals(e, p.oid)) known = &p;
        if (known != nullptr)
            m_mask |= known->bit;
        else if (oid_decode(nullptr, e.content, static_cast<long>(e.length)) < 0)
            return KOA_E_INPUT;  // malformed, or more arcs than an identifier array holds
    }
    return KOA_OK;
}
