// CRL distribution points: one DistributionPoint, and the list of them.
#include <utility>

#include "extension/bit_flags.h"
#include "extension/buffer_list.h"
#include "extension/buffer_rows.h"
#include "extension/dist_point_name.h"
#include "extension/held_fields.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/extension.h"

using namespace koa;

namespace {

// The highest number SetReason and GetReason work with. A decoded value may hold up to 31 flags;
// those above 7 read as 0 through GetReason but are written again by Encode.
constexpr long kReasons = 7;

// The fields of one DistributionPoint, checked and pointing into the input.
struct PointFields {
    // The has_ flags tell an absent field from one that was read: Decode leaves the member behind
    // an absent field as it was.
    bool has_name = false;
    DerElement name;  // the fullName [0] or nameRelativeToCRLIssuer [1] inside [0]
    bool has_reasons = false;
    long reason_bits = 0;
    long reason_count = 0;
    bool has_issuer = false;
    DerElement issuer;  // [2], a GeneralNames
    NameTally names;    // in both
};

// The content of DistributionPoint ::= SEQUENCE { distributionPoint [0]
// OPTIONAL, reasons [1] IMPLICIT ReasonFlags OPTIONAL, cRLIssuer [2]
// IMPLICIT GeneralNames OPTIONAL }: each at most once, in this order,
// nothing else.
long read_point_fields(DerCursor fields, PointFields* f) {
    // After [1] has been read next is 2, so a second [1] or a late [0] is refused.
    int next = 0;  // the lowest context number that may still come
    while (!fields.at_end()) {
        DerElement e;
        if (!fields.read_any(&e) || !e.is_context() || e.tag < next || e.tag > 2) return KOA_E_INPUT;
        next = e.tag + 1;
        // Starting from the fault code refuses a [1] with the wrong identifier and a primitive [2]
        // without a branch for either.
        long rc = KOA_E_INPUT;
        if (e.tag == 0) {
            rc = distpointname_check(e, &f->name, &f->names);
            f->has_name = true;
        } else if (e.tag == 1) {
            if (e.is(context_tag(DER_BIT_STRING, 1))) rc = get_named_bits(e, &f->reason_bits, &f->reason_count);
            f->has_reasons = true;
        } else if (e.constructed) {
            if (general_names_count(e.inside(), &f->names) >= 0) rc = KOA_OK;
            f->issuer = e;
            f->has_issuer = true;
        }
        if (rc < 0) return rc;
    }
    return KOA_OK;
}

}  // namespace

// ---- C_KOA_DistPoint -----------------------------------------------------

C_KOA_DistPoint::C_KOA_DistPoint()
    : m_name(nullptr), m_reasonBits(0), m_reasonCount(0), m_issuer(nullptr), m_arena(nullptr) {}

// The copies are made outside any arena, which is why m_arena starts as NULL here even when the
// other object has one.
C_KOA_DistPoint::C_KOA_DistPoint(const C_KOA_DistPoint& other)
    : m_name(distpointname_dup(other.m_name)),
      m_reasonBits(other.m_reasonBits),
      m_reasonCount(other.m_reasonCount),
      m_issuer(buffer_dup(other.m_issuer)),
      m_arena(nullptr) {}

C_KOA_DistPoint& C_KOA_DistPoint::operator=(const C_KOA_DistPoint& other) {
    if (this != &other) {
        // All allocation happens in the copy; the swaps then hand the old fields to its
        // destructor. The arena must be swapped along with the fields, because releasing them
        // needs the arena they came from.
        C_KOA_DistPoint copy(other);
        std::swap(m_name, copy.m_name);
        std::swap(m_reasonBits, copy.m_reasonBits);
        std::swap(m_reasonCount, copy.m_reasonCount);
        std::swap(m_issuer, copy.m_issuer);
        std::swap(m_arena, copy.m_arena);
    }
    return *this;
}

C_KOA_DistPoint::~C_KOA_DistPoint() {
    // The arena goes last, since both releases are given it and the records may lie inside it.
    distpointname_release(m_arena, m_name);
    buffer_release(m_arena, m_issuer);
    Arena::destroy(m_arena);
}

long C_KOA_DistPoint::SetDistPointName(distpointname_struct* name) {
    distpointname_struct* copy = nullptr;
    // Copying into a local first keeps the held name when the copy fails.
    const long rc = distpointname_assign(&copy, name);
    if (rc < 0) return rc;
    distpointname_release(m_arena, m_name);
    m_name = copy;
    return KOA_OK;
}
distpointname_struct* C_KOA_DistPoint::GetDistPointName() { return m_name; }

long C_KOA_DistPoint::SetIssuer(buffer_struct* generalNames) { return buffer_set(m_arena, &m_issuer, generalNames); }
buffer_struct* C_KOA_DistPoint::GetIssuer() { return m_issuer; }

long C_KOA_DistPoint::SetReason(long r) {
    // A number outside 1..kReasons changes nothing and still gives KOA_OK. Flags can be added this
    // way but not taken back.
    named_bit_set(&m_reasonBits, &m_reasonCount, r, kReasons);
    return KOA_OK;
}

long C_KOA_DistPoint::GetReason(long r) { return named_bit_get(m_reasonBits, m_reasonCount, r, kReasons); }

long C_KOA_DistPoint::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        put_distpointname(w, m_name);
        put_named_bits(w, m_reasonBits, m_reasonCount, context_tag(DER_BIT_STRING, 1));
        // The issuer is held as a whole GeneralNames element. As [2] is IMPLICIT, its identifier
        // is replaced and no second header is wrapped around it.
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
    PointFields f;
    long rc = read_point_fields(fields, &f);
    if (rc < 0) return rc;
    // The fields read, and those kept from the old arena, go into a fresh
    // one that replaces it only when everything is there.
    ArenaOwner fresh(Arena::create(2 * static_cast<size_t>(len) + 96));
    if (!fresh) return KOA_E_MEMORY;
    // name ends up made from the input, copied out of the old arena, or still m_name itself when
    // that lies outside the arena. The comparisons with m_name below tell the last case from the
    // others, so a name that is kept is not released.
    distpointname_struct* name = m_name;
    if (f.has_name)
        rc = distpointname_from(f.name, fresh.get(), &name);
    else if (arena_owns(m_arena, m_name) && (name = distpointname_copy(m_name, *fresh)) == nullptr)
        rc = KOA_E_MEMORY;
    buffer_struct* issuer = nullptr;
    // The whole element is staged, header included, so that its first byte can be rewritten
    // further down.
    if (rc == KOA_OK && !field_stage(m_arena, *fresh, m_issuer, f.has_issuer, f.issuer.start, f.issuer.size(), &issuer))
        rc = KOA_E_MEMORY;
    if (rc < 0) {
        if (name != m_name) distpointname_release(fresh.get(), name);
        return rc;
    }
    // The steps that can fail are over, so the members now change together; an error returned
    // above leaves the object untouched.
    if (name != m_name) distpointname_release(m_arena, m_name);
    m_name = name;
    if (f.has_issuer) issuer->data[0] = DER_SEQUENCE;  // held as the GeneralNames SEQUENCE
    field_commit(m_arena, &m_issuer, issuer);
    if (f.has_reasons) {
        m_reasonBits = f.reason_bits;
        m_reasonCount = f.reason_count;
    }
    // This has to follow the releases above, which still need the old arena to know where the old
    // records live.
    arena_commit(&m_arena, std::move(fresh));
    return KOA_OK;
}

// ---- C_KOA_CRLDistPoints -------------------------------------------------

namespace {

// Added to what check_point finds for a point holding a name that
// C_KOA_GeneralName refuses: far above the names any list can hold.
constexpr long kNameRefused = 1L << 40;

// Each element of the list must read as a DistributionPoint: the names in
// its fullName and cRLIssuer, or the code of the fault.
long check_point(const DerElement& e) {
    DerElement full_name, issuer;
    NameTally tally;
    const long rc = dist_point_read(e.inside(), &full_name, &issuer, &tally);
    // A point with 3 names, one of them refused, gives 3 plus kNameRefused. The sum over a full
    // list of 256 points still fits in a 64-bit long, so the mark survives the adding up in
    // element_list_read.
    return rc < 0 ? rc : tally.names + (tally.refused > 0 ? kNameRefused : 0);
}

}  // namespace

// On a fault both elements come back empty and the tally is untouched. The counts are added to the
// tally, so the caller must start it at zero to get those of one point. A name relative to the
// issuer leaves full_name empty.
long koa::dist_point_read(DerCursor fields, DerElement* full_name, DerElement* issuer, NameTally* tally) {
    PointFields f;
    long rc = read_point_fields(fields, &f);
    // Only a name relative to the CRL issuer needs its record made to tell.
    if (rc == KOA_OK && f.has_name && f.name.tag == 1) {
        distpointname_struct* name = nullptr;
        rc = distpointname_from(f.name, nullptr, &name);
        // The record was made to learn whether the name is valid; only the code is kept.
        distpointname_free(name);
    }
    *full_name = rc == KOA_OK && f.has_name && f.name.tag == 0 ? f.name : DerElement();
    *issuer = rc == KOA_OK && f.has_issuer ? f.issuer : DerElement();
    if (rc == KOA_OK && tally != nullptr) {
        tally->names += f.names.names;
        tally->refused += f.names.refused;
    }
    return rc;
}

C_KOA_CRLDistPoints::C_KOA_CRLDistPoints() : m_points(nullptr), m_names(0) {}

C_KOA_CRLDistPoints::C_KOA_CRLDistPoints(const C_KOA_CRLDistPoints& other)
    : m_points(rows_copy(other.m_points)), m_names(other.m_names) {}

C_KOA_CRLDistPoints& C_KOA_CRLDistPoints::operator=(const C_KOA_CRLDistPoints& other) {
    if (this != &other) {
        rows_assign(&m_points, other.m_points);
        // The count describes the points just copied, so the two must travel together.
        m_names = other.m_names;
    }
    return *this;
}

C_KOA_CRLDistPoints::~C_KOA_CRLDistPoints() { ElementList::release(m_points); }

long C_KOA_CRLDistPoints::AddDistPoint(buffer_struct* distributionPoint) {
    const bool empty = buffer_empty(distributionPoint);
    // An empty buffer is stored as a NULL row: GetDistPointCount counts it, GetDistPoint returns
    // NULL for it and Encode writes nothing for it.
    const long rc = ElementList::add(&m_points, empty ? nullptr : distributionPoint->data,
                                     empty ? 0 : static_cast<size_t>(distributionPoint->length));
    // The added bytes are not parsed, so the number of names is no longer known. The -1 stays
    // until a Decode or an assignment replaces it.
    if (rc == KOA_OK) m_names = -1;
    return rc;
}

long C_KOA_CRLDistPoints::GetDistPointCount() { return rows_count(m_points); }

buffer_struct* C_KOA_CRLDistPoints::GetDistPoint(long i) { return rows_at(m_points, i, 0); }

long C_KOA_CRLDistPoints::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        ElementList::put(m_points, w);
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_CRLDistPoints::Decode(long len, unsigned char* in) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    long names = 0;
    const long rc = element_list_read(in, len, &m_points, check_point, &names);
    // On failure element_list_read keeps the old points, so the old count is kept with them. A sum
    // that reached kNameRefused had a refused name in at least one point and is stored as -1.
    if (rc == KOA_OK) m_names = names < kNameRefused ? names : -1;
    return rc;
}

// Gives 0 for a new object, the total found by the last successful Decode, or -1 after
// AddDistPoint or when a decoded name was refused.
long koa::dist_point_names_read(const C_KOA_CRLDistPoints& points) { return points.m_names; }
