// C_KOA_CertReqInfo: the CertificationRequestInfo of a PKCS#10 request.
#include <utility>

#include "certificate/request_reader.h"
#include "foundation/algorithm.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/name_check.h"
#include "foundation/pubkey.h"
#include "foundation/records.h"
#include "koaenc/certificate.h"
#include "name/gbk.h"

using namespace koa;

namespace {

// 1.2.840.113549.1.9.n
#define KOA_PKCS9(n) {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, n}
const unsigned char kChallengePassword[] = KOA_PKCS9(7), kUnstructuredName[] = KOA_PKCS9(2),
                    kUnstructuredAddress[] = KOA_PKCS9(8), kPkcs9_63[] = KOA_PKCS9(63),
                    kPkcs9_62[] = KOA_PKCS9(62);
#undef KOA_PKCS9

struct AttributeKind {
    long type;
    OidBytes oid;
    unsigned char string_type;  // the universal type its value is written as
};

const AttributeKind kAttributeKinds[] = {
    {KOA_ATTR_CHALLENGE_PASSWORD, oid_bytes(kChallengePassword), DER_PRINTABLE_STRING},
    {KOA_ATTR_UNSTRUCTURED_NAME, oid_bytes(kUnstructuredName), DER_IA5_STRING},
    {KOA_ATTR_UNSTRUCTURED_ADDRESS, oid_bytes(kUnstructuredAddress), DER_PRINTABLE_STRING},
    {KOA_ATTR_PKCS9_63, oid_bytes(kPkcs9_63), DER_OCTET_STRING},
    {KOA_ATTR_PKCS9_62, oid_bytes(kPkcs9_62), DER_OCTET_STRING},
};

const AttributeKind* kind_of(long type) {
    for (const AttributeKind& k : kAttributeKinds)
        if (k.type == type) return &k;
    return nullptr;
}

long type_of(const AttributeView& attr) {
    for (const AttributeKind& k : kAttributeKinds)
        if (oid_equals(attr.oid, attr.oid_length, k.oid)) return k.type;
    return KOA_ATTR_UNKNOWN;
}

bool usable_key(const key_struct* key) {
    return key != nullptr && is_public_key_type(key->type) && !buffer_empty(key->key.buffer);
}

// Attribute ::= SEQUENCE { type, SET { value } }: the value inside its SET,
// as PKCS#10 has it and as CAs and OpenSSL read it.
void put_attribute(DerWriter& w, const AttributeKind& kind, const buffer_struct* value) {
    const size_t seq = w.begin(DER_SEQUENCE);
    put_oid(w, kind.oid);
    const size_t set = w.begin(DER_SET);
    w.put_element(kind.string_type, value->data, static_cast<size_t>(value->length));
    w.end(set);
    w.end(seq);
}

// A UTF8String's text as GBK, the character set the library's callers hold
// their text in (an empty result leaves *value as it was).
long utf8_value(const DerElement& e, buffer_struct** value) {
    Owned<buffer_struct> gbk(buffer_new(static_cast<long>(utf8_to_gbk_size(e.length))));
    if (!gbk) return KOA_E_MEMORY;
    size_t written = 0;
    if (Utf8ToGbk(e.content, e.length, gbk->data, static_cast<size_t>(gbk->length), &written) < 0)
        return KOA_E_INPUT;
    if (written == 0) return KOA_OK;
    gbk->length = static_cast<long>(written);
    gbk->data[written] = 0;
    buffer_free(*value);
    *value = gbk.release();
    return KOA_OK;
}

// The value of an attribute as the record holds it: the content of a string
// value, a UTF8String's text converted to GBK; NULL for any other value.
long value_of(const AttributeView& attr, buffer_struct** value) {
    if (!attr.single) return KOA_OK;
    const DerElement& e = attr.value;
    if (e.is(DER_UTF8_STRING)) return utf8_value(e, value);
    if (e.is(DER_OCTET_STRING) || e.is(DER_PRINTABLE_STRING) || e.is(DER_T61_STRING) || e.is(DER_IA5_STRING) ||
        e.is(DER_UNIVERSAL_STRING) || e.is(DER_BMP_STRING))
        return content_copy(e, value);
    return KOA_OK;
}

}  // namespace

C_KOA_CertReqInfo::C_KOA_CertReqInfo()
    : m_version(0),
      m_name(nullptr),
      m_signAlgo(0),
      m_signAlgoParams(nullptr),
      m_publicKey(nullptr),
      m_attrCount(0),
      m_attributes() {}

C_KOA_CertReqInfo::C_KOA_CertReqInfo(const C_KOA_CertReqInfo& other)
    : m_version(other.m_version),
      m_name(buffer_dup(other.m_name)),
      m_signAlgo(other.m_signAlgo),
      m_signAlgoParams(buffer_dup(other.m_signAlgoParams)),
      m_publicKey(key_dup(other.m_publicKey)),
      m_attrCount(other.m_attrCount),
      m_attributes() {
    dup_slots(m_attributes, other.m_attributes, attribute_dup);
}

C_KOA_CertReqInfo& C_KOA_CertReqInfo::operator=(const C_KOA_CertReqInfo& other) {
    if (this != &other) {
        C_KOA_CertReqInfo copy(other);
        std::swap(m_version, copy.m_version);
        std::swap(m_name, copy.m_name);
        std::swap(m_signAlgo, copy.m_signAlgo);
        std::swap(m_signAlgoParams, copy.m_signAlgoParams);
        std::swap(m_publicKey, copy.m_publicKey);
        std::swap(m_attrCount, copy.m_attrCount);
        std::swap(m_attributes, copy.m_attributes);
    }
    return *this;
}

C_KOA_CertReqInfo::~C_KOA_CertReqInfo() {
    buffer_free(m_signAlgoParams);
    buffer_free(m_name);
    key_free(m_publicKey);
    free_slots(m_attributes, attribute_free);
}

long C_KOA_CertReqInfo::SetVersion(long) { return KOA_OK; }
long C_KOA_CertReqInfo::GetVersion() { return m_version; }

long C_KOA_CertReqInfo::SetSignAlgo(long algorithm) {
    sign_algo_set(&m_signAlgo, &m_signAlgoParams, algorithm);
    return KOA_OK;
}
long C_KOA_CertReqInfo::GetSignAlgo() { return m_signAlgo; }
long C_KOA_CertReqInfo::SetSignAlgoParams(buffer_struct* params) { return sign_params_set(&m_signAlgoParams, params); }
buffer_struct* C_KOA_CertReqInfo::GetSignAlgoParams() { return m_signAlgoParams; }

long C_KOA_CertReqInfo::SetName(buffer_struct* name) {
    m_name = buffer_copy(m_name, name);
    return KOA_OK;
}
buffer_struct* C_KOA_CertReqInfo::GetName() { return m_name; }

long C_KOA_CertReqInfo::SetPublicKey(key_struct* key) {
    if (key == nullptr) return KOA_E_ARGUMENT;
    if (!is_public_key_type(key->type)) return KOA_OK;
    key_free(m_publicKey);
    m_publicKey = key_dup(key);  // type and a copy of the bytes; extra is not carried
    return KOA_OK;
}
key_struct* C_KOA_CertReqInfo::GetPublicKey() { return m_publicKey; }

long C_KOA_CertReqInfo::AddAttribute(attribute_struct* attr) {
    if (attr == nullptr || attr->value == nullptr) return KOA_E_ARGUMENT;
    if (m_attrCount < 0 || m_attrCount >= KOA_REQ_MAX_ATTRIBUTES) return KOA_E_FULL;
    attribute_struct*& slot = m_attributes[m_attrCount];
    slot = attribute_free(slot);
    slot = attribute_new();
    if (slot == nullptr) return KOA_OK;
    slot->type = attr->type;
    slot->value = buffer_dup(attr->value);
    ++m_attrCount;
    return KOA_OK;
}

long C_KOA_CertReqInfo::GetAttrCount() { return m_attrCount; }

attribute_struct* C_KOA_CertReqInfo::GetAttribute(long index) {
    if (index < 1 || index > m_attrCount) return nullptr;
    return m_attributes[index - 1];
}

long C_KOA_CertReqInfo::Encode(unsigned char* out) {
    if (buffer_empty(m_name) || !usable_key(m_publicKey)) return 0;
    DerElement name;
    if (name_at_start(m_name, &name) < 0) return KOA_E_INPUT;
    return encode_with(out, [&](DerWriter& w) -> long {
        const size_t info = w.begin(DER_SEQUENCE);
        put_small_integer(w, m_version);
        w.put_raw(name.start, name.size());
        const long rc = pubkey_encode(w, m_publicKey);
        if (rc < 0) return rc;
        // Written in slot order, as the caller added them.
        const size_t attributes = w.begin(kReqAttributesTag);
        for (long i = 0; i < m_attrCount; ++i) {
            const attribute_struct* attr = m_attributes[i];
            const AttributeKind* kind = attr != nullptr ? kind_of(attr->type) : nullptr;
            if (kind != nullptr && !buffer_empty(attr->value)) put_attribute(w, *kind, attr->value);
        }
        w.end(attributes);
        w.end(info);
        return KOA_OK;
    });
}

long C_KOA_CertReqInfo::Decode(long length, unsigned char* data) {
    if (data == nullptr || length < 1) return KOA_E_ARGUMENT;
    DerCursor input = DerCursor::of(data, length);
    RequestInfoView info;
    long rc = read_request_info(input, &info);
    if (rc < 0) return rc;
    // The list holds 16 attributes: an input with more is refused rather than
    // cut short.
    if (info.attribute_count > KOA_REQ_MAX_ATTRIBUTES) return KOA_E_FULL;

    long version = 0;
    if (get_small_integer(info.version, &version) < 0) return KOA_E_INPUT;
    m_version = version;
    if (!buffer_replace(&m_name, info.subject.start, info.subject.size())) return KOA_E_MEMORY;
    DerCursor spki(info.spki.start, info.spki.size());
    if ((rc = pubkey_decode(spki, &m_publicKey)) < 0) return rc;

    free_slots(m_attributes, attribute_free);
    m_attrCount = 0;
    DerCursor list = info.attributes;
    while (!list.at_end()) {
        AttributeView view;
        if (read_attribute(list, &view) < 0) return KOA_E_INPUT;
        attribute_struct* attr = attribute_new();
        if (attr == nullptr) return KOA_E_MEMORY;
        m_attributes[m_attrCount++] = attr;
        attr->type = type_of(view);
        if ((rc = value_of(view, &attr->value)) < 0) return rc;
    }
    return KOA_OK;
}
