// Certification path: SEQUENCE { user certificate, SEQUENCE OF CA entry
// OPTIONAL }.
#include <utility>

#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/container.h"

using namespace koa;

namespace {

constexpr long kCapacity = 100;

}  // namespace

C_KOA_CertificatePath::C_KOA_CertificatePath() : m_caCerts(), m_userCert(nullptr), m_count(0) {}

C_KOA_CertificatePath& C_KOA_CertificatePath::operator=(const C_KOA_CertificatePath& other) {
    if (this != &other) {
        buffer_struct* user = buffer_dup(other.m_userCert);
        buffer_struct* ca[kCapacity];
        dup_slots(ca, other.m_caCerts, buffer_dup);
        free_slots(m_caCerts, buffer_free);
        buffer_free(m_userCert);
        std::swap(m_caCerts, ca);
        m_userCert = user;
        m_count = other.m_count;
    }
    return *this;
}

C_KOA_CertificatePath::~C_KOA_CertificatePath() {
    free_slots(m_caCerts, buffer_free);
    buffer_free(m_userCert);
}

long C_KOA_CertificatePath::SetUserCert(buffer_struct* cert) {
    if (cert == nullptr) return KOA_E_ARGUMENT;
    if (!buffer_empty(cert)) {
        buffer_struct* copy = buffer_dup(cert);
        if (copy == nullptr) return KOA_E_MEMORY;
        buffer_free(m_userCert);
        m_userCert = copy;
    }
    return m_userCert != nullptr ? KOA_OK : KOA_E_INPUT;
}

long C_KOA_CertificatePath::SetCACert(buffer_struct* cert) {
    if (cert == nullptr) return KOA_E_ARGUMENT;
    if (m_count >= kCapacity) return KOA_E_FULL;
    if (buffer_empty(cert)) return KOA_E_INPUT;
    buffer_struct* copy = buffer_dup(cert);
    if (copy == nullptr) return KOA_E_MEMORY;
    buffer_free(m_caCerts[m_count]);
    m_caCerts[m_count++] = copy;
    return KOA_OK;
}

buffer_struct* C_KOA_CertificatePath::GetUserCert() { return m_userCert; }
long C_KOA_CertificatePath::GetCACertCount() { return m_count; }

buffer_struct* C_KOA_CertificatePath::GetCACert(long index) {
    return index >= 1 && index <= m_count ? m_caCerts[index - 1] : nullptr;
}

long C_KOA_CertificatePath::Encode(unsigned char* out) {
    if (buffer_empty(m_userCert)) return 0;
    return encode_with(out, [&](DerWriter& w) {
        const size_t path = w.begin(DER_SEQUENCE);
        w.put_raw(m_userCert->data, static_cast<size_t>(m_userCert->length));
        if (m_count > 0) {
            const size_t ca = w.begin(DER_SEQUENCE);
            for (long i = 0; i < m_count; ++i)
                w.put_raw(m_caCerts[i]->data, static_cast<size_t>(m_caCerts[i]->length));
            w.end(ca);
        }
        w.end(path);
        return KOA_OK;
    });
}

long C_KOA_CertificatePath::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    DerCursor input = DerCursor::of(data, length);
    DerCursor fields;
    if (!input.read_content(DER_SEQUENCE, &fields) || !input.at_end()) return KOA_E_INPUT;
    DerElement user;
    if (!fields.read_element(DER_SEQUENCE, &user)) return KOA_E_ARGUMENT;

    // The CA entries end with the inner SEQUENCE; nothing may follow it.
    const bool has_ca = !fields.at_end();
    DerElement ca_list;
    if (has_ca && (!fields.read_element(DER_SEQUENCE, &ca_list) || !fields.at_end())) return KOA_E_INPUT;

    DerElement found[kCapacity];
    long count = 0;
    DerCursor entries = ca_list.inside();
    while (!entries.at_end()) {
        DerElement entry;
        if (!entries.peek(&entry)) return KOA_E_INPUT;
        if (!entry.is(DER_SEQUENCE)) return KOA_E_ARGUMENT;
        if (count == kCapacity) return KOA_E_FULL;
        if (!entries.read_any(&found[count++])) return KOA_E_INPUT;
    }

    // Everything read; now replace.
    buffer_struct* user_copy = buffer_from(user.start, user.size());
    buffer_struct* fresh[kCapacity] = {};
    bool ok = user_copy != nullptr;
    for (long i = 0; ok && i < count; ++i) ok = (fresh[i] = buffer_from(found[i].start, found[i].size())) != nullptr;
    if (!ok) {
        buffer_free(user_copy);
        free_slots(fresh, buffer_free);
        return KOA_E_MEMORY;
    }
    buffer_free(m_userCert);
    m_userCert = user_copy;
    if (has_ca) {
        free_slots(m_caCerts, buffer_free);
        std::swap(m_caCerts, fresh);
        m_count = count;
    }
    return KOA_OK;
}
