// One entry of a revocation list.
#include <memory>
#include <new>
#include <utility>

#include "crl/crl_internal.h"
#include "foundation/codec.h"
#include "foundation/records.h"

using namespace koa;

C_KOA_REVOKEDCERT::C_KOA_REVOKEDCERT() : C_KOA_REVOKEDCERT(0) {}

C_KOA_REVOKEDCERT::C_KOA_REVOKEDCERT(long version)
    : m_version(version), m_serial(nullptr), m_revoked(nullptr), m_extCount(0), m_exts() {}

C_KOA_REVOKEDCERT::C_KOA_REVOKEDCERT(const C_KOA_REVOKEDCERT& other)
    : m_version(other.m_version),
      m_serial(buffer_dup(other.m_serial)),
      m_revoked(datetime_dup(other.m_revoked)),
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
    datetime_free(m_revoked);
    free_slots(m_exts, certextension_free);
}

long C_KOA_REVOKEDCERT::SetSerialNumber(buffer_struct* serial) {
    m_serial = buffer_copy(m_serial, serial);
    return KOA_OK;
}

buffer_struct* C_KOA_REVOKEDCERT::GetSerialNumber() { return m_serial; }

long C_KOA_REVOKEDCERT::SetRevokedTime(datetime_struct* when) { return set_datetime(&m_revoked, when); }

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
        rc = write_extension_slots(w, entry.m_exts, entry.m_extCount, Unwritable::fail, 0);
        if (rc < 0) return rc;
    }
    w.end(seq);
    return KOA_OK;
}

long CrlAccess::read_entry(const RevokedEntryFields& f, long version, C_KOA_REVOKEDCERT** entry) {
    std::unique_ptr<C_KOA_REVOKEDCERT> e(new (std::nothrow) C_KOA_REVOKEDCERT(version));
    if (!e) return KOA_E_MEMORY;
    const unsigned char* magnitude = nullptr;
    size_t n = 0;
    if (integer_magnitude(f.serial, &magnitude, &n) < 0) return KOA_E_INPUT;
    e->m_serial = buffer_from(magnitude, n);
    e->m_revoked = datetime_new();
    if (e->m_serial == nullptr || e->m_revoked == nullptr) return KOA_E_MEMORY;
    if (time_decode(f.date, e->m_revoked) < 0) return KOA_E_INPUT;
    if (f.has_extensions) {
        e->m_version = 1;
        const long rc = read_extension_slots(f.extensions, e->m_exts, C_KOA_REVOKEDCERT::kMaxExtensions, &e->m_extCount);
        if (rc < 0) return rc;
    }
    *entry = e.release();
    return KOA_OK;
}

void CrlAccess::swap(C_KOA_REVOKEDCERT& a, C_KOA_REVOKEDCERT& b) {
    std::swap(a.m_version, b.m_version);
    std::swap(a.m_serial, b.m_serial);
    std::swap(a.m_revoked, b.m_revoked);
    std::swap(a.m_extCount, b.m_extCount);
    std::swap(a.m_exts, b.m_exts);
}

}  // namespace koa
