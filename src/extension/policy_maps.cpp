// Policy mappings.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/extension.h"

using namespace koa;

namespace {

constexpr long kMaxMappings = 12;

policymap_struct* mapping_new() {
    auto* m = static_cast<policymap_struct*>(std::malloc(sizeof(policymap_struct)));
    if (m != nullptr) {
        for (long& arc : m->issuerDomainPolicy) arc = -1;
        for (long& arc : m->subjectDomainPolicy) arc = -1;
    }
    return m;
}

policymap_struct* mapping_free(policymap_struct* m) {
    std::free(m);
    return nullptr;
}

policymap_struct* mapping_dup(const policymap_struct* m) {
    auto* copy = static_cast<policymap_struct*>(std::malloc(sizeof(policymap_struct)));
    if (copy != nullptr) *copy = *m;
    return copy;
}

long set_arcs(long* target, long (*arcs)[12], long n) {
    if (n < 0 || n > kMaxArcs || (arcs == nullptr && n > 0)) return KOA_E_ARGUMENT;
    for (long i = 0; i < kMaxArcs; ++i) target[i] = i < n ? (*arcs)[i] : -1;
    return KOA_OK;
}

void get_arcs(const long* source, long (*arcs)[12], long* n) {
    if (arcs == nullptr) return;
    std::memcpy(*arcs, source, sizeof(long) * kMaxArcs);
    if (n != nullptr) *n = oid_count(source);
}

// SEQUENCE { issuerDomainPolicy, subjectDomainPolicy }; a mapping that lacks
// either identifier writes nothing.
long put_mapping(DerWriter& w, const policymap_struct* m) {
    const long issuer = oid_count(m->issuerDomainPolicy);
    const long subject = oid_count(m->subjectDomainPolicy);
    if (issuer == 0 || subject == 0) return KOA_OK;
    const size_t seq = w.begin(DER_SEQUENCE);
    long rc = put_oid(w, m->issuerDomainPolicy, issuer);
    if (rc == KOA_OK) rc = put_oid(w, m->subjectDomainPolicy, subject);
    w.end(seq);
    return rc;
}

}  // namespace

C_KOA_PolicyMaps::C_KOA_PolicyMaps() : m_count(0), m_maps() {}

C_KOA_PolicyMaps::C_KOA_PolicyMaps(const C_KOA_PolicyMaps& other) : m_count(other.m_count), m_maps() {
    dup_slots(m_maps, other.m_maps, mapping_dup);
}

C_KOA_PolicyMaps& C_KOA_PolicyMaps::operator=(const C_KOA_PolicyMaps& other) {
    if (this != &other) {
        C_KOA_PolicyMaps copy(other);
        std::swap(m_count, copy.m_count);
        std::swap(m_maps, copy.m_maps);
    }
    return *this;
}

C_KOA_PolicyMaps::~C_KOA_PolicyMaps() { free_slots(m_maps, mapping_free); }

long C_KOA_PolicyMaps::AddMapping() {
    if (m_count >= kMaxMappings) return KOA_E_FULL;
    policymap_struct* m = mapping_new();
    if (m == nullptr) return KOA_E_MEMORY;
    mapping_free(m_maps[m_count]);
    m_maps[m_count++] = m;
    return KOA_OK;
}

long C_KOA_PolicyMaps::GetMappingCount() { return m_count; }

long C_KOA_PolicyMaps::SetIssDomainID(long i, long (*arcs)[12], long n) {
    if (i < 1 || i > m_count) return KOA_E_FULL;
    return set_arcs(m_maps[i - 1]->issuerDomainPolicy, arcs, n);
}

long C_KOA_PolicyMaps::SetSubDomainID(long i, long (*arcs)[12], long n) {
    if (i < 1 || i > m_count) return KOA_E_FULL;
    return set_arcs(m_maps[i - 1]->subjectDomainPolicy, arcs, n);
}

long C_KOA_PolicyMaps::GetIssDomainID(long i, long (*arcs)[12], long* n) {
    if (i < 1 || i > m_count) return KOA_E_FULL;
    get_arcs(m_maps[i - 1]->issuerDomainPolicy, arcs, n);
    return KOA_OK;
}

long C_KOA_PolicyMaps::GetSubDomainID(long i, long (*arcs)[12], long* n) {
    if (i < 1 || i > m_count) return KOA_E_FULL;
    get_arcs(m_maps[i - 1]->subjectDomainPolicy, arcs, n);
    return KOA_OK;
}

long C_KOA_PolicyMaps::EncMapping(long i, unsigned char* out) {
    if (i < 1 || i > m_count) return KOA_E_FULL;
    return encode_with(out, [&](DerWriter& w) { return put_mapping(w, m_maps[i - 1]); });
}

long C_KOA_PolicyMaps::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) -> long {
        const size_t seq = w.begin(DER_SEQUENCE);
        for (long i = 0; i < m_count; ++i) {
            const long rc = put_mapping(w, m_maps[i]);
            if (rc < 0) return rc;
        }
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_PolicyMaps::DecMapping(policymap_struct* m, unsigned char* in, long len) {
    DerCursor ids;
    if (open_value_sequence(in, len, &ids) < 0) return KOA_E_INPUT;
    if (ids.at_end()) return KOA_OK;
    DerElement issuer;
    DerElement subject;
    if (!ids.read_element(DER_OID, &issuer) || get_oid(issuer, m->issuerDomainPolicy) < 0) return KOA_E_INPUT;
    if (!ids.read_element(DER_OID, &subject) || get_oid(subject, m->subjectDomainPolicy) < 0 || !ids.at_end())
        return KOA_E_INPUT;
    return KOA_OK;
}

long C_KOA_PolicyMaps::Decode(long len, unsigned char* in) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    DerCursor mappings;
    if (open_value_sequence(in, len, &mappings) < 0) return KOA_E_INPUT;
    if (mappings.at_end()) return KOA_OK;  // an empty value keeps the mappings held
    m_count = 0;
    while (!mappings.at_end()) {
        DerElement e;
        if (!mappings.read_element(DER_SEQUENCE, &e)) return KOA_E_INPUT;
        if (m_count == kMaxMappings) return KOA_E_FULL;
        policymap_struct* m = mapping_new();
        if (m == nullptr) return KOA_E_MEMORY;
        const long rc = DecMapping(m, const_cast<unsigned char*>(e.start), static_cast<long>(e.size()));
        if (rc < 0) {
            mapping_free(m);
            return rc;
        }
        mapping_free(m_maps[m_count]);
        m_maps[m_count++] = m;
    }
    return KOA_OK;
}
