// Authority (and subject) information access: every access method.
#include <cstring>
#include <utility>

#include "extension/buffer_list.h"
#include "extension/buffer_rows.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/extension.h"
#include "name/general_name.h"

namespace koa {

// The access descriptions in order: method identifier (content octets), its
// dotted text (made when a getter asks) and location (DER of one
// GeneralName; NULL for an empty one given to AddAuthInfo). An object
// without descriptions holds no list.
struct AccessList : BufferRows<3> {
    using BufferRows<3>::BufferRows;
    // kText stays NULL when add() makes a row; oid_text_column fills it the first time
    // GetAccessMethodOID asks.
    enum : size_t { kMethod, kText, kLocation };

    const buffer_struct* method(long i) const { return at(i, kMethod); }
    buffer_struct* location(long i) const { return at(i, kLocation); }
    // -6 past the bound, -3 on memory.
    long add(const unsigned char* method, size_t method_length, const unsigned char* location, size_t location_length) {
        // The bound is tested before anything is copied, because bytes put in the arena stay there
        // until the whole list is released.
        if (count() >= kExtensionListBound) return KOA_E_FULL;
        buffer_struct* m = keep(method, method_length);
        buffer_struct* l = location_length > 0 ? keep(location, location_length) : nullptr;
        // A NULL location is a fault when there were bytes to copy, and a valid row when
        // location_length is 0. If a copy failed, insert is not called, so no half-filled row
        // shows up in the count.
        Row* row = m != nullptr && (l != nullptr || location_length == 0) ? insert(count() + 1) : nullptr;
        if (row == nullptr) return KOA_E_MEMORY;
        (*row)[kMethod] = m;
        (*row)[kLocation] = l;
        return KOA_OK;
    }
};

}  // namespace koa

using namespace koa;

namespace {

// id-ad (1.3.6.1.5.5.7.48) and the methods under it that have a number:
// the number is the last arc.
const unsigned char kIdAd[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30};
constexpr long kNumberedMethods[] = {KOA_AD_OCSP, KOA_AD_CA_ISSUERS, KOA_AD_TIME_STAMPING, KOA_AD_CA_REPOSITORY};

bool numbered(long method) {
    for (long m : kNumberedMethods)
        if (m == method) return true;
    return false;
}

// The number of a method identifier, KOA_AD_UNKNOWN for any other.
long method_number(const buffer_struct* oid) {
    // The identifier must be exactly 8 octets, the 7 of kIdAd and one more. An arc of 128 or above
    // takes two octets in DER, so such a method comes out as KOA_AD_UNKNOWN, as does an identifier
    // that is kIdAd alone.
    if (oid == nullptr || oid->length != sizeof(kIdAd) + 1 || std::memcmp(oid->data, kIdAd, sizeof(kIdAd)) != 0)
        return KOA_AD_UNKNOWN;
    const long last = oid->data[sizeof(kIdAd)];
    return numbered(last) ? last : KOA_AD_UNKNOWN;
}

// GeneralName ::= CHOICE { otherName [0], rfc822Name [1], dNSName [2],
// x400Address [3], directoryName [4], ediPartyName [5],
// uniformResourceIdentifier [6], iPAddress [7], registeredID [8] }, as
// C_KOA_GeneralName reads it.
bool is_general_name(const DerElement& e) { return e.is_context() && e.tag <= 8 && general_name_reads(e); }

long access_count(const AccessList* list) { return rows_count(list); }
buffer_struct* access_location(const AccessList* list, long i) { return rows_at(list, i, AccessList::kLocation); }

// Appends a description, making the list for the first one.
long access_add(AccessList** list, const unsigned char* method, size_t method_length, const unsigned char* location,
                size_t location_length) {
    // The size matters for the first description, when the arena is made; a list already held
    // ignores it. If add() then fails, an empty list stays held, which counts 0 just as NULL does.
    AccessList* l = rows_for_adding(list, method_length + location_length + 96);
    return l != nullptr ? l->add(method, method_length, location, location_length) : KOA_E_MEMORY;
}

// The (1-based) position among all descriptions of the i-th caIssuers one;
// 0 when there is none.
long ca_issuers_position(const AccessList* list, long i) {
    // The && order makes i go down at caIssuers rows alone. With the methods OCSP, caIssuers,
    // caIssuers and i = 2, row 2 brings i to 1 and row 3 brings it to 0, so 3 is returned.
    for (long k = 1; k <= access_count(list); ++k)
        if (method_number(list->method(k)) == KOA_AD_CA_ISSUERS && --i == 0) return k;
    return 0;
}

}  // namespace

C_KOA_AuthInfoAccess::C_KOA_AuthInfoAccess() : m_access(nullptr) {}

// A deep copy in an arena of its own: the two objects share no records, and each destructor
// releases its own list.
C_KOA_AuthInfoAccess::C_KOA_AuthInfoAccess(const C_KOA_AuthInfoAccess& other)
    : m_access(rows_copy(other.m_access)) {}

C_KOA_AuthInfoAccess& C_KOA_AuthInfoAccess::operator=(const C_KOA_AuthInfoAccess& other) {
    if (this != &other) rows_assign(&m_access, other.m_access);
    return *this;
}

C_KOA_AuthInfoAccess::~C_KOA_AuthInfoAccess() { AccessList::release(m_access); }

long C_KOA_AuthInfoAccess::AddAuthInfo(buffer_struct* generalName) {
    unsigned char method[sizeof(kIdAd) + 1];
    std::memcpy(method, kIdAd, sizeof(kIdAd));
    method[sizeof(kIdAd)] = KOA_AD_CA_ISSUERS;
    // An empty name is accepted here, unlike in AddAccess and AddAccessOID. It becomes a row with
    // a NULL location, which is counted but which Encode leaves out.
    const bool empty = buffer_empty(generalName);
    return access_add(&m_access, method, sizeof(method), empty ? nullptr : generalName->data,
                         empty ? 0 : static_cast<size_t>(generalName->length));
}

long C_KOA_AuthInfoAccess::GetAuthInfoCount() {
    long n = 0;
    // Rows with a NULL location count too, so the numbers match those of GetAuthInfo, which can
    // therefore return NULL for an i within the count.
    for (long k = 1; k <= access_count(m_access); ++k)
        if (method_number(m_access->method(k)) == KOA_AD_CA_ISSUERS) ++n;
    return n;
}

buffer_struct* C_KOA_AuthInfoAccess::GetAuthInfo(long i) {
    // When there is no i-th caIssuers row the position is 0, which rows_at answers with NULL.
    return i >= 1 ? access_location(m_access, ca_issuers_position(m_access, i)) : nullptr;
}

long C_KOA_AuthInfoAccess::AddAccess(long method, buffer_struct* location) {
    // Checking against kNumberedMethods first means the narrowing to one octet below is not
    // applied to an arbitrary long. Other methods go through AddAccessOID.
    if (!numbered(method) || buffer_empty(location)) return KOA_E_ARGUMENT;
    unsigned char oid[sizeof(kIdAd) + 1];
    std::memcpy(oid, kIdAd, sizeof(kIdAd));
    oid[sizeof(kIdAd)] = static_cast<unsigned char>(method);
    return access_add(&m_access, oid, sizeof(oid), location->data, static_cast<size_t>(location->length));
}

long C_KOA_AuthInfoAccess::AddAccessOID(char* method, buffer_struct* location) {
    if (!oid_text_strict(method) || buffer_empty(location)) return KOA_E_ARGUMENT;
    buffer_struct* oid = nullptr;
    long rc = oid_text_bytes(method, std::strlen(method), &oid);
    if (rc > 0)
        rc = access_add(&m_access, oid->data, static_cast<size_t>(oid->length), location->data,
                           static_cast<size_t>(location->length));
    // The list keeps its own copy of the octets, so the temporary record is freed whether or not
    // the row was added.
    buffer_free(oid);
    return rc < 0 ? rc : KOA_OK;
}

long C_KOA_AuthInfoAccess::GetAccessCount() { return access_count(m_access); }

long C_KOA_AuthInfoAccess::GetAccessMethod(long i) {
    const buffer_struct* oid = rows_at(m_access, i, AccessList::kMethod);
    // A position outside 1..count gives KOA_E_FULL, while a row whose identifier has no number
    // gives KOA_AD_UNKNOWN.
    return oid != nullptr ? method_number(oid) : KOA_E_FULL;
}

buffer_struct* C_KOA_AuthInfoAccess::GetAccessMethodOID(long i) {
    return oid_text_column<3>(m_access, i, AccessList::kMethod, AccessList::kText);
}

// The record belongs to the list. Adding rows moves the row array but not the records, so the
// pointer stays good until Decode, assignment or destruction releases the list.
buffer_struct* C_KOA_AuthInfoAccess::GetAccessLocation(long i) { return access_location(m_access, i); }

long C_KOA_AuthInfoAccess::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        for (long i = 1; i <= access_count(m_access); ++i) {
            const buffer_struct* method = m_access->method(i);
            const buffer_struct* location = m_access->location(i);
            // Skipping before begin() keeps an empty inner SEQUENCE out of the output. The method
            // needs no such test, since add() makes no row without one.
            if (buffer_empty(location)) continue;  // a description needs its location
            const size_t description = w.begin(DER_SEQUENCE);
            w.put_element(DER_OID, method->data, static_cast<size_t>(method->length));
            // The location is held as a complete element, header included, so it goes out raw,
            // whereas the method is held as bare content and needs its header written.
            w.put_raw(location->data, static_cast<size_t>(location->length));
            w.end(description);
        }
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_AuthInfoAccess::Decode(long len, unsigned char* in) {
    if (len < 0) return KOA_E_ARGUMENT;
    // No input counts as success and leaves the descriptions already held in place; it does not
    // clear them.
    if (in == nullptr || len == 0) return KOA_OK;
    DerCursor descriptions;
    if (open_value_sequence(in, len, &descriptions) < 0) return KOA_E_INPUT;
    // The 7 sets how many rows are reserved: 70 bytes of content give 70 / 7 + 1 = 11 rows.
    RowsOwner<AccessList> read(AccessList::make_for_value<AccessList>(descriptions.remaining(), 7));  // 30 05 06 01 xx 82 00
    if (!read) return KOA_E_MEMORY;
    while (!descriptions.at_end()) {
        // AccessDescription ::= SEQUENCE { accessMethod OBJECT IDENTIFIER,
        //                                  accessLocation GeneralName }
        DerCursor fields;
        DerElement method;
        DerElement location;
        // The order of the tests matters, as each uses what the one before it read. The closing
        // at_end() refuses a description with anything after its location.
        if (!descriptions.read_content(DER_SEQUENCE, &fields) || !fields.read_element(DER_OID, &method) ||
            !oid_well_formed(method.content, method.length) || !fields.read_any(&location) ||
            !is_general_name(location) || !fields.at_end())
            return KOA_E_INPUT;
        // The method is passed without its header and the location with it, the same forms the
        // adders store. On a negative code, such as KOA_E_FULL at the 257th description, the owner
        // releases the partial list.
        const long rc = read->add(method.content, method.length, location.start, location.size());
        if (rc < 0) return rc;
    }
    // The held list changes here and nowhere earlier, so a failed read leaves the object as it
    // was.
    rows_replace(&m_access, std::move(read));
    return KOA_OK;
}
