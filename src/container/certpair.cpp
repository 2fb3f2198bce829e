// Cross-certificate pair: SEQUENCE { forward [0] OPTIONAL, reverse [1]
// OPTIONAL }, explicit tags around the certificate DER.
#include <utility>

#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/container.h"

using namespace koa;

namespace {

// Replaces *slot by a copy of cert, keeping it when cert is empty.
long copy_into(buffer_struct** slot, const buffer_struct* cert) {
    if (buffer_empty(cert)) return KOA_OK;
    // Copied before the old buffer is released: a failure keeps the old certificate, and cert may
    // be the very buffer in the slot, as GetForward hands it out.
    buffer_struct* copy = buffer_dup(cert);
    if (copy == nullptr) return KOA_E_MEMORY;
    buffer_free(*slot);
    *slot = copy;
    return KOA_OK;
}

// The stored bytes already carry their own tag and length, so they go in raw inside the explicit
// tag. An empty certificate writes nothing, which leaves the optional field out.
void put_tagged(DerWriter& w, int n, const buffer_struct* cert) {
    if (buffer_empty(cert)) return;
    const size_t tagged = w.begin(context_tag(DER_SEQUENCE, n));
    w.put_raw(cert->data, static_cast<size_t>(cert->length));
    w.end(tagged);
}

// Reads the next element when it is context tag n, in either form (the
// constructed bit is not looked at).
bool read_tagged(DerCursor& c, int n, DerElement* e, bool* present) {
    *present = false;
    DerElement next;
    // Another tag, or the end, counts as absent and leaves the cursor in place. Decode's at_end
    // test then catches what nobody consumed: with [1] before [0], the first call finds nothing,
    // the second takes [1], and the leftover [0] fails.
    if (c.at_end() || !c.peek(&next) || !next.is_context(n)) return true;
    if (!c.read_any(e)) return false;
    *present = true;
    return true;
}

}  // namespace

C_KOA_CertificatePair::C_KOA_CertificatePair() : m_forward(nullptr), m_reverse(nullptr) {}

// Copies deeply, because each object releases its own buffers in the destructor.
C_KOA_CertificatePair& C_KOA_CertificatePair::operator=(const C_KOA_CertificatePair& other) {
    if (this != &other) {
        buffer_struct* forward = buffer_dup(other.m_forward);
        buffer_struct* reverse = buffer_dup(other.m_reverse);
        buffer_free(m_forward);
        buffer_free(m_reverse);
        m_forward = forward;
        m_reverse = reverse;
    }
    return *this;
}

C_KOA_CertificatePair::~C_KOA_CertificatePair() {
    buffer_free(m_forward);
    buffer_free(m_reverse);
}

long C_KOA_CertificatePair::SetForward(buffer_struct* cert) { return copy_into(&m_forward, cert); }
long C_KOA_CertificatePair::SetReverse(buffer_struct* cert) { return copy_into(&m_reverse, cert); }
// The pointer still belongs to the object: the caller must not free it, and it goes stale once the
// field is replaced or the object is destroyed. NULL means no certificate is held.
buffer_struct* C_KOA_CertificatePair::GetForward() { return m_forward; }
buffer_struct* C_KOA_CertificatePair::GetReverse() { return m_reverse; }

long C_KOA_CertificatePair::Encode(unsigned char* out) {
    // A pair needs at least one certificate; an empty SEQUENCE is not written.
    if (buffer_empty(m_forward) && buffer_empty(m_reverse)) return KOA_E_INPUT;
    return encode_with(out, [&](DerWriter& w) {
        const size_t pair = w.begin(DER_SEQUENCE);
        put_tagged(w, 0, m_forward);
        put_tagged(w, 1, m_reverse);
        w.end(pair);
        return KOA_OK;
    });
}

// Strips the outer tag and returns its content as a new buffer owned by the caller: A0 05 30 03 02
// 01 01 gives 30 03 02 01 01. It takes over tagged, which must not be NULL, and frees it even on
// failure. The result is NULL unless tagged holds exactly one element; the content itself is not
// checked.
buffer_struct* C_KOA_CertificatePair::GetCert(buffer_struct* tagged) {
    buffer_struct* cert = nullptr;
    DerCursor c(tagged->data, static_cast<size_t>(tagged->length));
    DerElement e;
    if (c.read_any(&e) && c.at_end()) cert = buffer_from(e.content, e.length);
    buffer_free(tagged);
    return cert;
}

// A field missing from the input keeps its present certificate, and any failure leaves both fields
// as they were.
long C_KOA_CertificatePair::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    DerCursor input = DerCursor::of(data, length);
    DerCursor fields;
    if (!input.read_content(DER_SEQUENCE, &fields) || !input.at_end()) return KOA_E_ARGUMENT;
    DerElement forward, reverse;
    bool has_forward = false, has_reverse = false;
    if (!read_tagged(fields, 0, &forward, &has_forward) || !read_tagged(fields, 1, &reverse, &has_reverse) ||
        !fields.at_end())
        return KOA_E_ARGUMENT;

    // Both read before either is stored. An empty element clears its field.
    buffer_struct* certs[2] = {};
    const DerElement* found[2] = {has_forward ? &forward : nullptr, has_reverse ? &reverse : nullptr};
    for (int i = 0; i < 2; ++i) {
        // For a tag of length 0 the entry stays NULL while its has_ flag is true, so the swap
        // below empties the field.
        if (found[i] == nullptr || found[i]->length == 0) continue;
        buffer_struct* tagged = buffer_from(found[i]->start, found[i]->size());
        certs[i] = tagged != nullptr ? GetCert(tagged) : nullptr;
        if (certs[i] == nullptr) {
            // Only the first entry can hold a buffer here; when the loop fails at i = 0 it is
            // still NULL.
            buffer_free(certs[0]);
            return KOA_E_MEMORY;
        }
    }
    // The swaps cannot fail, and they move the old certificates into certs, where the two calls
    // below release them. For an absent field, the entry is still NULL.
    if (has_forward) std::swap(m_forward, certs[0]);
    if (has_reverse) std::swap(m_reverse, certs[1]);
    buffer_free(certs[0]);
    buffer_free(certs[1]);
    return KOA_OK;
}
