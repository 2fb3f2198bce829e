// One entry of a revocation list.
#include <utility>

#include "crl/crl_internal.h"
#include "foundation/extension_record.h"
#include "foundation/codec.h"
#include "foundation/records.h"

using namespace koa;

C_KOA_REVOKEDCERT::C_KOA_REVOKEDCERT() : C_KOA_REVOKEDCERT(0) {}

// The revocation date is held in the object itself: a list of a million
// entries saves a million allocations.
C_KOA_REVOKEDCERT::C_KOA_REVOKEDCERT(long version)
    : m_version(version), m_serial(nullptr), m_revoked(nullptr), m_revokedDate(), m_extCount(0), m_exts() {}

C_KOA_REVOKEDCERT::C_KOA_REVOKEDCERT(const C_KOA_REVOKEDCERT& other)
    : m_version(other.m_version),
      m_serial(buffer_dup(other.m_serial)),
      m_revoked(other.m_revoked ? &m_revokedDate : nullptr),
      m_revokedDate(other.m_revokedDate),
      m_extCount(other.m_extCount) {
    dup_slots(m_exts, other.m_exts, certextension_dup);
}

C_KOA_REVOKEDCERT& C_KOA_REVOKEDCERT::operator=(const C_KOA_REVOKEDCERT& other) {
    if (this != &other) {
        C_KOA_REVOKEDCERT copy(other);
        CrlAccess::swap(*this, copy);
    }
    return *this;
}

C_KOA_REVOKEDCERT::~C_KOA_REVOKEDCERT() {
    buffer_free(m_serial);
    free_slots(m_exts, certextension_free);
}

long C_KOA_REVOKEDCERT::SetSerialNumber(buffer_struct* serial) {
    m_serial = buffer_copy(m_serial, serial);
    return KOA_OK;
}

buffer_struct* C_KOA_REVOKEDCERT::GetSerialNumber() { return m_serial; }

long C_KOA_REVOKEDCERT::SetRevokedTime(datetime_struct* when) {
    if (when != nullptr) {
        m_revokedDate = *when;
        m_revoked = &m_revokedDate;
    }
    return KOA_OK;
}

datetime_struct* C_KOA_REVOKEDCERT::GetRevokedTime() { return m_revoked; }

long C_KOA_REVOKEDCERT::AddExsion(certextension_struct* ext) {
    return add_extension_slot(m_exts, kMaxExtensions, &m_extCount, m_version, ext);
}

long C_KOA_REVOKEDCERT::GetExsCount() { return m_extCount; }

certextension_struct* C_KOA_REVOKEDCERT::GetExsion(long i) { return extension_slot(m_exts, kMaxExtensions, i); }

namespace koa {

long CrlAccess::write_entry(DerWriter& w, const C_KOA_REVOKEDCERT& entry) {
    if (buffer_empty(entry.m_serial) || entry.m_revoked == nullptr) return KOA_E_ARGUMENT;
    const size_t seq = w.begin(DER_SEQUENCE);
    string_set(w, DER_INTEGER, entry.m_serial);
    long rc = time_encode(w, kUtcTime, entry.m_revoked);
    if (rc < 0) return rc;
    if (entry.m_version == 1 && entry.m_extCount >= 1) {
        rc = write_extensions(w, 0, entry.m_exts, entry.m_extCount, nullptr, 0, true);
        if (rc < 0) return rc;
    }
    w.end(seq);
    return KOA_OK;
}

long CrlAccess::read_entry(const RevokedEntryFields& f, C_KOA_REVOKEDCERT& e) {
    const unsigned char* magnitude = nullptr;
    size_t n = 0;
    if (integer_magnitude(f.serial, &magnitude, &n) < 0) return KOA_E_INPUT;
    e.m_serial = buffer_from(magnitude, n);
    if (e.m_serial == nullptr) return KOA_E_MEMORY;
    if (time_decode(f.date, &e.m_revokedDate) < 0) return KOA_E_INPUT;
    e.m_revoked = &e.m_revokedDate;
    if (f.has_extensions) {
        e.m_version = 1;
        return read_extension_slots(f.extensions, e.m_exts, C_KOA_REVOKEDCERT::kMaxExtensions, &e.m_extCount);
    }
    return KOA_OK;
}

void CrlAccess::swap(C_KOA_REVOKEDCERT& a, C_KOA_REVOKEDCERT& b) {
    std::swap(a.m_version, b.m_version);
    std::swap(a.m_serial, b.m_serial);
    std::swap(a.m_revokedDate, b.m_revokedDate);
    const bool a_dated = a.m_revoked != nullptr;
    a.m_revoked = b.m_revoked != nullptr ? &a.m_revokedDate : nullptr;
    b.m_revoked = a_dated ? &b.m_revokedDate : nullptr;
    std::swap(a.m_extCount, b.m_extCount);
    std::swap(a.m_exts, b.m_exts);
}

}  // namespace koa
