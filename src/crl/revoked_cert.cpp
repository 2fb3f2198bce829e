// One entry of a revocation list.
#include <utility>

#include "crl/crl_internal.h"
#include "foundation/extension_list.h"
#include "foundation/signed_envelope.h"
#include "foundation/codec.h"
#include "foundation/records.h"

using namespace koa;

C_KOA_REVOKEDCERT::C_KOA_REVOKEDCERT() : C_KOA_REVOKEDCERT(0) {}

// The revocation date is held in the object itself: a list of a million
// entries saves a million allocations.
C_KOA_REVOKEDCERT::C_KOA_REVOKEDCERT(long version)
    : m_version(version), m_serial(nullptr), m_serialNegative(0), m_revoked(nullptr), m_revokedDate(), m_exts() {}

C_KOA_REVOKEDCERT::C_KOA_REVOKEDCERT(const C_KOA_REVOKEDCERT& other)
    : m_version(other.m_version),
      m_serial(buffer_dup(other.m_serial)),
      m_serialNegative(other.m_serialNegative),
      m_revoked(other.m_revoked ? &m_revokedDate : nullptr),
      m_revokedDate(other.m_revokedDate),
      m_exts() {
    ext_lists_copy(m_exts, other.m_exts);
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
    ext_lists_clear(m_exts);
}

long C_KOA_REVOKEDCERT::SetSerialNumber(buffer_struct* serial) {
    if (buffer_empty(serial)) return KOA_OK;
    m_serial = buffer_copy(m_serial, serial);
    m_serialNegative = 0;
    return KOA_OK;
}

buffer_struct* C_KOA_REVOKEDCERT::GetSerialNumber() { return m_serial; }

long C_KOA_REVOKEDCERT::GetSerialNegative() { return m_serialNegative; }

long C_KOA_REVOKEDCERT::SetRevokedTime(datetime_struct* when) {
    if (when != nullptr) {
        m_revokedDate = *when;
        m_revoked = &m_revokedDate;
    }
    return KOA_OK;
}

datetime_struct* C_KOA_REVOKEDCERT::GetRevokedTime() { return m_revoked; }

long C_KOA_REVOKEDCERT::AddExsion(certextension_struct* ext) { return add_crl_extension(m_exts, m_version, ext); }

long C_KOA_REVOKEDCERT::GetExsCount() { return m_exts.known_count; }

certextension_struct* C_KOA_REVOKEDCERT::GetExsion(long i) { return ext_lists_known(m_exts, i); }

long C_KOA_REVOKEDCERT::AddSelfExt(selfdefext_struct* ext) { return add_crl_extension(m_exts, m_version, ext); }

long C_KOA_REVOKEDCERT::GetSelfExtCont() { return m_exts.self_count; }

selfdefext_struct* C_KOA_REVOKEDCERT::GetSelfExt(long i) { return ext_lists_self(m_exts, i); }

namespace koa {

long CrlAccess::write_entry(DerWriter& w, const C_KOA_REVOKEDCERT& entry) {
    if (buffer_empty(entry.m_serial) || entry.m_revoked == nullptr) return KOA_E_ARGUMENT;
    const size_t seq = w.begin(DER_SEQUENCE);
    serial_write(w, entry.m_serial, entry.m_serialNegative);
    long rc = time_encode(w, kUtcTime, entry.m_revoked);
    if (rc < 0) return rc;
    if (entry.m_version == 1) {
        rc = write_extension_list(w, 0, entry.m_exts, true);
        if (rc < 0) return rc;
    }
    w.end(seq);
    return KOA_OK;
}

long CrlAccess::read_entry(const RevokedEntryFields& f, C_KOA_REVOKEDCERT& e) {
    long rc = serial_read(f.serial, &e.m_serial, &e.m_serialNegative);
    if (rc < 0) return rc;
    if (time_decode(f.date, &e.m_revokedDate) < 0) return KOA_E_INPUT;
    e.m_revoked = &e.m_revokedDate;
    if (!f.has_extensions) return KOA_OK;
    e.m_version = 1;
    return read_extension_list(f.extensions, e.m_exts);
}

void CrlAccess::swap(C_KOA_REVOKEDCERT& a, C_KOA_REVOKEDCERT& b) {
    std::swap(a.m_version, b.m_version);
    std::swap(a.m_serial, b.m_serial);
    std::swap(a.m_serialNegative, b.m_serialNegative);
    std::swap(a.m_revokedDate, b.m_revokedDate);
    const bool a_dated = a.m_revoked != nullptr;
    a.m_revoked = b.m_revoked != nullptr ? &a.m_revokedDate : nullptr;
    b.m_revoked = a_dated ? &b.m_revokedDate : nullptr;
    std::swap(a.m_exts, b.m_exts);
}

}  // namespace koa
