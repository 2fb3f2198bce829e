// Certificates-only PKCS#7 SignedData (.p7b content).
#include <utility>

#include "container/certificate_der.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/container.h"

using namespace koa;

namespace {

const unsigned char kSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const unsigned char kData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
constexpr long kCapacity = 16;

}  // namespace

C_KOA_FILE_P7B::C_KOA_FILE_P7B() : m_count(0), m_certs() {}

C_KOA_FILE_P7B::C_KOA_FILE_P7B(const C_KOA_FILE_P7B& other) : m_count(other.m_count), m_certs() {
    dup_slots(m_certs, other.m_certs, buffer_dup);
}

C_KOA_FILE_P7B& C_KOA_FILE_P7B::operator=(const C_KOA_FILE_P7B& other) {
    if (this != &other) {
        C_KOA_FILE_P7B copy(other);
        std::swap(m_count, copy.m_count);
        std::swap(m_certs, copy.m_certs);
    }
    return *this;
}

C_KOA_FILE_P7B::~C_KOA_FILE_P7B() { free_slots(m_certs, buffer_free); }

long C_KOA_FILE_P7B::AddCertCode(buffer_struct* cert) {
    if (buffer_empty(cert)) return KOA_E_ARGUMENT;
    if (m_count >= kCapacity) return KOA_E_FULL;
    buffer_struct* copy = buffer_dup(cert);
    if (copy == nullptr) return KOA_E_MEMORY;
    buffer_free(m_certs[m_count]);
    m_certs[m_count++] = copy;
    return KOA_OK;
}

long C_KOA_FILE_P7B::GetCertCount() { return m_count; }

buffer_struct* C_KOA_FILE_P7B::GetCert(long index) {
    return index >= 1 && index <= m_count ? m_certs[index - 1] : nullptr;
}

long C_KOA_FILE_P7B::Encode(unsigned char* out) {
    for (long i = 0; i < m_count; ++i)
        if (!is_certificate(m_certs[i]->data, static_cast<size_t>(m_certs[i]->length))) return 0;
    return encode_with(out, [&](DerWriter& w) {
        const size_t info = w.begin(DER_SEQUENCE);
        put_oid(w, oid_bytes(kSignedData));
        const size_t content = w.begin(context_tag(DER_SEQUENCE, 0));
        const size_t signed_data = w.begin(DER_SEQUENCE);
        put_small_integer(w, 1);
        w.put_element(DER_SET, nullptr, 0);  // digestAlgorithms
        const size_t inner = w.begin(DER_SEQUENCE);
        put_oid(w, oid_bytes(kData));
        w.end(inner);
        if (m_count > 0) {
            const size_t certs = w.begin(context_tag(DER_SET, 0));
            for (long i = 0; i < m_count; ++i) w.put_raw(m_certs[i]->data, static_cast<size_t>(m_certs[i]->length));
            w.end(certs);
        }
        w.put_element(DER_SET, nullptr, 0);  // signerInfos
        w.end(signed_data);
        w.end(content);
        w.end(info);
        return KOA_OK;
    });
}

long C_KOA_FILE_P7B::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    // ContentInfo { signedData, [0] SignedData { version, digestAlgorithms,
    // contentInfo, [0] certificates, [1] crls OPTIONAL, signerInfos } },
    // filling the input exactly.
    DerCursor input = DerCursor::of(data, length);
    DerCursor info, content, fields, certs;
    DerElement type, version, digests, inner, crls, signers;
    bool has_certs = false, has_crls = false;
    if (!input.read_content(DER_SEQUENCE, &info) || !input.at_end() || !info.read_element(DER_OID, &type) ||
        !oid_equals(type, oid_bytes(kSignedData)) || !info.read_content(context_tag(DER_SEQUENCE, 0), &content) ||
        !info.at_end() || !content.read_content(DER_SEQUENCE, &fields) || !content.at_end() ||
        !fields.read_element(DER_INTEGER, &version) || !fields.read_element(DER_SET, &digests) ||
        !fields.read_element(DER_SEQUENCE, &inner))
        return KOA_E_INPUT;
    DerElement cert_set;
    if (!fields.read_optional(context_tag(DER_SET, 0), &cert_set, &has_certs) ||
        !fields.read_optional(context_tag(DER_SET, 1), &crls, &has_crls) ||
        !fields.read_element(DER_SET, &signers) || !fields.at_end() || !has_certs)
        return KOA_E_INPUT;

    // Every element is checked before the count is; nothing is replaced
    // until the whole list has been read.
    DerElement found[kCapacity];
    long count = 0;
    certs = cert_set.inside();
    while (!certs.at_end()) {
        DerElement cert;
        if (!certs.read_any(&cert) || !is_certificate(cert.start, cert.size())) return KOA_E_INPUT;
        if (count < kCapacity) found[count] = cert;
        ++count;
    }
    if (count > kCapacity) return KOA_E_FULL;

    buffer_struct* fresh[kCapacity] = {};
    for (long i = 0; i < count; ++i) {
        fresh[i] = buffer_from(found[i].start, found[i].size());
        if (fresh[i] == nullptr) {
            free_slots(fresh, buffer_free);
            return KOA_E_MEMORY;
        }
    }
    free_slots(m_certs, buffer_free);
    std::swap(m_certs, fresh);
    m_count = count;
    return KOA_OK;
}
