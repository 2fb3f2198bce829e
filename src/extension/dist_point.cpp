// CRL distribution points: one DistributionPoint, and the list of them.
#include <utility>

#include "extension/bit_flags.h"
#include "extension/buffer_list.h"
#include "extension/dist_point_name.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/extension.h"

using namespace koa;

namespace {

constexpr long kReasons = 7;

}  // namespace

// ---- C_KOA_DistPoint -----------------------------------------------------

C_KOA_DistPoint::C_KOA_DistPoint() : m_name(nullptr), m_reasonBits(0), m_reasonCount(0), m_issuer(nullptr) {}

C_KOA_DistPoint::C_KOA_DistPoint(const C_KOA_DistPoint& other)
    : m_name(distpointname_dup(other.m_name)),
      m_reasonBits(other.m_reasonBits),
      m_reasonCount(other.m_reasonCount),
      m_issuer(buffer_dup(other.m_issuer)) {}

C_KOA_DistPoint& C_KOA_DistPoint::operator=(const C_KOA_DistPoint& other) {
    if (this != &other) {
        C_KOA_DistPoint copy(other);
        std::swap(m_name, copy.m_name);
        std::swap(m_reasonBits, copy.m_reasonBits);
        std::swap(m_reasonCount, copy.m_reasonCount);
        std::swap(m_issuer, copy.m_issuer);
    }
    return *this;
}

C_KOA_DistPoint::~C_KOA_DistPoint() {
    distpointname_free(m_name);
    buffer_free(m_issuer);
}

long C_KOA_DistPoint::SetDistPointName(distpointname_struct* name) { return distpointname_assign(&m_name, name); }
distpointname_struct* C_KOA_DistPoint::GetDistPointName() { return m_name; }

long C_KOA_DistPoint::SetIssuer(buffer_struct* generalNames) {
    m_issuer = buffer_copy(m_issuer, generalNames);
    return KOA_OK;
}
buffer_struct* C_KOA_DistPoint::GetIssuer() { return m_issuer; }

long C_KOA_DistPoint::SetReason(long r) {
    named_bit_set(&m_reasonBits, &m_reasonCount, r, kReasons);
    return KOA_OK;
}

long C_KOA_DistPoint::GetReason(long r) { return named_bit_get(m_reasonBits, m_reasonCount, r, kReasons); }

long C_KOA_DistPoint::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        put_distpointname(w, m_name);
        put_named_bits(w, m_reasonBits, m_reasonCount, context_tag(DER_BIT_STRING, 1));
        if (!buffer_empty(m_issuer))
            w.put_retagged(m_issuer->data, static_cast<size_t>(m_issuer->length), context_tag(m_issuer->data[0], 2));
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_DistPoint::Decode(long len, unsigned char* in) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    DerCursor fields;
    if (open_value_sequence(in, len, &fields) < 0) return KOA_E_INPUT;
    int next = 0;  // the lowest context number that may still come
    while (!fields.at_end()) {
        DerElement e;
        if (!fields.read_any(&e) || !e.is_context() || e.tag < next || e.tag > 2) return KOA_E_INPUT;
        next = e.tag + 1;
        long rc;
        if (e.tag == 0)
            rc = read_distpointname(e, &m_name);
        else if (e.tag == 1)
            rc = e.is(context_tag(DER_BIT_STRING, 1)) ? get_named_bits(e, &m_reasonBits, &m_reasonCount) : KOA_E_INPUT;
        else
            rc = e.constructed ? copy_retagged(e, DER_SEQUENCE, &m_issuer) : KOA_E_INPUT;
        if (rc == KOA_OK && e.tag == 2 && !general_names_der(m_issuer)) rc = KOA_E_INPUT;
        if (rc < 0) return rc;
    }
    return KOA_OK;
}

// ---- C_KOA_CRLDistPoints -------------------------------------------------

C_KOA_CRLDistPoints::C_KOA_CRLDistPoints() : m_points(new BufferList) {}

C_KOA_CRLDistPoints::C_KOA_CRLDistPoints(const C_KOA_CRLDistPoints& other)
    : m_points(new BufferList(*other.m_points)) {}

C_KOA_CRLDistPoints& C_KOA_CRLDistPoints::operator=(const C_KOA_CRLDistPoints& other) {
    if (this != &other) *m_points = *other.m_points;
    return *this;
}

C_KOA_CRLDistPoints::~C_KOA_CRLDistPoints() { delete m_points; }

long C_KOA_CRLDistPoints::AddDistPoint(buffer_struct* distributionPoint) { return m_points->add(distributionPoint); }

long C_KOA_CRLDistPoints::GetDistPointCount() { return m_points->count(); }

buffer_struct* C_KOA_CRLDistPoints::GetDistPoint(long i) { return m_points->at(i); }

long C_KOA_CRLDistPoints::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        m_points->put(w);
        w.end(seq);
        return KOA_OK;
    });
}

namespace {

// Each element of the list must read as a DistributionPoint.
long check_point(const DerElement& e) {
    C_KOA_DistPoint point;
    return point.Decode(static_cast<long>(e.size()), const_cast<unsigned char*>(e.start));
}

}  // namespace

long C_KOA_CRLDistPoints::Decode(long len, unsigned char* in) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    return buffer_list_read(in, len, m_points, check_point);
}
