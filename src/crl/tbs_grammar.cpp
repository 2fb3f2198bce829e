// The grammar of TBSCertList (RFC 5280, 5.1):
//   TBSCertList ::= SEQUENCE {
//     version Version OPTIONAL, signature AlgorithmIdentifier, issuer Name,
//     thisUpdate Time, nextUpdate Time OPTIONAL,
//     revokedCertificates SEQUENCE OF SEQUENCE {
//       userCertificate CertificateSerialNumber, revocationDate Time,
//       crlEntryExtensions Extensions OPTIONAL } OPTIONAL,
//     crlExtensions [0] EXPLICIT Extensions OPTIONAL }
#include <cstring>

#include "crl/crl_internal.h"
#include "foundation/codec.h"
#include "foundation/extension_list.h"
#include "foundation/extension_record.h"
#include "foundation/name_check.h"

namespace koa {

namespace {

constexpr unsigned char kCrlExtensionsTag = 0xA0;  // [0] EXPLICIT

bool is_time(int identifier) { return identifier == DER_UTC_TIME || identifier == DER_GENERALIZED_TIME; }

}  // namespace

long read_tbs_fields(DerCursor& c, TbsListFields* f) {
    DerCursor probe = c;
    TbsListFields r;
    if (!probe.read_element(DER_SEQUENCE, &r.whole)) return KOA_E_INPUT;
    DerCursor in = r.whole.inside();

    // version Version OPTIONAL -- if present, MUST be v2
    if (!in.read_optional(DER_INTEGER, &r.version, &r.has_version)) return KOA_E_INPUT;
    if (r.has_version && (!integer_minimal(r.version) || get_small_integer(r.version, &r.version_number) < 0 ||
                          r.version_number != 1))
        return KOA_E_INPUT;
    // signature, issuer, thisUpdate, nextUpdate OPTIONAL
    const long rc = alg_read(in, &r.alg);
    if (rc < 0) return rc;
    r.sign_algo = r.alg.number;
    if (!read_name(in, &r.issuer) || !read_time(in, &r.this_update)) return KOA_E_INPUT;
    if (is_time(in.peek_identifier())) {
        if (!read_time(in, &r.next_update)) return KOA_E_INPUT;
        r.has_next_update = true;
    }
    // revokedCertificates SEQUENCE OF ... OPTIONAL: absent when empty
    DerElement entries;
    bool has_entries = false;
    if (!in.read_optional(DER_SEQUENCE, &entries, &has_entries) || (has_entries && entries.length == 0))
        return KOA_E_INPUT;
    if (has_entries) r.entries = entries.inside();
    // crlExtensions [0] EXPLICIT Extensions OPTIONAL, v2 only
    DerElement explicit_tag;
    bool has_extensions = false;
    if (!in.read_optional(kCrlExtensionsTag, &explicit_tag, &has_extensions)) return KOA_E_INPUT;
    if (has_extensions) {
        DerCursor inner = explicit_tag.inside();
        if (r.version_number != 1 || !inner.read_content(DER_SEQUENCE, &r.extensions) || !inner.at_end())
            return KOA_E_INPUT;
        const long listed = check_extension_list(r.extensions);
        if (listed < 0) return listed;
    }
    if (!in.at_end()) return KOA_E_INPUT;

    *f = r;
    c = probe;
    return KOA_OK;
}

namespace {

// The entry's fields as read_revoked_entry reads them; `date` (converted)
// and `recent` given when every check is made.
long read_entry_fields(DerCursor& entries, long version, RevokedEntryFields* e, bool check_contents,
                       datetime_struct* date, RecentExtensions* recent, SeenExtensions* seen) {
    DerCursor fields;
    // userCertificate CertificateSerialNumber
    if (!entries.read_content(DER_SEQUENCE, &fields)) return KOA_E_INPUT;
    if (!fields.read_element(DER_INTEGER, &e->serial) || !integer_minimal(e->serial)) return KOA_E_INPUT;
    // revocationDate Time: checked here (and converted when asked) unless
    // the caller converts it next with the same reader, which checks it as
    // it reads
    if (check_contents && date == nullptr) {
        if (!read_time(fields, &e->date)) return KOA_E_INPUT;
    } else {
        if (!is_time(fields.peek_identifier()) || !fields.read_any(&e->date)) return KOA_E_INPUT;
        if (date != nullptr && time_decode(e->date, date) < 0) return KOA_E_INPUT;
    }
    // crlEntryExtensions Extensions OPTIONAL, v2 only
    DerElement extensions;
    if (!fields.read_optional(DER_SEQUENCE, &extensions, &e->has_extensions) || !fields.at_end())
        return KOA_E_INPUT;
    e->extensions = e->has_extensions ? extensions.inside() : DerCursor();
    if (!e->has_extensions) return KOA_OK;
    if (version != 1) return KOA_E_INPUT;
    if (!check_contents) return KOA_OK;
    return recent != nullptr ? recent->check(e->extensions, seen) : check_extension_list(e->extensions);
}

long note_extension(void* context, const ExtensionView& ext, long number) {
    auto* seen = static_cast<SeenExtensions*>(context);
    if (seen->count++ == 0) {
        seen->number = number;
        seen->critical = ext.critical;
        seen->value = ext.value;
        seen->value_length = ext.value_length;
    }
    return KOA_OK;
}

// Whether n bytes at a and b are equal: a reason code's list is a dozen
// octets, compared in two loads each rather than by a call.
bool same_bytes(const unsigned char* a, const unsigned char* b, size_t n) {
    if (n < 8 || n > 16) return std::memcmp(a, b, n) == 0;
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

}  // namespace

long RecentExtensions::check(DerCursor content, SeenExtensions* seen) {
    const unsigned char* bytes = content.data();
    const size_t n = content.remaining();
    if (n == 0) return check_extension_list(content);  // refused: SIZE (1..MAX)
    // Lists of one entry type mostly differ in their last octet (a reason
    // code's value).
    Slot& slot = slots_[(n + bytes[n - 1]) % kSlots];
    if (slot.length != n || !same_bytes(slot.bytes, bytes, n)) {
        SeenExtensions found;
        const long rc = check_extension_list(content, note_extension, &found);
        if (rc < 0) return rc;
        slot.bytes = bytes;
        slot.length = n;
        slot.seen = found;
        slot.value_at = static_cast<size_t>(found.value - bytes);
    }
    if (seen != nullptr) {
        *seen = slot.seen;
        seen->value = bytes + slot.value_at;
    }
    return KOA_OK;
}

long read_revoked_entry(DerCursor& entries, long version, RevokedEntryFields* e, bool check_contents) {
    return read_entry_fields(entries, version, e, check_contents, nullptr, nullptr, nullptr);
}

long read_revoked_entry(DerCursor& entries, long version, RevokedEntryFields* e, datetime_struct* date,
                        RecentExtensions& recent, SeenExtensions* seen) {
    return read_entry_fields(entries, version, e, true, date, &recent, seen);
}

long check_entries(DerCursor entries, long version) {
    RecentExtensions recent;
    long count = 0;
    for (; !entries.at_end(); ++count) {
        RevokedEntryFields entry;
        const long rc = read_revoked_entry(entries, version, &entry, nullptr, recent, nullptr);
        if (rc < 0) return rc;
    }
    return count;
}

long read_tbs_list_body(DerCursor& c, DerElement* tbs, DerElement* inner_algorithm) {
    DerCursor probe = c;
    TbsListFields f;
    long rc = read_tbs_fields(probe, &f);
    if (rc < 0) return rc;
    if ((rc = check_entries(f.entries, f.version_number)) < 0) return rc;
    *tbs = f.whole;
    *inner_algorithm = f.alg.whole;
    c = probe;
    return KOA_OK;
}

}  // namespace koa
