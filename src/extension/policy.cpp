// Certificate policies: one PolicyInformation, and the list of them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "extension/buffer_list.h"
#include "extension/text_value.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/extension.h"
#include "name/gbk.h"

namespace koa {

// The records of one policy. What Decode reads lives in the record's arena;
// what a setter or a copy gives comes from the heap. Every piece is released
// through release() below, which frees only what the arena does not own.

// A DisplayText as it came: its identifier octet and content, so that it is
// written again in its own type. Empty for a text that a setter gave.
struct DisplayText {
    unsigned char tag = 0;
    buffer_struct* raw = nullptr;
};

// UserNotice ::= SEQUENCE { noticeRef NoticeReference OPTIONAL,
//                           explicitText DisplayText OPTIONAL }
struct UserNoticeRecord {
    noticeref_struct* ref = nullptr;
    char* text = nullptr;     // GBK
    DisplayText text_read;    // explicitText as read
    DisplayText org_read;     // organization as read
};

struct QualifierRecord {
    long type = 0;  // 1 CPS URI, 2 user notice, 0 none
    char* uri = nullptr;
    UserNoticeRecord* notice = nullptr;
    buffer_struct* other = nullptr;  // a qualifier of another kind: its whole DER
};

void release(const Arena& a, DisplayText& t) {
    t.raw = buffer_release(a, t.raw);
    t.tag = 0;
}

template <class T>
void release(const Arena& a, T*& p) {
    if (p != nullptr && !a.owns(p)) std::free(p);
    p = nullptr;
}

void release(const Arena& a, UserNoticeRecord*& n) {
    if (n == nullptr) return;
    release(a, n->ref);
    release(a, n->text);
    release(a, n->text_read);
    release(a, n->org_read);
    if (!a.owns(n)) delete n;
    n = nullptr;
}

void release(const Arena& a, QualifierRecord*& q) {
    if (q == nullptr) return;
    release(a, q->uri);
    release(a, q->notice);
    q->other = buffer_release(a, q->other);
    if (!a.owns(q)) delete q;
    q = nullptr;
}

struct PolicyRecord {
    Arena arena;                        // what Decode read
    buffer_struct* oid = nullptr;       // content octets of the identifier
    buffer_struct* oid_text = nullptr;  // its dotted text, made when asked for
    bool empty_qualifiers = false;      // read with policyQualifiers 30 00
    std::vector<QualifierRecord*> qualifiers;

    PolicyRecord() = default;
    PolicyRecord(const PolicyRecord&) = delete;
    PolicyRecord& operator=(const PolicyRecord&) = delete;
    ~PolicyRecord() { clear(); }
    // Back to a fresh record (the qualifier index keeps its capacity).
    void clear() {
        oid = buffer_release(arena, oid);
        oid_text = buffer_free(oid_text);
        for (QualifierRecord*& q : qualifiers) release(arena, q);
        qualifiers.clear();
        empty_qualifiers = false;
        arena.clear();
    }
    long count() const { return static_cast<long>(qualifiers.size()); }
    // A zeroed record of the decode, or of the heap without an arena.
    template <class T>
    static T* make(Arena* a) {
        return a != nullptr ? a->make<T>() : new (std::nothrow) T();
    }
};

}  // namespace koa

using namespace koa;

namespace {

constexpr long kMaxNoticeNumbers = 16;
constexpr size_t kOrganizationSize = sizeof(noticeref_struct::organization);

const unsigned char kIdQtCps[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x02, 0x01};
const unsigned char kIdQtUnotice[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x02, 0x02};

// ---- records -------------------------------------------------------------

noticeref_struct* noticeref_dup(const noticeref_struct* ref) {
    auto* copy = static_cast<noticeref_struct*>(std::malloc(sizeof(noticeref_struct)));
    if (copy != nullptr) *copy = *ref;
    return copy;
}

// Copies (on the heap) that fail part-way come back NULL, every piece
// already copied released.
bool display_text_dup(const DisplayText& from, DisplayText* to) {
    to->tag = from.tag;
    return from.raw == nullptr || (to->raw = buffer_dup(from.raw)) != nullptr;
}

UserNoticeRecord* notice_dup(const Arena& heap, const UserNoticeRecord* n) {
    auto* copy = new (std::nothrow) UserNoticeRecord;
    if (copy == nullptr) return nullptr;
    if ((n->ref != nullptr && (copy->ref = noticeref_dup(n->ref)) == nullptr) ||
        (n->text != nullptr && (copy->text = text_dup(n->text)) == nullptr) ||
        !display_text_dup(n->text_read, &copy->text_read) || !display_text_dup(n->org_read, &copy->org_read))
        release(heap, copy);
    return copy;
}

QualifierRecord* qualifier_dup(const Arena& heap, const QualifierRecord* q) {
    auto* copy = new (std::nothrow) QualifierRecord;
    if (copy == nullptr) return nullptr;
    copy->type = q->type;
    if ((q->uri != nullptr && (copy->uri = text_dup(q->uri)) == nullptr) ||
        (q->notice != nullptr && (copy->notice = notice_dup(heap, q->notice)) == nullptr) ||
        (q->other != nullptr && (copy->other = buffer_dup(q->other)) == nullptr))
        release(heap, copy);
    return copy;
}

PolicyRecord* policy_dup(const PolicyRecord* p) {
    if (p == nullptr) return nullptr;
    auto* copy = new (std::nothrow) PolicyRecord;
    if (copy == nullptr) return nullptr;
    copy->oid = buffer_dup(p->oid);
    copy->empty_qualifiers = p->empty_qualifiers;
    try {
        copy->qualifiers.reserve(p->qualifiers.size());
        for (const QualifierRecord* q : p->qualifiers) {
            QualifierRecord* c = qualifier_dup(copy->arena, q);
            if (c == nullptr) break;  // the copy keeps what could be copied
            copy->qualifiers.push_back(c);
        }
    } catch (...) {
    }
    return copy;
}

// Sets the identifier from its content octets: in the arena when Decode
// reads it, else on the heap. Its text is made when asked for.
long policy_set_oid(PolicyRecord* p, const unsigned char* content, size_t length, Arena* arena) {
    if (!oid_well_formed(content, length)) return KOA_E_INPUT;
    buffer_struct* oid = arena != nullptr ? arena->buffer(content, length) : buffer_from(content, length);
    if (oid == nullptr) return KOA_E_MEMORY;
    buffer_release(p->arena, p->oid);
    p->oid = oid;
    p->oid_text = buffer_free(p->oid_text);
    return KOA_OK;
}

// A reference the encoder can read: a count within the numbers and an
// organization with its zero inside the field.
bool noticeref_valid(const noticeref_struct* ref) {
    return ref->count >= 0 && ref->count <= kMaxNoticeNumbers &&
           std::memchr(ref->organization, 0, kOrganizationSize) != nullptr;
}

// ---- encoders ------------------------------------------------------------

// A text as it was read, or a setter's GBK text: as `ascii_type` when it is
// ASCII, else converted to UTF-8 as a UTF8String (a VisibleString or
// IA5String cannot hold bytes above 0x7F).
long put_display_text(DerWriter& w, const DisplayText& read, const char* gbk, unsigned char ascii_type) {
    if (read.raw != nullptr || read.tag != 0) {
        const bool empty = buffer_empty(read.raw);
        w.put_element(read.tag, empty ? nullptr : read.raw->data, empty ? 0 : static_cast<size_t>(read.raw->length));
        return KOA_OK;
    }
    const auto* text = reinterpret_cast<const unsigned char*>(gbk);
    const size_t n = std::strlen(gbk);
    if (!HasNonAscii(text, n)) {
        w.put_element(ascii_type, text, n);
        return KOA_OK;
    }
    std::vector<unsigned char> utf8(gbk_to_utf8_size(n));
    size_t written = 0;
    if (GbkToUtf8(text, n, utf8.data(), utf8.size(), &written) < 0) return KOA_E_MEMORY;
    w.put_element(DER_UTF8_STRING, utf8.data(), written);
    return KOA_OK;
}

// NoticeReference ::= SEQUENCE { organization, noticeNumbers SEQUENCE OF INTEGER }
long put_noticeref(DerWriter& w, const noticeref_struct* ref, const DisplayText& org_read) {
    const size_t seq = w.begin(DER_SEQUENCE);
    const long rc = put_display_text(w, org_read, ref->organization, DER_IA5_STRING);
    if (rc < 0) return rc;
    const size_t numbers = w.begin(DER_SEQUENCE);
    for (long i = 0; i < ref->count; ++i) put_small_integer(w, ref->noticeNumbers[i]);
    w.end(numbers);
    w.end(seq);
    return KOA_OK;
}

void put_text(DerWriter& w, unsigned char identifier, const char* text) {
    w.put_element(identifier, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

// PolicyQualifierInfo ::= SEQUENCE { policyQualifierId, qualifier }. A
// qualifier without the value its type needs writes nothing, and so does a
// notice whose reference has no organization or no number. A qualifier of
// another kind is written as it was read.
long put_qualifier(DerWriter& w, const QualifierRecord* q) {
    if (q->type == 0 && !buffer_empty(q->other)) {
        w.put_raw(q->other->data, static_cast<size_t>(q->other->length));
        return KOA_OK;
    }
    if (q->type == 1 && q->uri != nullptr) {
        const size_t seq = w.begin(DER_SEQUENCE);
        put_oid(w, oid_bytes(kIdQtCps));
        put_text(w, DER_IA5_STRING, q->uri);
        w.end(seq);
        return KOA_OK;
    }
    if (q->type != 2 || q->notice == nullptr) return KOA_OK;
    const noticeref_struct* ref = q->notice->ref;
    if (ref != nullptr && (ref->organization[0] == '\0' || ref->count < 1)) return KOA_OK;
    const size_t seq = w.begin(DER_SEQUENCE);
    put_oid(w, oid_bytes(kIdQtUnotice));
    const size_t notice = w.begin(DER_SEQUENCE);
    long rc = ref != nullptr ? put_noticeref(w, ref, q->notice->org_read) : KOA_OK;
    if (rc == KOA_OK && q->notice->text != nullptr)
        rc = put_display_text(w, q->notice->text_read, q->notice->text, DER_VISIBLE_STRING);
    w.end(notice);
    w.end(seq);
    return rc;
}

// ---- decoders ------------------------------------------------------------

// DisplayText ::= CHOICE { ia5String, visibleString, bmpString, utf8String }
bool is_display_text(const DerElement& e) {
    // A UTF8String or BMPString must hold what its type says.
    return (e.is(DER_VISIBLE_STRING) || e.is(DER_BMP_STRING) || e.is(DER_UTF8_STRING) || e.is(DER_IA5_STRING)) &&
           any_well_formed(e);
}

// How the readers below work: everything they make goes into the arena of
// the record they fill; a check (keep false) reads every part all the same
// but keeps no text or copy.
struct Reading {
    Arena& arena;
    bool keep;
    // The records a check fills and forgets, on its stack.
    UserNoticeRecord* scratch_notice;
    noticeref_struct* scratch_ref;

    UserNoticeRecord* notice() const {
        if (keep) return arena.make<UserNoticeRecord>();
        *scratch_notice = UserNoticeRecord();
        return scratch_notice;
    }
    // A kept notice reference is zero-filled (callers copy it whole).
    noticeref_struct* ref() const { return keep ? arena.make<noticeref_struct>() : scratch_ref; }
    // Where a text is made: a check converts on the heap, and only when the
    // string type needs it.
    Arena* texts() const { return keep ? &arena : nullptr; }
};

// Keeps a DisplayText as it came, and gives its text in GBK.
long read_display_text(const DerElement& e, size_t max, DisplayText* read, char** text, const Reading& r) {
    long rc = text_from_element(e, max, r.keep ? text : nullptr, r.texts());
    if (rc < 0 || !r.keep) return rc;
    read->tag = e.identifier;
    if (e.length > 0 && (read->raw = r.arena.buffer(e.content, e.length)) == nullptr) return KOA_E_MEMORY;
    return KOA_OK;
}

long read_noticeref(const DerElement& element, noticeref_struct* ref, DisplayText* org_read, const Reading& r) {
    DerCursor fields = element.inside();
    DerElement org;
    DerCursor numbers;
    if (!fields.read_any(&org) || !is_display_text(org) || !fields.read_content(DER_SEQUENCE, &numbers) ||
        !fields.at_end())
        return KOA_E_INPUT;
    char* text = nullptr;
    long rc = read_display_text(org, kOrganizationSize - 1, org_read, &text, r);
    if (rc < 0) return rc;
    if (text != nullptr) std::memcpy(ref->organization, text, std::strlen(text) + 1);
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

long read_user_notice(DerCursor& c, UserNoticeRecord* notice, const Reading& r) {
    DerCursor fields;
    if (!c.read_content(DER_SEQUENCE, &fields) || !c.at_end()) return KOA_E_INPUT;
    DerElement e;
    if (fields.at_end()) return KOA_OK;
    if (fields.peek_identifier() == DER_SEQUENCE) {
        if (!fields.read_any(&e)) return KOA_E_INPUT;
        if ((notice->ref = r.ref()) == nullptr) return KOA_E_MEMORY;
        const long rc = read_noticeref(e, notice->ref, &notice->org_read, r);
        if (rc < 0) return rc;
        if (fields.at_end()) return KOA_OK;
    }
    if (!fields.read_any(&e) || !is_display_text(e) || !fields.at_end()) return KOA_E_INPUT;
    return read_display_text(e, KOA_NOTICE_TEXT_MAX, &notice->text_read, &notice->text, r);
}

// The qualifier is filled in place, so that what was read before a failure
// stays with the record.
long read_qualifier(const DerElement& element, QualifierRecord* q, const Reading& r) {
    DerCursor fields = element.inside();
    DerElement id;
    if (!fields.read_element(DER_OID, &id)) return KOA_E_INPUT;
    if (oid_equals(id, oid_bytes(kIdQtCps))) {
        q->type = 1;
        DerElement uri;
        if (!fields.read_element(DER_IA5_STRING, &uri) || !fields.at_end()) return KOA_E_INPUT;
        return text_from_element(uri, SIZE_MAX, r.keep ? &q->uri : nullptr, r.texts());
    }
    if (oid_equals(id, oid_bytes(kIdQtUnotice))) {
        q->type = 2;
        if ((q->notice = r.notice()) == nullptr) return KOA_E_MEMORY;
        return read_user_notice(fields, q->notice, r);
    }
    // A qualifier of another kind (qualifier ANY DEFINED BY its identifier)
    // is held whole, as type 0, and written again as it came. (The two
    // identifiers above are well formed: only another one is checked.)
    if (!oid_well_formed(id.content, id.length)) return KOA_E_INPUT;
    DerElement qualifier;
    // qualifier is not OPTIONAL: exactly one element follows the identifier.
    if (!fields.read_any(&qualifier) || !any_well_formed(qualifier) || !fields.at_end()) return KOA_E_INPUT;
    if (!r.keep) return KOA_OK;
    q->other = r.arena.buffer(element.start, element.size());
    return q->other != nullptr ? KOA_OK : KOA_E_MEMORY;
}

// A new qualifier at the end: from the arena for Decode, else the heap.
long add_qualifier(PolicyRecord* p, QualifierRecord** out, Arena* arena) {
    if (p->count() >= kExtensionListBound) return KOA_E_FULL;
    QualifierRecord* q = PolicyRecord::make<QualifierRecord>(arena);
    if (q == nullptr) return KOA_E_MEMORY;
    try {
        p->qualifiers.push_back(q);
    } catch (...) {
        release(p->arena, q);
        return KOA_E_MEMORY;
    }
    *out = q;
    return KOA_OK;
}

// PolicyInformation ::= SEQUENCE { policyIdentifier CertPolicyId,
//   policyQualifiers SEQUENCE SIZE (1..MAX) OF PolicyQualifierInfo OPTIONAL }
// Into a fresh record. A check (checked given) reads all the same but keeps
// nothing, and counts the qualifiers into *checked.
long read_policy(const unsigned char* in, long len, PolicyRecord* p, long* checked = nullptr) {
    const bool keep = checked == nullptr;
    DerCursor fields;
    DerElement id;
    if (open_value_sequence(in, len, &fields) < 0 || !fields.read_element(DER_OID, &id)) return KOA_E_INPUT;
    const bool has_qualifiers = !fields.at_end();
    long rc = KOA_OK;
    if (!keep) {
        rc = oid_well_formed(id.content, id.length) ? KOA_OK : KOA_E_INPUT;
    } else {
        // What a policy holds (identifier, qualifiers' records and texts)
        // takes about twice its DER, and a notice reference its record.
        const size_t room = 2 * static_cast<size_t>(len) + 64 + (has_qualifiers ? sizeof(noticeref_struct) : 0);
        rc = p->arena.reserve_exact(room) ? policy_set_oid(p, id.content, id.length, &p->arena) : KOA_E_MEMORY;
    }
    if (rc < 0) return rc;
    long n = 0;
    if (has_qualifiers) {
        DerCursor qualifiers;
        if (!fields.read_content(DER_SEQUENCE, &qualifiers) || !fields.at_end()) return KOA_E_INPUT;
        p->empty_qualifiers = qualifiers.at_end();
        QualifierRecord scratch;
        UserNoticeRecord scratch_notice;
        noticeref_struct scratch_ref;
        const Reading reading{p->arena, keep, &scratch_notice, &scratch_ref};
        for (; !qualifiers.at_end(); ++n) {
            DerElement e;
            QualifierRecord* q = &scratch;
            if (!qualifiers.read_element(DER_SEQUENCE, &e)) return KOA_E_INPUT;
            if (keep) {
                rc = add_qualifier(p, &q, &p->arena);
            } else {
                scratch = QualifierRecord();
                rc = n < kExtensionListBound ? KOA_OK : KOA_E_FULL;
            }
            if (rc == KOA_OK) rc = read_qualifier(e, q, reading);
            if (rc < 0) return rc;
        }
    }
    if (checked != nullptr) *checked = n;
    return KOA_OK;
}

QualifierRecord* qualifier_at(PolicyRecord* p, long i) {
    return p != nullptr && i >= 1 && i <= p->count() ? p->qualifiers[static_cast<size_t>(i - 1)] : nullptr;
}

}  // namespace

// ---- C_KOA_PolicyInfo ----------------------------------------------------

C_KOA_PolicyInfo::C_KOA_PolicyInfo() : m_policy(nullptr) {}

C_KOA_PolicyInfo::C_KOA_PolicyInfo(const C_KOA_PolicyInfo& other) : m_policy(policy_dup(other.m_policy)) {}

C_KOA_PolicyInfo& C_KOA_PolicyInfo::operator=(const C_KOA_PolicyInfo& other) {
    if (this != &other) {
        PolicyRecord* copy = policy_dup(other.m_policy);
        delete m_policy;
        m_policy = copy;
    }
    return *this;
}

C_KOA_PolicyInfo::~C_KOA_PolicyInfo() { delete m_policy; }

bool C_KOA_PolicyInfo::HaveRecord() {
    if (m_policy == nullptr) m_policy = new (std::nothrow) PolicyRecord;
    return m_policy != nullptr;
}

long C_KOA_PolicyInfo::SetPolicyOID(long (*arcs)[12], long n) {
    if (arcs == nullptr || n < 1 || n > kMaxArcs) return KOA_E_ARGUMENT;
    unsigned char content[kMaxArcs * 5];
    const long length = oid_encode(*arcs, n, content);
    if (length <= 0) return KOA_E_ARGUMENT;
    if (!HaveRecord()) return KOA_E_MEMORY;
    return policy_set_oid(m_policy, content, static_cast<size_t>(length), nullptr);
}

long C_KOA_PolicyInfo::GetPolicyOID(long (*arcs)[12], long* n) {
    if (m_policy == nullptr || arcs == nullptr) return KOA_OK;
    if (m_policy->oid == nullptr) {
        for (long& arc : *arcs) arc = -1;
        if (n != nullptr) *n = 0;
        return KOA_OK;
    }
    long held[kMaxArcs];
    const long count = oid_decode(held, m_policy->oid->data, m_policy->oid->length);
    if (count < 0) return KOA_E_FULL;  // more arcs (or larger ones) than the array holds
    std::memcpy(*arcs, held, sizeof(held));
    if (n != nullptr) *n = count;
    return KOA_OK;
}

long C_KOA_PolicyInfo::SetPolicyOIDText(char* oid) {
    if (!oid_text_strict(oid)) return KOA_E_ARGUMENT;
    buffer_struct* content = nullptr;
    long rc = oid_text_bytes(oid, std::strlen(oid), &content);
    if (rc > 0)
        rc = HaveRecord() ? policy_set_oid(m_policy, content->data, static_cast<size_t>(content->length), nullptr)
                          : KOA_E_MEMORY;
    buffer_free(content);
    return rc < 0 ? rc : KOA_OK;
}

buffer_struct* C_KOA_PolicyInfo::GetPolicyOIDText() {
    if (m_policy == nullptr || m_policy->oid == nullptr) return nullptr;
    if (m_policy->oid_text == nullptr)
        oid_bytes_text(m_policy->oid->data, static_cast<size_t>(m_policy->oid->length), &m_policy->oid_text);
    return m_policy->oid_text;
}

long C_KOA_PolicyInfo::GetQaulCount() { return m_policy ? m_policy->count() : 0; }

long C_KOA_PolicyInfo::AddQaul() {
    if (!HaveRecord()) return KOA_E_MEMORY;
    QualifierRecord* q = nullptr;
    return add_qualifier(m_policy, &q, nullptr);
}

long C_KOA_PolicyInfo::SetQaulType(long i, long type) {
    if (type != 1 && type != 2) return KOA_E_ARGUMENT;
    if (m_policy == nullptr) return KOA_OK;
    QualifierRecord* q = qualifier_at(m_policy, i);
    if (q == nullptr) return KOA_E_FULL;
    q->type = type;
    q->other = buffer_release(m_policy->arena, q->other);
    return KOA_OK;
}

long C_KOA_PolicyInfo::GetQaulType(long i, long* type) {
    if (m_policy == nullptr) return KOA_OK;
    QualifierRecord* q = qualifier_at(m_policy, i);
    if (q == nullptr) return KOA_E_FULL;
    if (type == nullptr) return KOA_E_ARGUMENT;
    *type = q->type;
    return KOA_OK;
}

long C_KOA_PolicyInfo::SetQaulCPSuri(long i, char* uri) {
    if (m_policy == nullptr) return KOA_OK;
    QualifierRecord* q = qualifier_at(m_policy, i);
    if (q == nullptr) return KOA_E_FULL;
    if (uri == nullptr) return KOA_E_ARGUMENT;
    char* copy = text_dup(uri);
    if (copy == nullptr) return KOA_E_MEMORY;
    release(m_policy->arena, q->uri);
    q->uri = copy;
    return KOA_OK;
}

char* C_KOA_PolicyInfo::GetQaulCPSuri(long i) {
    QualifierRecord* q = qualifier_at(m_policy, i);
    return q != nullptr ? q->uri : nullptr;
}

long C_KOA_PolicyInfo::SetQaulUserNotice(long i, char* text, noticeref_struct* ref) {
    if (m_policy == nullptr) return KOA_OK;
    QualifierRecord* q = qualifier_at(m_policy, i);
    if (q == nullptr) return KOA_E_FULL;
    if (text != nullptr && std::strlen(text) > static_cast<size_t>(KOA_NOTICE_TEXT_MAX)) return KOA_E_ARGUMENT;
    if (ref != nullptr && !noticeref_valid(ref)) return KOA_E_ARGUMENT;
    char* new_text = text ? text_dup(text) : nullptr;
    noticeref_struct* new_ref = ref ? noticeref_dup(ref) : nullptr;
    if ((text != nullptr && new_text == nullptr) || (ref != nullptr && new_ref == nullptr) ||
        (q->notice == nullptr && (q->notice = new (std::nothrow) UserNoticeRecord) == nullptr)) {
        std::free(new_text);
        std::free(new_ref);
        return KOA_E_MEMORY;
    }
    // What a setter gives is written from its GBK text, no longer as read.
    if (text != nullptr) {
        release(m_policy->arena, q->notice->text);
        q->notice->text = new_text;
        release(m_policy->arena, q->notice->text_read);
    }
    if (ref != nullptr) {
        release(m_policy->arena, q->notice->ref);
        q->notice->ref = new_ref;
        release(m_policy->arena, q->notice->org_read);
    }
    return KOA_OK;
}

long C_KOA_PolicyInfo::GetQaulUserNotice(long i, char* text, noticeref_struct* ref) {
    if (m_policy == nullptr) return KOA_OK;
    QualifierRecord* q = qualifier_at(m_policy, i);
    if (q == nullptr) return KOA_E_FULL;
    const UserNoticeRecord* notice = q->notice;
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

buffer_struct* C_KOA_PolicyInfo::GetQaulExplicitText(long i, long* type) {
    QualifierRecord* q = qualifier_at(m_policy, i);
    if (q == nullptr || q->notice == nullptr || q->notice->text_read.tag == 0) return nullptr;
    if (type != nullptr) *type = q->notice->text_read.tag;
    return q->notice->text_read.raw;
}

buffer_struct* C_KOA_PolicyInfo::GetQaulOrganization(long i, long* type) {
    QualifierRecord* q = qualifier_at(m_policy, i);
    if (q == nullptr || q->notice == nullptr || q->notice->org_read.tag == 0) return nullptr;
    if (type != nullptr) *type = q->notice->org_read.tag;
    return q->notice->org_read.raw;
}

buffer_struct* C_KOA_PolicyInfo::GetQaulOther(long i) {
    QualifierRecord* q = qualifier_at(m_policy, i);
    return q != nullptr ? q->other : nullptr;
}

long C_KOA_PolicyInfo::Encode(unsigned char* out) {
    if (m_policy == nullptr || m_policy->oid == nullptr) return 0;
    return encode_with(out, [&](DerWriter& w) -> long {
        const size_t seq = w.begin(DER_SEQUENCE);
        w.put_element(DER_OID, m_policy->oid->data, static_cast<size_t>(m_policy->oid->length));
        // policyQualifiers is left out when no qualifier is written (it
        // holds at least one), unless the value read held it empty.
        const size_t qualifiers_at = w.size();
        const size_t qualifiers = w.begin(DER_SEQUENCE);
        for (QualifierRecord* q : m_policy->qualifiers) {
            const long rc = put_qualifier(w, q);
            if (rc < 0) return rc;
        }
        const bool none = w.size() == qualifiers + 2;
        w.end(qualifiers);
        if (none && !m_policy->empty_qualifiers) w.truncate(qualifiers_at);
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_PolicyInfo::Decode(long len, unsigned char* in) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    // A fresh record: the one held, cleared, when there is one.
    if (m_policy != nullptr)
        m_policy->clear();
    else if ((m_policy = new (std::nothrow) PolicyRecord) == nullptr)
        return KOA_E_MEMORY;
    return read_policy(in, len, m_policy);
}

// ---- C_KOA_CertPolicy ----------------------------------------------------

namespace {

// Each element of the list must read as a PolicyInformation: the number of
// its qualifiers, or the code of the fault.
long check_policy(const DerElement& e) {
    PolicyRecord p;
    long qualifiers = 0;
    const long rc = read_policy(e.start, static_cast<long>(e.size()), &p, &qualifiers);
    return rc < 0 ? rc : qualifiers;
}

}  // namespace

C_KOA_CertPolicy::C_KOA_CertPolicy() : m_policies(nullptr), m_qualifiers(0) {}

C_KOA_CertPolicy::C_KOA_CertPolicy(const C_KOA_CertPolicy& other)
    : m_policies(rows_copy(other.m_policies)), m_qualifiers(other.m_qualifiers) {}

C_KOA_CertPolicy& C_KOA_CertPolicy::operator=(const C_KOA_CertPolicy& other) {
    if (this != &other) {
        rows_assign(&m_policies, other.m_policies);
        m_qualifiers = other.m_qualifiers;
    }
    return *this;
}

C_KOA_CertPolicy::~C_KOA_CertPolicy() { ElementList::release(m_policies); }

long C_KOA_CertPolicy::AddPolicy(buffer_struct* policyInformation) {
    const bool empty = buffer_empty(policyInformation);
    const long rc = ElementList::add(&m_policies, empty ? nullptr : policyInformation->data,
                                     empty ? 0 : static_cast<size_t>(policyInformation->length));
    if (rc == KOA_OK) m_qualifiers = -1;
    return rc;
}

long C_KOA_CertPolicy::GetPolicyCount() { return rows_count(m_policies); }

buffer_struct* C_KOA_CertPolicy::GetPolicy(long i) { return rows_at(m_policies, i, 0); }

long C_KOA_CertPolicy::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) -> long {
        const size_t seq = w.begin(DER_SEQUENCE);
        ElementList::put(m_policies, w);
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_CertPolicy::Decode(long len, unsigned char* in) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    return element_list_read(in, len, &m_policies, check_policy, &m_qualifiers);
}

long koa::policy_qualifiers_read(const C_KOA_CertPolicy& policies) { return policies.m_qualifiers; }
