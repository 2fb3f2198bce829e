// Certification path: SEQUENCE { user certificate, SEQUENCE OF CA entry
// OPTIONAL }.
#include "container/buffer_store.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/container.h"

using namespace koa;

namespace {

// The most CA entries of a path (far beyond real chains).
constexpr long kCapacity = 100;

}  // namespace

C_KOA_CertificatePath::C_KOA_CertificatePath() : m_caCerts{nullptr, 0, 0}, m_userCert(nullptr) {}

// Builds both copies first and then swaps them in, so a failed allocation leaves the object as it
// was. The old CA list moves into ca and is freed with it on return.
C_KOA_CertificatePath& C_KOA_CertificatePath::operator=(const C_KOA_CertificatePath& other) {
    if (this != &other) {
        Owned<buffer_struct> user(buffer_dup(other.m_userCert));
        ScopedStore ca;
        // buffer_dup giving null counts as a failure only when other holds a user certificate; a
        // path without one is copied as such.
        if ((other.m_userCert != nullptr && !user) || !store_copy(ca.list, other.m_caCerts)) return *this;
        buffer_free(m_userCert);
        m_userCert = user.release();
        store_swap(m_caCerts, ca.list);
    }
    return *this;
}

C_KOA_CertificatePath::~C_KOA_CertificatePath() {
    store_clear(m_caCerts);
    buffer_free(m_userCert);
}

// An empty buffer replaces nothing: the result is then KOA_OK if a certificate is already held and
// KOA_E_INPUT if none is. The copy is made before the old buffer is freed, so passing the pointer
// from GetUserCert works.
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
    if (store_count(m_caCerts) >= kCapacity) return KOA_E_FULL;
    if (buffer_empty(cert)) return KOA_E_INPUT;
    return store_add(m_caCerts, cert->data, static_cast<size_t>(cert->length), kCapacity);
}

buffer_struct* C_KOA_CertificatePath::GetUserCert() { return m_userCert; }
long C_KOA_CertificatePath::GetCACertCount() { return store_count(m_caCerts); }
buffer_struct* C_KOA_CertificatePath::GetCACert(long index) { return store_at(m_caCerts, index); }

// Returns 0 without a user certificate. Certificates go in raw because each already is a complete
// DER element; store indexes run from 1.
long C_KOA_CertificatePath::Encode(unsigned char* out) {
    if (buffer_empty(m_userCert)) return 0;
    return encode_with(out, [&](DerWriter& w) {
        const size_t path = w.begin(DER_SEQUENCE);
        w.put_raw(m_userCert->data, static_cast<size_t>(m_userCert->length));
        // With no CA entries the inner SEQUENCE is left out altogether, the form for which Decode
        // finds has_ca false.
        if (store_count(m_caCerts) > 0) {
            const size_t ca = w.begin(DER_SEQUENCE);
            for (long i = 1; i <= store_count(m_caCerts); ++i) {
                const buffer_struct* b = store_at(m_caCerts, i);
                w.put_raw(b->data, static_cast<size_t>(b->length));
            }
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

    // Everything is read before anything is replaced.
    ScopedStore fresh;
    // Without a CA field ca_list is still a default element, so the loop has nothing to read.
    DerCursor entries = ca_list.inside();
    while (!entries.at_end()) {
        DerElement entry;
        // The peek separates two failures before the cursor moves: a malformed element gives
        // KOA_E_INPUT, a readable one with another tag KOA_E_ARGUMENT.
        if (!entries.peek(&entry)) return KOA_E_INPUT;
        if (!entry.is(DER_SEQUENCE)) return KOA_E_ARGUMENT;
        if (!entries.read_any(&entry)) return KOA_E_INPUT;
        const long rc = store_add(fresh.list, entry.start, entry.size(), kCapacity);
        if (rc < 0) return rc;
    }
    // The last step that can fail; from here on the members are only freed, assigned or swapped.
    buffer_struct* user_copy = buffer_from(user.start, user.size());
    if (user_copy == nullptr) return KOA_E_MEMORY;
    buffer_free(m_userCert);
    m_userCert = user_copy;
    if (has_ca) store_swap(m_caCerts, fresh.list);
    return KOA_OK;
}
