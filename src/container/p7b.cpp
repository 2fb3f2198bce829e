// PKCS#7 SignedData bundles (.p7b content): the certificate and CRL lists,
// and what a read bundle holds besides them, kept as it came.
#include <algorithm>
#include <utility>

#include "container/buffer_store.h"
#include "container/certificate_der.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/certificate.h"
#include "koaenc/container.h"
#include "koaenc/crl.h"

using namespace koa;

namespace {

const unsigned char kSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const unsigned char kData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
// The arc under which the PKCS#7 content types (data ... encryptedData) lie.
const unsigned char kPkcs7Types[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07};

// m_kept, when a Decode filled it: the SignedData's fields before the lists
// (version, digestAlgorithms, contentInfo) and its signerInfos, as read, and
// one octet of flags: which list fields were present though empty (A0 00,
// A1 00), written back so while the list stays empty.
enum : long { kKeptHead = 1, kKeptSigners = 2, kKeptEmptyFields = 3 };
enum : unsigned char { kEmptyCerts = 1, kEmptyCrls = 2 };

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

// [n] IMPLICIT SET OF the list's items as they stand, left out when empty
// unless kept_empty (a field read so).
void put_list(DerWriter& w, int n, const koa_buffer_list& list, bool kept_empty) {
    if (store_count(list) == 0 && !kept_empty) return;
    const size_t set = w.begin(context_tag(DER_SET, n));
    for (long i = 1; i <= store_count(list); ++i) {
        const buffer_struct* b = store_at(list, i);
        w.put_raw(b->data, static_cast<size_t>(b->length));
    }
    w.end(set);
}

// True when every element of the element's content passes check.
template <class Check>
bool each_inside(const DerElement& e, Check&& check) {
    DerCursor items = e.inside();
    DerElement item;
    while (!items.at_end())
        if (!items.read_any(&item) || !check(item)) return false;
    return true;
}

// AlgorithmIdentifier ::= SEQUENCE { algorithm OID, parameters ANY OPTIONAL }
bool is_algorithm(const DerElement& e) {
    DerCursor c = e.inside();
    DerElement oid, parameters;
    return e.is(DER_SEQUENCE) && c.read_element(DER_OID, &oid) && (c.at_end() || c.read_any(&parameters)) &&
           c.at_end();
}

// Attribute ::= SEQUENCE { type OID, values SET OF ANY }
bool is_attribute(const DerElement& e) {
    DerCursor c = e.inside();
    DerElement type, values;
    return e.is(DER_SEQUENCE) && c.read_element(DER_OID, &type) && c.read_element(DER_SET, &values) && c.at_end();
}

// The string types OpenSSL takes in a Name (not Videotex, Graphic, Visible
// or GeneralString).
bool is_directory_string(const DerElement& e) {
    switch (e.identifier) {
        case DER_UTF8_STRING: case 0x12: case DER_PRINTABLE_STRING: case DER_T61_STRING: case DER_IA5_STRING:
        case DER_UNIVERSAL_STRING: case DER_BMP_STRING:
            return true;
        default:
            return false;
    }
}

// Name ::= SEQUENCE OF SET (at least one) OF SEQUENCE { type OID, value string }
bool is_name(const DerElement& e) {
    return e.is(DER_SEQUENCE) && each_inside(e, [](const DerElement& rdn) {
               return rdn.is(DER_SET) && rdn.length > 0 && each_inside(rdn, [](const DerElement& atv) {
                          DerCursor c = atv.inside();
                          DerElement type, value;
                          return atv.is(DER_SEQUENCE) && c.read_element(DER_OID, &type) && c.read_any(&value) &&
                                 is_directory_string(value) && c.at_end();
                      });
           });
}

// SignerInfo ::= SEQUENCE { version INTEGER, issuerAndSerialNumber SEQUENCE
// { issuer Name, serialNumber INTEGER }, digestAlgorithm, authenticated [0]
// IMPLICIT SET OF Attribute OPTIONAL, digestEncryptionAlgorithm,
// encryptedDigest OCTET STRING, unauthenticated [1] IMPLICIT SET OF Attribute
// OPTIONAL }. A CMS signer named by subjectKeyIdentifier is not read.
bool is_signer(const DerElement& e) {
    DerCursor c = e.inside(), sid;
    DerElement version, issuer, serial, digest, authenticated, algorithm, signature, unauthenticated;
    bool has_auth = false, has_unauth = false;
    return e.is(DER_SEQUENCE) && c.read_element(DER_INTEGER, &version) && c.read_content(DER_SEQUENCE, &sid) &&
           sid.read_any(&issuer) && is_name(issuer) && sid.read_element(DER_INTEGER, &serial) && sid.at_end() &&
           c.read_any(&digest) && is_algorithm(digest) &&
           c.read_optional(context_tag(DER_SET, 0), &authenticated, &has_auth) &&
           (!has_auth || each_inside(authenticated, is_attribute)) && c.read_any(&algorithm) &&
           is_algorithm(algorithm) && c.read_element(DER_OCTET_STRING, &signature) &&
           c.read_optional(context_tag(DER_SET, 1), &unauthenticated, &has_unauth) &&
           (!has_unauth || each_inside(unauthenticated, is_attribute)) && c.at_end();
}

// ContentInfo ::= SEQUENCE { contentType OID, content [0] EXPLICIT ANY
// OPTIONAL }. Data content is an OCTET STRING; nested PKCS#7 content (a
// signed or enveloped message inside) is not read.
bool is_encapsulated(const DerElement& e) {
    DerCursor c = e.inside(), wrapper;
    DerElement type, content;
    if (!e.is(DER_SEQUENCE) || !c.read_element(DER_OID, &type)) return false;
    if (c.at_end()) return true;
    if (!c.read_content(context_tag(DER_SEQUENCE, 0), &wrapper) || !c.at_end() || !wrapper.read_any(&content) ||
        !wrapper.at_end())
        return false;
    if (oid_equals(type, oid_bytes(kData))) return content.is(DER_OCTET_STRING);
    const bool pkcs7_type = type.length == sizeof(kPkcs7Types) + 1 &&
                            std::equal(kPkcs7Types, kPkcs7Types + sizeof(kPkcs7Types), type.content);
    return !pkcs7_type;
}

// The SignedData fields the class does not model, checked to be what a
// SignedData holds and DER all the way down.
bool kept_fields_valid(const DerElement& version, const DerElement& digests, const DerElement& inner,
                       const DerElement& signers) {
    long v = 0;
    return get_small_integer(version, &v) == KOA_OK && v >= 1 && v <= 5 && any_well_formed(digests) &&
           each_inside(digests, is_algorithm) && any_well_formed(inner) && is_encapsulated(inner) &&
           any_well_formed(signers) && each_inside(signers, is_signer);
}

// Whether the element is one certificate (CRL) that the library's own
// decoder (T: C_KOA_Cert, C_KOA_CRL) reads, so that a bundle read holds
// nothing the classes would refuse.
template <class T>
bool reads_as(const DerElement& e) {
    T object;
    return object.Decode(static_cast<long>(e.size()), const_cast<unsigned char*>(e.start)) == KOA_OK;
}

// Copies of the elements of an [n] SET OF certificates or CRLs.
long read_list(const DerElement& set, bool (*valid)(const DerElement&), long bound, koa_buffer_list& list) {
    DerCursor items = set.inside();
    while (!items.at_end()) {
        DerElement item;
        if (!items.read_any(&item) || !valid(item)) return KOA_E_INPUT;
        const long rc = store_add(list, item.start, item.size(), bound);
        if (rc < 0) return rc;
    }
    return KOA_OK;
}

}  // namespace

C_KOA_FILE_P7B::C_KOA_FILE_P7B() : m_certs{nullptr, 0, 0}, m_crls{nullptr, 0, 0}, m_kept{nullptr, 0, 0} {}

C_KOA_FILE_P7B::C_KOA_FILE_P7B(const C_KOA_FILE_P7B& other)
    : m_certs{nullptr, 0, 0}, m_crls{nullptr, 0, 0}, m_kept{nullptr, 0, 0} {
    store_copy(m_certs, other.m_certs);
    store_copy(m_crls, other.m_crls);
    store_copy(m_kept, other.m_kept);
}

C_KOA_FILE_P7B& C_KOA_FILE_P7B::operator=(const C_KOA_FILE_P7B& other) {
    if (this != &other) {
        C_KOA_FILE_P7B copy(other);
        store_swap(m_certs, copy.m_certs);
        store_swap(m_crls, copy.m_crls);
        store_swap(m_kept, copy.m_kept);
    }
    return *this;
}

C_KOA_FILE_P7B::~C_KOA_FILE_P7B() {
    store_clear(m_certs);
    store_clear(m_crls);
    store_clear(m_kept);
}

long C_KOA_FILE_P7B::AddCertCode(buffer_struct* cert) { return add_signed(m_certs, cert, kMaxCerts); }
long C_KOA_FILE_P7B::GetCertCount() { return store_count(m_certs); }
buffer_struct* C_KOA_FILE_P7B::GetCert(long index) { return store_at(m_certs, index); }

long C_KOA_FILE_P7B::AddCRLCode(buffer_struct* crl) { return add_signed(m_crls, crl, kMaxCrls); }
long C_KOA_FILE_P7B::GetCRLCount() { return store_count(m_crls); }
buffer_struct* C_KOA_FILE_P7B::GetCRL(long index) { return store_at(m_crls, index); }

long C_KOA_FILE_P7B::GetSignerCount() {
    const buffer_struct* signers = store_at(m_kept, kKeptSigners);
    if (signers == nullptr) return 0;
    long n = 0;
    DerCursor items(signers->data, static_cast<size_t>(signers->length));
    DerCursor inside;
    if (!items.read_content(DER_SET, &inside)) return 0;
    while (inside.skip()) ++n;
    return n;
}

long C_KOA_FILE_P7B::Encode(unsigned char* out) {
    if (!all_signed(m_certs) || !all_signed(m_crls)) return 0;
    return encode_with(out, [&](DerWriter& w) {
        const size_t info = w.begin(DER_SEQUENCE);
        put_oid(w, oid_bytes(kSignedData));
        const size_t content = w.begin(context_tag(DER_SEQUENCE, 0));
        const size_t signed_data = w.begin(DER_SEQUENCE);
        const buffer_struct* head = store_at(m_kept, kKeptHead);
        const buffer_struct* signers = store_at(m_kept, kKeptSigners);
        if (head != nullptr) {
            w.put_raw(head->data, static_cast<size_t>(head->length));
        } else {
            put_small_integer(w, 1);
            w.put_element(DER_SET, nullptr, 0);  // digestAlgorithms
            const size_t inner = w.begin(DER_SEQUENCE);
            put_oid(w, oid_bytes(kData));
            w.end(inner);
        }
        const buffer_struct* empty = store_at(m_kept, kKeptEmptyFields);
        const unsigned char flags = empty != nullptr ? empty->data[0] : 0;
        put_list(w, 0, m_certs, flags & kEmptyCerts);
        put_list(w, 1, m_crls, flags & kEmptyCrls);
        if (signers != nullptr)
            w.put_raw(signers->data, static_cast<size_t>(signers->length));
        else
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
        !fields.at_end() || !kept_fields_valid(version, digests, inner, signers))
        return KOA_E_INPUT;

    // Nothing is replaced until everything has been read.
    ScopedStore cert_list, crl_list, kept;
    long rc = has_certs ? read_list(certs, reads_as<C_KOA_Cert>, kMaxCerts, cert_list.list) : KOA_OK;
    if (rc == KOA_OK && has_crls) rc = read_list(crls, reads_as<C_KOA_CRL>, kMaxCrls, crl_list.list);
    const unsigned char empty_fields = static_cast<unsigned char>((has_certs && certs.length == 0 ? kEmptyCerts : 0) |
                                                                  (has_crls && crls.length == 0 ? kEmptyCrls : 0));
    if (rc == KOA_OK)
        rc = store_add(kept.list, version.start, inner.start + inner.size() - version.start, kKeptEmptyFields);
    if (rc == KOA_OK) rc = store_add(kept.list, signers.start, signers.size(), kKeptEmptyFields);
    if (rc == KOA_OK) rc = store_add(kept.list, &empty_fields, 1, kKeptEmptyFields);
    if (rc < 0) return rc;
    store_swap(m_certs, cert_list.list);
    store_swap(m_crls, crl_list.list);
    store_swap(m_kept, kept.list);
    return KOA_OK;
}
