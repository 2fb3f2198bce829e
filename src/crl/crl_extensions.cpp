// The extension values of revocation lists and of their entries: CRL number,
// reason code, hold instruction, invalidity date, certificate issuer and the
// issuing distribution point.
#include <utility>

#include "extension/bit_flags.h"
#include "extension/dist_point_name.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/crl.h"

using namespace koa;

namespace {

constexpr long kReasons = 7;

// The value of a class that holds one primitive element: it must carry this
// identifier and fill the len bytes exactly.
long read_single(const unsigned char* in, long len, unsigned char identifier, DerElement* e) {
    DerCursor input = DerCursor::of(in, len);
    if (!input.read_element(identifier, e) || !input.at_end()) return KOA_E_INPUT;
    return KOA_OK;
}

// CRLReason values a caller may set: 7 is unassigned, and 9
// (privilegeWithdrawn) and 10 (aACompromise) belong to attribute
// certificates.
bool is_settable_reason(long code) { return (code >= 0 && code <= 6) || code == 8; }

const unsigned char kHoldNone[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x02, 0x01};
const unsigned char kHoldCallIssuer[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x02, 0x02};
const unsigned char kHoldReject[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x02, 0x03};

// Indexed by code - 1.
const OidBytes kHoldInstructions[] = {oid_bytes(kHoldNone), oid_bytes(kHoldCallIssuer), oid_bytes(kHoldReject)};

// An IMPLICIT BOOLEAN flag of the issuing distribution point.
long read_flag(const DerElement& e, int n, long* flag) {
    long octet = 0;
    // DER: the flags are DEFAULT FALSE, so only TRUE is ever written.
    if (!e.is(context_tag(DER_BOOLEAN, n)) || get_boolean(e, &octet) < 0 || octet != 0xFF) return KOA_E_INPUT;
    *flag = 1;
    return KOA_OK;
}

void put_flag(DerWriter& w, long flag, int n) {
    if (flag == 1) put_boolean(w, true, context_tag(DER_BOOLEAN, n));
}

}  // namespace

// ---- C_KOA_CRLNumber -----------------------------------------------------

C_KOA_CRLNumber::C_KOA_CRLNumber() : m_number(-1) {}
C_KOA_CRLNumber::C_KOA_CRLNumber(const C_KOA_CRLNumber&) = default;
C_KOA_CRLNumber& C_KOA_CRLNumber::operator=(const C_KOA_CRLNumber&) = default;
C_KOA_CRLNumber::~C_KOA_CRLNumber() = default;

long C_KOA_CRLNumber::SetCRLNumber(long n) {
    m_number = n;
    return KOA_OK;
}
long C_KOA_CRLNumber::GetCRLNumber() { return m_number; }

long C_KOA_CRLNumber::Encode(unsigned char* out) {
    if (m_number < 0) return KOA_E_ARGUMENT;
    return encode_with(out, [&](DerWriter& w) {
        put_small_integer(w, m_number);
        return KOA_OK;
    });
}

long C_KOA_CRLNumber::Decode(long len, unsigned char* in) {
    m_number = -1;
    if (len < 0) return KOA_E_ARGUMENT;
    if (in == nullptr || len == 0) return KOA_OK;
    DerElement e;
    long n = 0;
    if (read_single(in, len, DER_INTEGER, &e) < 0 || get_small_integer(e, &n) < 0) return KOA_E_INPUT;
    // A negative number is no CRL number, and could not be written again.
    if (n < 0) return KOA_E_INPUT;
    m_number = n;
    return KOA_OK;
}

// ---- C_KOA_CRLEntry_ReasonCode -------------------------------------------

C_KOA_CRLEntry_ReasonCode::C_KOA_CRLEntry_ReasonCode() : m_reason(-1) {}
C_KOA_CRLEntry_ReasonCode::C_KOA_CRLEntry_ReasonCode(const C_KOA_CRLEntry_ReasonCode&) = default;
C_KOA_CRLEntry_ReasonCode& C_KOA_CRLEntry_ReasonCode::operator=(const C_KOA_CRLEntry_ReasonCode&) = default;
C_KOA_CRLEntry_ReasonCode::~C_KOA_CRLEntry_ReasonCode() = default;

long C_KOA_CRLEntry_ReasonCode::SetCRLEntryReason(long code) {
    if (!is_settable_reason(code)) return KOA_E_ARGUMENT;
    m_reason = code;
    return KOA_OK;
}
long C_KOA_CRLEntry_ReasonCode::GetCRLEntryReason() { return m_reason; }

long C_KOA_CRLEntry_ReasonCode::Encode(unsigned char* out) {
    if (m_reason < 0) return KOA_E_ARGUMENT;
    return encode_with(out, [&](DerWriter& w) {
        put_small_integer(w, m_reason, DER_ENUMERATED);
        return KOA_OK;
    });
}

long C_KOA_CRLEntry_ReasonCode::Decode(long len, unsigned char* in) {
    m_reason = -1;
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    // Every code there is takes one octet: read at once (a CRL holds one
    // per entry). Its top bit would make it negative.
    if (len == 3 && in[0] == DER_ENUMERATED && in[1] == 1) {
        if (in[2] >= 0x80) return KOA_E_INPUT;
        m_reason = in[2];
        return KOA_OK;
    }
    DerElement e;
    long code = 0;
    // A negative code could not be written back: -1 is "no reason".
    if (read_single(in, len, DER_ENUMERATED, &e) < 0 || get_small_integer(e, &code) < 0 || code < 0)
        return KOA_E_INPUT;
    m_reason = code;
    return KOA_OK;
}

// ---- C_KOA_CRLEntry_HoldCode ---------------------------------------------

C_KOA_CRLEntry_HoldCode::C_KOA_CRLEntry_HoldCode() : m_code(-1) {}
C_KOA_CRLEntry_HoldCode::C_KOA_CRLEntry_HoldCode(const C_KOA_CRLEntry_HoldCode&) = default;
C_KOA_CRLEntry_HoldCode& C_KOA_CRLEntry_HoldCode::operator=(const C_KOA_CRLEntry_HoldCode&) = default;
C_KOA_CRLEntry_HoldCode::~C_KOA_CRLEntry_HoldCode() = default;

long C_KOA_CRLEntry_HoldCode::SetCRLEntryHoldCode(long code) {
    m_code = code;
    return KOA_OK;
}
long C_KOA_CRLEntry_HoldCode::GetCRLEntryHoldCode() { return m_code; }

long C_KOA_CRLEntry_HoldCode::Encode(unsigned char* out) {
    if (m_code < 1 || m_code > 3) return KOA_E_ARGUMENT;
    return encode_with(out, [&](DerWriter& w) {
        put_oid(w, kHoldInstructions[m_code - 1]);
        return KOA_OK;
    });
}

long C_KOA_CRLEntry_HoldCode::Decode(long len, unsigned char* in) {
    m_code = -1;
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    DerElement e;
    if (read_single(in, len, DER_OID, &e) < 0 || !oid_well_formed(e.content, e.length)) return KOA_E_INPUT;
    // The whole identifier must match: one that merely begins with an
    // instruction's arcs is another identifier, which this class could not
    // write back.
    for (long code = 1; code <= 3; ++code)
        if (oid_equals(e, kHoldInstructions[code - 1])) m_code = code;
    return m_code == -1 ? KOA_E_UNSUPPORTED : KOA_OK;
}

// ---- C_KOA_CRLEntry_INVALIDDATE ------------------------------------------

// The date is held in the object: Decode and the setter allocate nothing.
C_KOA_CRLEntry_INVALIDDATE::C_KOA_CRLEntry_INVALIDDATE() : m_date(nullptr), m_held() {}

C_KOA_CRLEntry_INVALIDDATE::C_KOA_CRLEntry_INVALIDDATE(const C_KOA_CRLEntry_INVALIDDATE& other)
    : m_date(other.m_date != nullptr ? &m_held : nullptr), m_held(other.m_held) {}

C_KOA_CRLEntry_INVALIDDATE& C_KOA_CRLEntry_INVALIDDATE::operator=(const C_KOA_CRLEntry_INVALIDDATE& other) {
    m_held = other.m_held;
    m_date = other.m_date != nullptr ? &m_held : nullptr;
    return *this;
}

C_KOA_CRLEntry_INVALIDDATE::~C_KOA_CRLEntry_INVALIDDATE() = default;

long C_KOA_CRLEntry_INVALIDDATE::SetCRLEntryInvalidDate(datetime_struct* date) {
    if (date == nullptr) return KOA_OK;
    m_held = *date;
    m_date = &m_held;
    return KOA_OK;
}
datetime_struct* C_KOA_CRLEntry_INVALIDDATE::GetCRLEntryInvalidDate() { return m_date; }

long C_KOA_CRLEntry_INVALIDDATE::Encode(unsigned char* out) {
    if (!time_valid(m_date)) return KOA_E_ARGUMENT;
    return encode_with(out, [&](DerWriter& w) { return time_encode(w, kGeneralizedTime, m_date); });
}

long C_KOA_CRLEntry_INVALIDDATE::Decode(long len, unsigned char* in) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    DerElement e;
    // An empty time is malformed input here, not a missing argument.
    if (read_single(in, len, DER_GENERALIZED_TIME, &e) < 0 || e.length == 0) return KOA_E_INPUT;
    const long rc = time_decode(e, &m_held);  // changes m_held only on success
    if (rc < 0) return rc;
    m_date = &m_held;
    return KOA_OK;
}

// ---- C_KOA_CRLEntry_CERTISSUER -------------------------------------------

C_KOA_CRLEntry_CERTISSUER::C_KOA_CRLEntry_CERTISSUER() = default;
C_KOA_CRLEntry_CERTISSUER::C_KOA_CRLEntry_CERTISSUER(const C_KOA_CRLEntry_CERTISSUER&) = default;
C_KOA_CRLEntry_CERTISSUER& C_KOA_CRLEntry_CERTISSUER::operator=(const C_KOA_CRLEntry_CERTISSUER&) = default;
C_KOA_CRLEntry_CERTISSUER::~C_KOA_CRLEntry_CERTISSUER() = default;

// ---- C_KOA_CRLIssueDistPoint ---------------------------------------------

C_KOA_CRLIssueDistPoint::C_KOA_CRLIssueDistPoint()
    : m_name(nullptr), m_userCerts(0), m_caCerts(0), m_reasonBits(0), m_reasonCount(0), m_indirectCRL(0) {}

C_KOA_CRLIssueDistPoint::C_KOA_CRLIssueDistPoint(const C_KOA_CRLIssueDistPoint& other)
    : m_name(distpointname_dup(other.m_name)),
      m_userCerts(other.m_userCerts),
      m_caCerts(other.m_caCerts),
      m_reasonBits(other.m_reasonBits),
      m_reasonCount(other.m_reasonCount),
      m_indirectCRL(other.m_indirectCRL) {}

C_KOA_CRLIssueDistPoint& C_KOA_CRLIssueDistPoint::operator=(const C_KOA_CRLIssueDistPoint& other) {
    if (this != &other) {
        C_KOA_CRLIssueDistPoint copy(other);
        std::swap(m_name, copy.m_name);
        m_userCerts = other.m_userCerts;
        m_caCerts = other.m_caCerts;
        m_reasonBits = other.m_reasonBits;
        m_reasonCount = other.m_reasonCount;
        m_indirectCRL = other.m_indirectCRL;
    }
    return *this;
}

C_KOA_CRLIssueDistPoint::~C_KOA_CRLIssueDistPoint() { distpointname_free(m_name); }

long C_KOA_CRLIssueDistPoint::SetDistPointName(distpointname_struct* name) {
    return distpointname_assign(&m_name, name);
}
distpointname_struct* C_KOA_CRLIssueDistPoint::GetDistPointName() { return m_name; }

long C_KOA_CRLIssueDistPoint::SetUserCertFlag(long flag) {
    m_userCerts = flag;
    return KOA_OK;
}
long C_KOA_CRLIssueDistPoint::GetUserCertFlag() { return m_userCerts; }

long C_KOA_CRLIssueDistPoint::SetCACertFlag(long flag) {
    m_caCerts = flag;
    return KOA_OK;
}
long C_KOA_CRLIssueDistPoint::GetCACertFlag() { return m_caCerts; }

long C_KOA_CRLIssueDistPoint::SetIndirectCRLFlag(long flag) {
    m_indirectCRL = flag;
    return KOA_OK;
}
long C_KOA_CRLIssueDistPoint::GetIndirectCRLFlag() { return m_indirectCRL; }

long C_KOA_CRLIssueDistPoint::SetReason(long r) {
    named_bit_set(&m_reasonBits, &m_reasonCount, r, kReasons);
    return KOA_OK;
}

long C_KOA_CRLIssueDistPoint::GetReason(long r) { return named_bit_get(m_reasonBits, m_reasonCount, r, kReasons); }

long C_KOA_CRLIssueDistPoint::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        put_distpointname(w, m_name);
        put_flag(w, m_userCerts, 1);
        put_flag(w, m_caCerts, 2);
        put_named_bits(w, m_reasonBits, m_reasonCount, context_tag(DER_BIT_STRING, 3));
        put_flag(w, m_indirectCRL, 4);
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_CRLIssueDistPoint::Decode(long len, unsigned char* in) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    DerCursor fields;
    if (open_value_sequence(in, len, &fields) < 0) return KOA_E_INPUT;
    m_userCerts = m_caCerts = m_indirectCRL = 0;
    m_reasonBits = m_reasonCount = 0;
    int next = 0;  // the lowest context number that may still come
    while (!fields.at_end()) {
        DerElement e;
        if (!fields.read_any(&e) || !e.is_context() || e.tag < next || e.tag > 4) return KOA_E_INPUT;
        next = e.tag + 1;
        long rc;
        switch (e.tag) {
            case 0:
                rc = read_distpointname(e, &m_name);
                break;
            case 1:
                rc = read_flag(e, 1, &m_userCerts);
                break;
            case 2:
                rc = read_flag(e, 2, &m_caCerts);
                break;
            case 3:
                rc = e.is(context_tag(DER_BIT_STRING, 3)) ? get_named_bits(e, &m_reasonBits, &m_reasonCount)
                                                          : KOA_E_INPUT;
                // No reason at all could not be written back: Encode
                // leaves [3] out when no reason is set.
                if (rc == KOA_OK && m_reasonBits == 0) rc = KOA_E_INPUT;
                break;
            default:
                rc = read_flag(e, 4, &m_indirectCRL);
                break;
        }
        if (rc < 0) return rc;
    }
    return KOA_OK;
}
