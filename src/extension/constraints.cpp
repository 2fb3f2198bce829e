// Basic constraints and policy constraints.
#include <cstdint>

#include "foundation/codec.h"
#include "foundation/der.h"
#include "koaenc/extension.h"

using namespace koa;

namespace {

// A path length or skip count: INTEGER (0..MAX), held in a long that callers
// read as 32 bits. -1 stands for "absent" in the fields, so a negative
// number cannot be taken either.
long read_count(const DerElement& e, long* count) {
    long v = 0;
    if (get_small_integer(e, &v) < 0 || v < 0 || v > INT32_MAX) return KOA_E_INPUT;
    *count = v;
    return KOA_OK;
}

}  // namespace

// ---- C_KOA_BasicConst ----------------------------------------------------

C_KOA_BasicConst::C_KOA_BasicConst() : m_ca(0), m_pathLength(-1), m_pathAsRead(false) {}
C_KOA_BasicConst::C_KOA_BasicConst(const C_KOA_BasicConst&) = default;
C_KOA_BasicConst& C_KOA_BasicConst::operator=(const C_KOA_BasicConst&) = default;
C_KOA_BasicConst::~C_KOA_BasicConst() = default;

void C_KOA_BasicConst::SetCAFlag(long flag) {
    m_ca = flag;
    m_pathAsRead = false;
}
long C_KOA_BasicConst::GetCAFlag() { return m_ca; }

long C_KOA_BasicConst::SetPathLength(long n) {
    if (n < 0) return KOA_E_ARGUMENT;
    m_pathLength = n;
    m_pathAsRead = false;
    return KOA_OK;
}
long C_KOA_BasicConst::GetPathLength() { return m_pathLength; }

long C_KOA_BasicConst::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        // cA FALSE is the DEFAULT, which DER leaves out.
        if (m_ca != 0) put_boolean(w, true);
        // A path length goes with cA TRUE, unless it was read without it.
        if (m_pathLength >= 0 && (m_ca == 1 || (m_ca == 0 && m_pathAsRead))) put_small_integer(w, m_pathLength);
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_BasicConst::Decode(long len, unsigned char* in) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    m_ca = 0;
    m_pathLength = -1;
    m_pathAsRead = false;
    DerCursor fields;
    if (open_value_sequence(in, len, &fields) < 0) return KOA_E_INPUT;
    DerElement ca;
    bool has_ca = false;
    long octet = 0;
    if (!fields.read_optional(DER_BOOLEAN, &ca, &has_ca) || (has_ca && get_boolean(ca, &octet) < 0))
        return KOA_E_INPUT;
    // An explicit FALSE is not DER, but files of older writers (this
    // library's among them) hold it: it reads as the DEFAULT.
    if (has_ca && octet != 0 && octet != 0xFF) return KOA_E_INPUT;
    m_ca = octet != 0 ? 1 : 0;
    if (fields.at_end()) return KOA_OK;
    DerElement path;
    if (!fields.read_element(DER_INTEGER, &path) || !fields.at_end()) return KOA_E_INPUT;
    const long rc = read_count(path, &m_pathLength);
    m_pathAsRead = rc == KOA_OK;
    return rc;
}

// ---- C_KOA_PolicyConst ---------------------------------------------------

C_KOA_PolicyConst::C_KOA_PolicyConst() : m_max(10), m_inhibitMapping(-1), m_requireExplicit(-1) {}
C_KOA_PolicyConst::C_KOA_PolicyConst(const C_KOA_PolicyConst&) = default;
C_KOA_PolicyConst& C_KOA_PolicyConst::operator=(const C_KOA_PolicyConst&) = default;
C_KOA_PolicyConst::~C_KOA_PolicyConst() = default;

long C_KOA_PolicyConst::SetMaxValue(long m) {
    if (m < 1) return KOA_E_ARGUMENT;
    m_max = m;
    return KOA_OK;
}

long C_KOA_PolicyConst::SetPolicyMapping(long n) {
    if (n < 0 || n > m_max) return KOA_E_ARGUMENT;
    m_inhibitMapping = n;
    return KOA_OK;
}
long C_KOA_PolicyConst::GetPolicyMapping() { return m_inhibitMapping; }

long C_KOA_PolicyConst::SetReqPolicy(long n) {
    if (n < 0 || n > m_max) return KOA_E_ARGUMENT;
    m_requireExplicit = n;
    return KOA_OK;
}
long C_KOA_PolicyConst::GetReqPolicy() { return m_requireExplicit; }

long C_KOA_PolicyConst::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        if (m_requireExplicit >= 0) put_small_integer(w, m_requireExplicit, context_tag(DER_INTEGER, 0));
        if (m_inhibitMapping >= 0) put_small_integer(w, m_inhibitMapping, context_tag(DER_INTEGER, 1));
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_PolicyConst::Decode(long len, unsigned char* in) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    m_requireExplicit = -1;
    m_inhibitMapping = -1;
    DerCursor fields;
    if (open_value_sequence(in, len, &fields) < 0) return KOA_E_INPUT;
    // requireExplicitPolicy [0] then inhibitPolicyMapping [1], each at most
    // once: anything else would not be written again.
    DerElement e;
    bool present = false;
    if (!fields.read_optional(context_tag(DER_INTEGER, 0), &e, &present)) return KOA_E_INPUT;
    if (present && read_count(e, &m_requireExplicit) < 0) return KOA_E_INPUT;
    if (!fields.read_optional(context_tag(DER_INTEGER, 1), &e, &present)) return KOA_E_INPUT;
    if (present && read_count(e, &m_inhibitMapping) < 0) return KOA_E_INPUT;
    if (!fields.at_end()) return KOA_E_INPUT;
    return KOA_OK;
}
