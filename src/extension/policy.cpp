// Certificate policies: one PolicyInformation, and the list of them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "extension/buffer_list.h"
#include "extension/text_value.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/extension.h"

namespace koa {

// UserNotice ::= SEQUENCE { noticeRef NoticeReference OPTIONAL,
//                           explicitText DisplayText OPTIONAL }
struct UserNoticeRecord {
    noticeref_struct* ref;
    char* text;
};

struct QualifierRecord {
    long type;  // 1 CPS URI, 2 user notice, 0 none
    char* uri;
    UserNoticeRecord* notice;
};

struct PolicyRecord {
    long arcs[kMaxArcs];
    long count;
    QualifierRecord* qualifiers[12];
};

}  // namespace koa

using namespace koa;

namespace {

constexpr long kMaxQualifiers = 12;
constexpr long kMaxNoticeNumbers = 16;
constexpr size_t kOrganizationSize = sizeof(noticeref_struct::organization);

const unsigned char kIdQtCps[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x02, 0x01};
const unsigned char kIdQtUnotice[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x02, 0x02};

// ---- records -------------------------------------------------------------

UserNoticeRecord* notice_free(UserNoticeRecord* n) {
    if (n != nullptr) {
        std::free(n->ref);
        std::free(n->text);
        std::free(n);
    }
    return nullptr;
}

QualifierRecord* qualifier_free(QualifierRecord* q) {
    if (q != nullptr) {
        std::free(q->uri);
        notice_free(q->notice);
        std::free(q);
    }
    return nullptr;
}

PolicyRecord* policy_free(PolicyRecord* p) {
    if (p != nullptr) {
        free_slots(p->qualifiers, qualifier_free);
        std::free(p);
    }
    return nullptr;
}

PolicyRecord* policy_new() {
    auto* p = static_cast<PolicyRecord*>(std::calloc(1, sizeof(PolicyRecord)));
    if (p != nullptr)
        for (long& arc : p->arcs) arc = -1;
    return p;
}

noticeref_struct* noticeref_dup(const noticeref_struct* ref) {
    auto* copy = static_cast<noticeref_struct*>(std::malloc(sizeof(noticeref_struct)));
    if (copy != nullptr) *copy = *ref;
    return copy;
}

UserNoticeRecord* notice_dup(const UserNoticeRecord* n) {
    auto* copy = static_cast<UserNoticeRecord*>(std::calloc(1, sizeof(UserNoticeRecord)));
    if (copy == nullptr) return nullptr;
    if ((n->ref != nullptr && (copy->ref = noticeref_dup(n->ref)) == nullptr) ||
        (n->text != nullptr && (copy->text = text_dup(n->text)) == nullptr))
        return notice_free(copy);
    return copy;
}

QualifierRecord* qualifier_dup(const QualifierRecord* q) {
    auto* copy = static_cast<QualifierRecord*>(std::calloc(1, sizeof(QualifierRecord)));
    if (copy == nullptr) return nullptr;
    copy->type = q->type;
    if ((q->uri != nullptr && (copy->uri = text_dup(q->uri)) == nullptr) ||
        (q->notice != nullptr && (copy->notice = notice_dup(q->notice)) == nullptr))
        return qualifier_free(copy);
    return copy;
}

PolicyRecord* policy_dup(const PolicyRecord* p) {
    if (p == nullptr) return nullptr;
    auto* copy = static_cast<PolicyRecord*>(std::calloc(1, sizeof(PolicyRecord)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy->arcs, p->arcs, sizeof(p->arcs));
    copy->count = p->count;
    dup_slots(copy->qualifiers, p->qualifiers, qualifier_dup);
    return copy;
}

// A reference the encoder can read: a count within the numbers and an
// organization with its zero inside the field.
bool noticeref_valid(const noticeref_struct* ref) {
    return ref->count >= 0 && ref->count <= kMaxNoticeNumbers &&
           std::memchr(ref->organization, 0, kOrganizationSize) != nullptr;
}

// ---- encoders ------------------------------------------------------------

// NoticeReference ::= SEQUENCE { organization, noticeNumbers SEQUENCE OF INTEGER }
void put_noticeref(DerWriter& w, const noticeref_struct* ref) {
    const size_t seq = w.begin(DER_SEQUENCE);
    w.put_element(DER_IA5_STRING, reinterpret_cast<const unsigned char*>(ref->organization),
                  std::strlen(ref->organization));
    const size_t numbers = w.begin(DER_SEQUENCE);
    for (long i = 0; i < ref->count; ++i) put_small_integer(w, ref->noticeNumbers[i]);
    w.end(numbers);
    w.end(seq);
}

void put_text(DerWriter& w, unsigned char identifier, const char* text) {
    w.put_element(identifier, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

// PolicyQualifierInfo ::= SEQUENCE { policyQualifierId, qualifier }. A
// qualifier without the value its type needs writes nothing, and so does a
// notice whose reference has no organization or no number.
void put_qualifier(DerWriter& w, const QualifierRecord* q) {
    if (q->type == 1 && q->uri != nullptr) {
        const size_t seq = w.begin(DER_SEQUENCE);
        put_oid(w, oid_bytes(kIdQtCps));
        put_text(w, DER_IA5_STRING, q->uri);
        w.end(seq);
        return;
    }
    if (q->type != 2 || q->notice == nullptr) return;
    const noticeref_struct* ref = q->notice->ref;
    if (ref != nullptr && (ref->organization[0] == '\0' || ref->count < 1)) return;
    const size_t seq = w.begin(DER_SEQUENCE);
    put_oid(w, oid_bytes(kIdQtUnotice));
    const size_t notice = w.begin(DER_SEQUENCE);
    if (ref != nullptr) put_noticeref(w, ref);
    if (q->notice->text != nullptr) put_text(w, DER_VISIBLE_STRING, q->notice->text);
    w.end(notice);
    w.end(seq);
}

// ---- decoders ------------------------------------------------------------

// DisplayText ::= CHOICE { ia5String, visibleString, bmpString, utf8String }
bool is_display_text(const DerElement& e) {
    return e.is(DER_VISIBLE_STRING) || e.is(DER_BMP_STRING) || e.is(DER_UTF8_STRING) || e.is(DER_IA5_STRING);
}

long read_noticeref(const DerElement& element, noticeref_struct* ref) {
    DerCursor fields = element.inside();
    DerElement org;
    DerCursor numbers;
    if (!fields.read_any(&org) || !is_display_text(org) || !fields.read_content(DER_SEQUENCE, &numbers) ||
        !fields.at_end())
        return KOA_E_INPUT;
    char* text = nullptr;
    long rc = text_from_element(org, kOrganizationSize - 1, &text);
    if (rc < 0) return rc;
    std::memset(ref->organization, 0, kOrganizationSize);
    std::memcpy(ref->organization, text, std::strlen(text));
    std::free(text);
    ref->count = 0;
    while (!numbers.at_end()) {
        DerElement number;
        long v = 0;
        if (!numbers.read_element(DER_INTEGER, &number) || get_small_integer(number, &v) < 0 || v < INT32_MIN ||
            v > INT32_MAX)
            return KOA_E_INPUT;
        if (ref->count == kMaxNoticeNumbers) return KOA_E_FULL;
        ref->noticeNumbers[ref->count++] = v;
    }
    return KOA_OK;
}

long read_user_notice(DerCursor& c, UserNoticeRecord* notice) {
    DerCursor fields;
    if (!c.read_content(DER_SEQUENCE, &fields) || !c.at_end()) return KOA_E_INPUT;
    DerElement e;
    if (fields.at_end()) return KOA_OK;
    if (fields.peek_identifier() == DER_SEQUENCE) {
        if (!fields.read_any(&e)) return KOA_E_INPUT;
        notice->ref = static_cast<noticeref_struct*>(std::calloc(1, sizeof(noticeref_struct)));
        if (notice->ref == nullptr) return KOA_E_MEMORY;
        const long rc = read_noticeref(e, notice->ref);
        if (rc < 0) return rc;
        if (fields.at_end()) return KOA_OK;
    }
    if (!fields.read_any(&e) || !is_display_text(e) || !fields.at_end()) return KOA_E_INPUT;
    return text_from_element(e, KOA_NOTICE_TEXT_MAX, &notice->text);
}

// The qualifier is filled in place, so that what was read before a failure
// stays with the record.
long read_qualifier(const DerElement& element, QualifierRecord* q) {
    DerCursor fields = element.inside();
    DerElement id;
    if (!fields.read_element(DER_OID, &id) || id.length == 0) return KOA_E_INPUT;
    if (oid_equals(id, oid_bytes(kIdQtCps))) {
        q->type = 1;
        DerElement uri;
        if (!fields.read_element(DER_IA5_STRING, &uri) || !fields.at_end()) return KOA_E_INPUT;
        return text_from_element(uri, SIZE_MAX, &q->uri);
    }
    if (oid_equals(id, oid_bytes(kIdQtUnotice))) {
        q->type = 2;
        q->notice = static_cast<UserNoticeRecord*>(std::calloc(1, sizeof(UserNoticeRecord)));
        if (q->notice == nullptr) return KOA_E_MEMORY;
        return read_user_notice(fields, q->notice);
    }
    // A qualifier of another kind is kept as an empty slot (type 0), and
    // not written again.
    return oid_decode(nullptr, id.content, static_cast<long>(id.length)) < 0 ? KOA_E_INPUT : KOA_OK;
}

long read_policy(const unsigned char* in, long len, PolicyRecord* p) {
    DerCursor fields;
    DerElement id;
    if (open_value_sequence(in, len, &fields) < 0 || !fields.read_element(DER_OID, &id)) return KOA_E_INPUT;
    const long arcs = get_oid(id, p->arcs);
    if (arcs < 0) return KOA_E_INPUT;
    DerCursor qualifiers;
    if (!fields.read_content(DER_SEQUENCE, &qualifiers) || !fields.at_end()) return KOA_E_INPUT;
    while (!qualifiers.at_end()) {
        DerElement e;
        if (!qualifiers.read_element(DER_SEQUENCE, &e)) return KOA_E_INPUT;
        if (p->count == kMaxQualifiers) return KOA_E_FULL;
        auto* q = static_cast<QualifierRecord*>(std::calloc(1, sizeof(QualifierRecord)));
        if (q == nullptr) return KOA_E_MEMORY;
        p->qualifiers[p->count++] = q;
        const long rc = read_qualifier(e, q);
        if (rc < 0) return rc;
    }
    return KOA_OK;
}

}  // namespace

// ---- C_KOA_PolicyInfo ----------------------------------------------------

C_KOA_PolicyInfo::C_KOA_PolicyInfo() : m_policy(nullptr) {}

C_KOA_PolicyInfo::C_KOA_PolicyInfo(const C_KOA_PolicyInfo& other) : m_policy(policy_dup(other.m_policy)) {}

C_KOA_PolicyInfo& C_KOA_PolicyInfo::operator=(const C_KOA_PolicyInfo& other) {
    if (this != &other) {
        PolicyRecord* copy = policy_dup(other.m_policy);
        policy_free(m_policy);
        m_policy = copy;
    }
    return *this;
}

C_KOA_PolicyInfo::~C_KOA_PolicyInfo() { policy_free(m_policy); }

long C_KOA_PolicyInfo::SetPolicyOID(long (*arcs)[12], long n) {
    if (arcs == nullptr || n < 1 || n > kMaxArcs) return KOA_E_ARGUMENT;
    if (m_policy == nullptr && (m_policy = policy_new()) == nullptr) return KOA_E_MEMORY;
    for (long i = 0; i < kMaxArcs; ++i) m_policy->arcs[i] = i < n ? (*arcs)[i] : -1;
    return KOA_OK;
}

long C_KOA_PolicyInfo::GetPolicyOID(long (*arcs)[12], long* n) {
    if (m_policy == nullptr || arcs == nullptr) return KOA_OK;
    std::memcpy(*arcs, m_policy->arcs, sizeof(m_policy->arcs));
    if (n != nullptr) *n = oid_count(m_policy->arcs);
    return KOA_OK;
}

long C_KOA_PolicyInfo::GetQaulCount() { return m_policy ? m_policy->count : 0; }

long C_KOA_PolicyInfo::AddQaul() {
    if (m_policy == nullptr && (m_policy = policy_new()) == nullptr) return KOA_E_MEMORY;
    if (m_policy->count >= kMaxQualifiers) return KOA_E_FULL;
    auto* q = static_cast<QualifierRecord*>(std::calloc(1, sizeof(QualifierRecord)));
    if (q == nullptr) return KOA_E_MEMORY;
    m_policy->qualifiers[m_policy->count++] = q;
    return KOA_OK;
}

long C_KOA_PolicyInfo::SetQaulType(long i, long type) {
    if (type != 1 && type != 2) return KOA_E_ARGUMENT;
    if (m_policy == nullptr) return KOA_OK;
    if (i < 1 || i > m_policy->count) return KOA_E_FULL;
    m_policy->qualifiers[i - 1]->type = type;
    return KOA_OK;
}

long C_KOA_PolicyInfo::GetQaulType(long i, long* type) {
    if (m_policy == nullptr) return KOA_OK;
    if (i < 1 || i > m_policy->count) return KOA_E_FULL;
    if (type == nullptr) return KOA_E_ARGUMENT;
    *type = m_policy->qualifiers[i - 1]->type;
    return KOA_OK;
}

long C_KOA_PolicyInfo::SetQaulCPSuri(long i, char* uri) {
    if (m_policy == nullptr) return KOA_OK;
    if (i < 1 || i > m_policy->count) return KOA_E_FULL;
    if (uri == nullptr) return KOA_E_ARGUMENT;
    return text_replace(&m_policy->qualifiers[i - 1]->uri, uri);
}

char* C_KOA_PolicyInfo::GetQaulCPSuri(long i) {
    if (m_policy == nullptr || i < 1 || i > m_policy->count) return nullptr;
    return m_policy->qualifiers[i - 1]->uri;
}

long C_KOA_PolicyInfo::SetQaulUserNotice(long i, char* text, noticeref_struct* ref) {
    if (m_policy == nullptr) return KOA_OK;
    if (i < 1 || i > m_policy->count) return KOA_E_FULL;
    if (text != nullptr && std::strlen(text) > static_cast<size_t>(KOA_NOTICE_TEXT_MAX)) return KOA_E_ARGUMENT;
    if (ref != nullptr && !noticeref_valid(ref)) return KOA_E_ARGUMENT;
    QualifierRecord* q = m_policy->qualifiers[i - 1];
    char* new_text = text ? text_dup(text) : nullptr;
    noticeref_struct* new_ref = ref ? noticeref_dup(ref) : nullptr;
    if ((text != nullptr && new_text == nullptr) || (ref != nullptr && new_ref == nullptr) ||
        (q->notice == nullptr &&
         (q->notice = static_cast<UserNoticeRecord*>(std::calloc(1, sizeof(UserNoticeRecord)))) == nullptr)) {
        std::free(new_text);
        std::free(new_ref);
        return KOA_E_MEMORY;
    }
    if (text != nullptr) {
        std::free(q->notice->text);
        q->notice->text = new_text;
    }
    if (ref != nullptr) {
        std::free(q->notice->ref);
        q->notice->ref = new_ref;
    }
    return KOA_OK;
}

long C_KOA_PolicyInfo::GetQaulUserNotice(long i, char* text, noticeref_struct* ref) {
    if (m_policy == nullptr) return KOA_OK;
    if (i < 1 || i > m_policy->count) return KOA_E_FULL;
    const UserNoticeRecord* notice = m_policy->qualifiers[i - 1]->notice;
    if (notice == nullptr) return KOA_OK;
    const char* held = notice->text ? notice->text : "";
    const size_t size = std::strlen(held) + 1;
    if (text != nullptr) std::memcpy(text, held, size);
    if (ref != nullptr) {
        if (notice->ref != nullptr)
            *ref = *notice->ref;
        else
            std::memset(ref, 0, sizeof(*ref));
    }
    return text != nullptr ? KOA_OK : static_cast<long>(size);
}

long C_KOA_PolicyInfo::Encode(unsigned char* out) {
    if (m_policy == nullptr) return 0;
    const long arcs = oid_count(m_policy->arcs);
    if (arcs == 0) return 0;
    return encode_with(out, [&](DerWriter& w) -> long {
        const size_t seq = w.begin(DER_SEQUENCE);
        const long rc = put_oid(w, m_policy->arcs, arcs);
        if (rc < 0) return rc;
        const size_t qualifiers = w.begin(DER_SEQUENCE);
        for (long i = 0; i < m_policy->count; ++i) put_qualifier(w, m_policy->qualifiers[i]);
        w.end(qualifiers);
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_PolicyInfo::Decode(long len, unsigned char* in) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    PolicyRecord* fresh = policy_new();
    if (fresh == nullptr) return KOA_E_MEMORY;
    policy_free(m_policy);
    m_policy = fresh;
    return read_policy(in, len, m_policy);
}

// ---- C_KOA_CertPolicy ----------------------------------------------------

namespace {
constexpr long kAddablePolicies = 10;
constexpr long kPolicySlots = 12;
}  // namespace

C_KOA_CertPolicy::C_KOA_CertPolicy() : m_count(0), m_policies() {}

C_KOA_CertPolicy::C_KOA_CertPolicy(const C_KOA_CertPolicy& other) : m_count(other.m_count), m_policies() {
    dup_slots(m_policies, other.m_policies, buffer_dup);
}

C_KOA_CertPolicy& C_KOA_CertPolicy::operator=(const C_KOA_CertPolicy& other) {
    if (this != &other) {
        C_KOA_CertPolicy copy(other);
        std::swap(m_count, copy.m_count);
        std::swap(m_policies, copy.m_policies);
    }
    return *this;
}

C_KOA_CertPolicy::~C_KOA_CertPolicy() { free_slots(m_policies, buffer_free); }

long C_KOA_CertPolicy::AddPolicy(buffer_struct* policyInformation) {
    return buffer_list_add(m_policies, &m_count, kAddablePolicies, policyInformation);
}

long C_KOA_CertPolicy::GetPolicyCount() { return m_count; }

buffer_struct* C_KOA_CertPolicy::GetPolicy(long i) { return i >= 1 && i <= m_count ? m_policies[i - 1] : nullptr; }

long C_KOA_CertPolicy::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) -> long {
        const size_t seq = w.begin(DER_SEQUENCE);
        buffer_list_put(w, m_policies, m_count);
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_CertPolicy::Decode(long len, unsigned char* in) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    // Decode fills every slot, past the ten that AddPolicy takes: a value of
    // eleven or twelve policies is still held whole.
    buffer_struct* read[kPolicySlots] = {};
    long n = 0;
    const long rc = buffer_list_read(in, len, read, kPolicySlots, &n);
    if (rc < 0) return rc;
    free_slots(m_policies, buffer_free);
    std::swap(m_policies, read);
    m_count = n;
    return KOA_OK;
}
