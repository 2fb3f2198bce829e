// Key usage and extended key usage.
#include <cstring>
#include <utility>

#include "extension/bit_flags.h"
#include "extension/buffer_list.h"
#include "extension/buffer_rows.h"
#include "foundation/records.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "koaenc/extension.h"

using namespace koa;

namespace {

// The limit handed to the named-bit helpers: RFC 5280 defines nine key usage bits, from
// digitalSignature (0) to decipherOnly (8).
constexpr long kUsages = 9;

// These arrays hold content octets only, without tag and length, because they are compared with,
// and written as, the content of an OID element.
const unsigned char kServerAuth[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
const unsigned char kClientAuth[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02};
const unsigned char kCodeSigning[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03};
const unsigned char kEmailProtection[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x04};
const unsigned char kTimeStamping[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08};
const unsigned char kSmartCardLogon[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02, 0x02};
const unsigned char kEncryptingFileSystem[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x03, 0x04};
const unsigned char kOcspSigning[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x09};
const unsigned char kAnyExtendedKeyUsage[] = {0x55, 0x1D, 0x25, 0x00};

// Ties the flag a caller passes to the identifier that is stored; its index in kPurposes is also
// its rank when SetExtUsage picks a position.
struct Purpose {
    long bit;
    OidBytes oid;
};

// In the order the setters' purposes are written.
const Purpose kPurposes[] = {
    {KOA_EKU_SERVER_AUTH, oid_bytes(kServerAuth)},
    {KOA_EKU_CLIENT_AUTH, oid_bytes(kClientAuth)},
    {KOA_EKU_CODE_SIGNING, oid_bytes(kCodeSigning)},
    {KOA_EKU_EMAIL_PROTECTION, oid_bytes(kEmailProtection)},
    {KOA_EKU_TIME_STAMPING, oid_bytes(kTimeStamping)},
    {KOA_EKU_MS_SMARTCARD_LOGON, oid_bytes(kSmartCardLogon)},
    {KOA_EKU_MS_EFS, oid_bytes(kEncryptingFileSystem)},
    {KOA_EKU_OCSP_SIGNING, oid_bytes(kOcspSigning)},
    {KOA_EKU_ANY, oid_bytes(kAnyExtendedKeyUsage)},
};
// One past the last index: the nine rows have ranks 0 to 8, so an identifier outside the table
// gets 9 and sorts after them all.
constexpr long kUnknownRank = sizeof(kPurposes) / sizeof(kPurposes[0]);

// The position of a purpose in kPurposes, kUnknownRank for one it does not
// name.
long purpose_rank(const unsigned char* content, size_t length) {
    for (long r = 0; r < kUnknownRank; ++r)
        if (oid_equals(content, length, kPurposes[r].oid)) return r;
    return kUnknownRank;
}
long purpose_rank(const buffer_struct* b) { return purpose_rank(b->data, static_cast<size_t>(b->length)); }

// The whole value is compared, so two flags joined in one value match no row and give NULL.
const Purpose* purpose_of_bit(long v) {
    for (const Purpose& p : kPurposes)
        if (p.bit == v) return &p;
    return nullptr;
}

}  // namespace

// ---- C_KOA_KeyUsage ------------------------------------------------------

C_KOA_KeyUsage::C_KOA_KeyUsage() : m_bits(0), m_count(0) {}
// The members are plain numbers that own nothing, so the default copy is enough.
C_KOA_KeyUsage::C_KOA_KeyUsage(const C_KOA_KeyUsage&) = default;
C_KOA_KeyUsage& C_KOA_KeyUsage::operator=(const C_KOA_KeyUsage&) = default;
C_KOA_KeyUsage::~C_KOA_KeyUsage() = default;

long C_KOA_KeyUsage::SetUsage(long u) {
    // m_bits and m_count are changed together, because Encode needs both to write the bit string.
    named_bit_set(&m_bits, &m_count, u, kUsages);
    return KOA_OK;
}

long C_KOA_KeyUsage::GetUsage(long u) { return named_bit_get(m_bits, m_count, u, kUsages); }

long koa::key_usages_set(const C_KOA_KeyUsage& usage) { return named_bits_set(usage.m_bits, usage.m_count, kUsages); }

long C_KOA_KeyUsage::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        put_named_bits(w, m_bits, m_count);
        return KOA_OK;
    });
}

long C_KOA_KeyUsage::Decode(long len, unsigned char* in) {
    // A negative length is an error, while absent input is accepted and leaves the usages held
    // before untouched.
    if (len < 0) return KOA_E_ARGUMENT;
    if (in == nullptr || len == 0) return KOA_OK;
    DerCursor input = DerCursor::of(in, len);
    DerElement e;
    // Exactly one BIT STRING is taken; any byte after it makes the value invalid.
    if (!input.read_element(DER_BIT_STRING, &e) || !input.at_end()) return KOA_E_INPUT;
    // RFC 5280 4.2.1.3: a keyUsage sets at least one bit (and one without
    // could not be written back). Trailing zero bits are kept as they came:
    // roots of the system store carry them.
    long bits = 0;
    // The count travels with the bits so that trailing zero bits can be written again; the bits
    // alone would not show them.
    long count = 0;
    if (get_named_bits(e, &bits, &count) < 0 || bits == 0) return KOA_E_INPUT;
    // Set only after every check, so refused input leaves the old usages in place.
    m_bits = bits;
    m_count = count;
    return KOA_OK;
}

// ---- C_KOA_ExtKeyUsage ---------------------------------------------------

namespace koa {
// The purposes in the order they are written: identifiers (content octets)
// and, beside them, their dotted texts, made when a getter asks. An object
// without purposes holds no list.
struct PurposeList : BufferRows<2> {
    using BufferRows<2>::BufferRows;
    // The columns of a row: the identifier is filled by add, while the text can still be missing.
    enum : size_t { kOid, kText };

    const buffer_struct* oid(long i) const { return at(i, kOid); }
    // Returns the position from 1, or 0 when the identifier is not held, so callers can test the
    // result against 0.
    long find(const unsigned char* content, size_t length) const {
        for (long i = 1; i <= count(); ++i)
            if (oid_equals(content, length, OidBytes{oid(i)->data, static_cast<size_t>(oid(i)->length)})) return i;
        return 0;
    }
    // Inserts at position `at` (1..count + 1). -6 past the bound, -3 on
    // memory.
    long add(long at, const unsigned char* content, size_t length) {
        if (count() >= kExtensionListBound) return KOA_E_FULL;
        // The bytes are stored before the row is inserted, so running out of memory here cannot
        // leave a row without an identifier.
        buffer_struct* id = keep(content, length);
        Row* row = id != nullptr ? insert(at) : nullptr;
        if (row == nullptr) return KOA_E_MEMORY;
        (*row)[kOid] = id;
        return KOA_OK;
    }
};
}  // namespace koa

namespace {

long purpose_count(const PurposeList* list) { return rows_count(list); }
// The list may be null, which means no purposes, so nothing is found.
long purpose_find(const PurposeList* list, OidBytes oid) { return list != nullptr ? list->find(oid.data, oid.length) : 0; }

// Adds a purpose at position at, making the list for the first one.
long purpose_add(PurposeList** list, long at, const unsigned char* content, size_t length) {
    // Works through the caller's pointer, because the list may have to be made here.
    PurposeList* l = rows_for_adding(list, length + 64);
    return l != nullptr ? l->add(at, content, length) : KOA_E_MEMORY;
}

}  // namespace

C_KOA_ExtKeyUsage::C_KOA_ExtKeyUsage() : m_purposes(nullptr) {}
C_KOA_ExtKeyUsage::C_KOA_ExtKeyUsage(const C_KOA_ExtKeyUsage& other) : m_purposes(rows_copy(other.m_purposes)) {}
C_KOA_ExtKeyUsage& C_KOA_ExtKeyUsage::operator=(const C_KOA_ExtKeyUsage& other) {
    // Assigning an object to itself is skipped, as the list to be replaced would also be the
    // source.
    if (this != &other) rows_assign(&m_purposes, other.m_purposes);
    return *this;
}
C_KOA_ExtKeyUsage::~C_KOA_ExtKeyUsage() { PurposeList::release(m_purposes); }

long C_KOA_ExtKeyUsage::SetExtUsage(long v) {
    const Purpose* p = purpose_of_bit(v);
    // An unknown flag and a purpose already held both count as success and change nothing, so no
    // purpose is added twice here.
    if (p == nullptr || purpose_find(m_purposes, p->oid) != 0) return KOA_OK;
    // Before the first purpose that the table puts later (unknown ones last).
    const long rank = purpose_rank(p->oid.data, p->oid.length);
    // With ranks 0 and 7 held, a purpose of rank 3 passes the first (0 <= 3), stops at the second
    // (7 > 3) and is inserted at position 2. The count is tested before oid(at), so the scan never
    // reads past the end. Lists filled by AddPurposeOID or Decode need not be sorted; the scan
    // still stops at the first later rank.
    long at = 1;
    while (at <= purpose_count(m_purposes) && purpose_rank(m_purposes->oid(at)) <= rank) ++at;
    return purpose_add(&m_purposes, at, p->oid.data, p->oid.length);
}

long C_KOA_ExtKeyUsage::GetExtUsage(long v) {
    const Purpose* p = purpose_of_bit(v);
    return p != nullptr && purpose_find(m_purposes, p->oid) != 0 ? 1 : 0;
}

// Adds at the end whatever the rank, unlike SetExtUsage; an identifier already held is not added
// again.
long C_KOA_ExtKeyUsage::AddPurposeOID(char* oid) {
    if (!oid_text_strict(oid)) return KOA_E_ARGUMENT;
    buffer_struct* content = nullptr;
    long rc = oid_text_bytes(oid, std::strlen(oid), &content);
    // Only a view into content, which is why content is freed after purpose_add has stored the
    // bytes. When the conversion gave no buffer, the view is empty.
    const OidBytes id{content != nullptr ? content->data : nullptr, content != nullptr ? static_cast<size_t>(content->length) : 0};
    if (rc > 0 && purpose_find(m_purposes, id) == 0)
        rc = purpose_add(&m_purposes, purpose_count(m_purposes) + 1, id.data, id.length);
    buffer_free(content);
    // A positive result is left over when the purpose was already there; callers see KOA_OK for
    // it.
    return rc < 0 ? rc : KOA_OK;
}

long C_KOA_ExtKeyUsage::GetPurposeCount() { return purpose_count(m_purposes); }

buffer_struct* C_KOA_ExtKeyUsage::GetPurposeOID(long i) {
    return oid_text_column<2>(m_purposes, i, PurposeList::kOid, PurposeList::kText);
}

long C_KOA_ExtKeyUsage::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        // Without purposes the count is 0, so the null list is not dereferenced and the SEQUENCE
        // is written with empty content.
        for (long i = 1; i <= purpose_count(m_purposes); ++i) {
            const buffer_struct* b = m_purposes->oid(i);
            w.put_element(DER_OID, b->data, static_cast<size_t>(b->length));
        }
        w.end(seq);
        return KOA_OK;
    });
}

// Replaces all purposes rather than adding to them. They are gathered in a separate list whose
// owner releases it on an early return, so a failure leaves the old purposes held.
long C_KOA_ExtKeyUsage::Decode(long len, unsigned char* in) {
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    DerCursor purposes;
    if (open_value_sequence(in, len, &purposes) < 0) return KOA_E_INPUT;
    // An OID element takes at least three bytes, so 30 bytes of content hold at most ten purposes.
    RowsOwner<PurposeList> read(PurposeList::make_for_value<PurposeList>(purposes.remaining(), 3));  // 06 01 xx
    if (!read) return KOA_E_MEMORY;
    while (!purposes.at_end()) {
        DerElement e;
        if (!purposes.read_element(DER_OID, &e) || !oid_well_formed(e.content, e.length)) return KOA_E_INPUT;
        // Appended in input order, without a search for duplicates, so Encode writes the sequence
        // as it came. Too many purposes end the read with the code from add.
        const long rc = read->add(read->count() + 1, e.content, e.length);
        if (rc < 0) return rc;
    }
    rows_replace(&m_purposes, std::move(read));
    return KOA_OK;
}
