// Certificates-and-CRLs-only PKCS#7 SignedData (.p7b content).
#include <utility>

#include "container/buffer_store.h"
#include "container/certificate_der.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/container.h"

using namespace koa;

namespace {

const unsigned char kSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const unsigned char kData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

// Bounds against hostile input: far above the largest real bundles (a
// system root store holds a few hundred certificates; CRL bundles a few).
constexpr long kMaxCerts = 65536;
constexpr long kMaxCrls = 4096;

long add_signed(koa_buffer_list& list, const buffer_struct* der, long bound) {
    if (buffer_empty(der)) return KOA_E_ARGUMENT;
    return store_add(list, der->data, static_cast<size_t>(der->length), bound);
}

bool all_signed(const koa_buffer_list& list) {
    for (long i = 1; i <= store_count(list); ++i) {
        const buffer_struct* b = store_at(list, i);
        if (!is_signed_object(b->data, static_cast<size_t>(b->length))) return false;
    }
    return true;
}

// [n] IMPLICIT SET OF the list's items as they stand, left out when empty.
void put_list(DerWriter& w, int n, const koa_buffer_list& list) {
    if (store_count(list) == 0) return;
    const size_t set = w.begin(context_tag(DER_SET, n));
    for (long i = 1; i <= store_count(list); ++i) {
        const buffer_struct* b = store_at(list, i);
        w.put_raw(b->data, static_cast<size_t>(b->length));
    }
    w.end(set);
}

// Copies of the elements of an [n] SET OF signed objects (certificates or
// CertificateLists, each SEQUENCE { to-be-signed, algorithm, signature }).
long read_list(const DerElement& set, long bound, koa_buffer_list& list) {
    DerCursor items = set.inside();
    while (!items.at_end()) {
        DerElement item;
        if (!items.read_any(&item) || !is_signed_object(item.start, item.size())) return KOA_E_INPUT;
        const long rc = store_add(list, item.start, item.size(), bound);
        if (rc < 0) return rc;
    }
    return KOA_OK;
}

}  // namespace

C_KOA_FILE_P7B::C_KOA_FILE_P7B() : m_certs{nullptr, 0, 0}, m_crls{nullptr, 0, 0} {}

C_KOA_FILE_P7B::C_KOA_FILE_P7B(const C_KOA_FILE_P7B& other) : m_certs{nullptr, 0, 0}, m_crls{nullptr, 0, 0} {
    store_copy(m_certs, other.m_certs);
    store_copy(m_crls, other.m_crls);
}

C_KOA_FILE_P7B& C_KOA_FILE_P7B::operator=(const C_KOA_FILE_P7B& other) {
    if (this != &other) {
        C_KOA_FILE_P7B copy(other);
        store_swap(m_certs, copy.m_certs);
        store_swap(m_crls, copy.m_crls);
    }
    return *this;
}

C_KOA_FILE_P7B::~C_KOA_FILE_P7B() {
    store_clear(m_certs);
    store_clear(m_crls);
}

long C_KOA_FILE_P7B::AddCertCode(buffer_struct* cert) { return add_signed(m_certs, cert, kMaxCerts); }
long C_KOA_FILE_P7B::GetCertCount() { return store_count(m_certs); }
buffer_struct* C_KOA_FILE_P7B::GetCert(long index) { return store_at(m_certs, index); }

long C_KOA_FILE_P7B::AddCRLCode(buffer_struct* crl) { return add_signed(m_crls, crl, kMaxCrls); }
long C_KOA_FILE_P7B::GetCRLCount() { return store_count(m_crls); }
buffer_struct* C_KOA_FILE_P7B::GetCRL(long index) { return store_at(m_crls, index); }

long C_KOA_FILE_P7B::Encode(unsigned char* out) {
    if (!all_signed(m_certs) || !all_signed(m_crls)) return 0;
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
        put_list(w, 0, m_certs);
        put_list(w, 1, m_crls);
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
    // contentInfo, [0] certificates OPTIONAL, [1] crls OPTIONAL, signerInfos } },
    // filling the input exactly.
    DerCursor input = DerCursor::of(data, length);
    DerCursor info, content, fields;
    DerElement type, version, digests, inner, certs, crls, signers;
    bool has_certs = false, has_crls = false;
    if (!input.read_content(DER_SEQUENCE, &info) || !input.at_end() || !info.read_element(DER_OID, &type) ||
        !oid_equals(type, oid_bytes(kSignedData)) || !info.read_content(context_tag(DER_SEQUENCE, 0), &content) ||
        !info.at_end() || !content.read_content(DER_SEQUENCE, &fields) || !content.at_end() ||
        !fields.read_element(DER_INTEGER, &version) || !fields.read_element(DER_SET, &digests) ||
        !fields.read_element(DER_SEQUENCE, &inner) ||
        !fields.read_optional(context_tag(DER_SET, 0), &certs, &has_certs) ||
        !fields.read_optional(context_tag(DER_SET, 1), &crls, &has_crls) || !fields.read_element(DER_SET, &signers) ||
        !fields.at_end())
        return KOA_E_INPUT;
    // A certificates-only bundle as Encode writes it: version 1, no digest
    // algorithms, a data content without content, no signers. Anything more
    // would be lost on the way back.
    long v = 0;
    DerCursor inner_fields = inner.inside();
    if (get_small_integer(version, &v) < 0 || v != 1 || digests.length != 0 || signers.length != 0 ||
        !inner_fields.read_element(DER_OID, &type) || !oid_equals(type, oid_bytes(kData)) || !inner_fields.at_end())
        return KOA_E_INPUT;

    // Nothing is replaced until both lists have been read.
    ScopedStore cert_list, crl_list;
    long rc = has_certs ? read_list(certs, kMaxCerts, cert_list.list) : KOA_OK;
    if (rc == KOA_OK && has_crls) rc = read_list(crls, kMaxCrls, crl_list.list);
    if (rc < 0) return rc;
    store_swap(m_certs, cert_list.list);
    store_swap(m_crls, crl_list.list);
    return KOA_OK;
}
