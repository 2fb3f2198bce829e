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

long read_revoked_entry(DerCursor& entries, long version, RevokedEntryFields* e, bool check_contents) {
    DerCursor fields;
    // userCertificate CertificateSerialNumber
    if (!entries.read_content(DER_SEQUENCE, &fields)) return KOA_E_INPUT;
    if (!fields.read_element(DER_INTEGER, &e->serial) || !integer_minimal(e->serial)) return KOA_E_INPUT;
    // revocationDate Time: checked here unless the caller converts it next
    // with the same reader, which checks it as it reads
    if (check_contents) {
        if (!read_time(fields, &e->date)) return KOA_E_INPUT;
    } else if (!is_time(fields.peek_identifier()) || !fields.read_any(&e->date)) {
        return KOA_E_INPUT;
    }
    // crlEntryExtensions Extensions OPTIONAL, v2 only
    DerElement extensions;
    if (!fields.read_optional(DER_SEQUENCE, &extensions, &e->has_extensions) || !fields.at_end())
        return KOA_E_INPUT;
    e->extensions = e->has_extensions ? extensions.inside() : DerCursor();
    if (!e->has_extensions) return KOA_OK;
    if (version != 1) return KOA_E_INPUT;
    return check_contents ? check_extension_list(e->extensions) : KOA_OK;
}

namespace {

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

// The short header of an element with this identifier at p, of the n bytes
// left: its content length, which fits. -1 for any other header (a long
// length included, which the general reader then judges).
inline long short_header(const unsigned char* p, size_t n, unsigned char identifier) {
    if (n < 2 || p[0] != identifier || p[1] >= 0x80 || p[1] > n - 2) return -1;
    return p[1];
}

// The entry at p in its common shape, every check made: SEQUENCE {
// INTEGER, UTCTime or GeneralizedTime, SEQUENCE OPTIONAL } with short
// lengths throughout. The entry's size, or 0 when it has another shape or
// fails a check (the general reader then gives the verdict), or the code of
// its extensions' check.
long scan_short(const unsigned char* p, size_t n, long version, RecentExtensions& recent, ScannedEntry* out) {
    const long whole = short_header(p, n, DER_SEQUENCE);
    if (whole < 0) return 0;
    const unsigned char* q = p + 2;
    const unsigned char* end = q + whole;
    const long serial = short_header(q, static_cast<size_t>(end - q), DER_INTEGER);
    if (serial < 1) return 0;
    // Minimal: the first nine bits neither all zero nor all one.
    if (serial > 1 && ((q[2] == 0 && q[3] < 0x80) || (q[2] == 0xFF && q[3] >= 0x80))) return 0;
    out->serial = q + 2;
    out->serial_length = static_cast<size_t>(serial);
    q += 2 + serial;
    if (end - q < 2) return 0;
    out->generalized = q[0] == DER_GENERALIZED_TIME;
    const long text = short_header(q, static_cast<size_t>(end - q), out->generalized ? DER_GENERALIZED_TIME : DER_UTC_TIME);
    if (text < 0 || !time_text_read(q + 2, static_cast<size_t>(text), out->generalized, &out->date)) return 0;
    q += 2 + text;
    out->has_extensions = q != end;
    if (out->has_extensions) {
        const long list = short_header(q, static_cast<size_t>(end - q), DER_SEQUENCE);
        if (list < 0 || q + 2 + list != end || version != 1) return 0;
        const long rc = recent.check(DerCursor(q + 2, static_cast<size_t>(list)), &out->seen);
        if (rc < 0) return rc;
    }
    return 2 + whole;
}

}  // namespace

long RecentExtensions::remember(Slot& slot, DerCursor content) {
    SeenExtensions found;
    const long rc = check_extension_list(content, note_extension, &found);
    if (rc < 0) return rc;
    slot.bytes = content.data();
    slot.length = content.remaining();
    slot.seen = found;
    slot.value_at = static_cast<size_t>(found.value - slot.bytes);
    return KOA_OK;
}

long scan_revoked_entry(DerCursor& entries, long version, RecentExtensions& recent, ScannedEntry* out) {
    const unsigned char* p = entries.data();
    const size_t n = entries.remaining();
    const long size = scan_short(p, n, version, recent, out);
    if (size < 0) return size;
    if (size > 0) {
        entries = DerCursor(p + size, n - static_cast<size_t>(size));
        return KOA_OK;
    }
    RevokedEntryFields f;
    long rc = read_revoked_entry(entries, version, &f, false);
    if (rc < 0) return rc;
    out->serial = f.serial.content;
    out->serial_length = f.serial.length;
    out->generalized = f.date.is(DER_GENERALIZED_TIME);
    if (!time_text_read(f.date.content, f.date.length, out->generalized, &out->date)) return KOA_E_INPUT;
    out->has_extensions = f.has_extensions;
    return f.has_extensions ? recent.check(f.extensions, &out->seen) : KOA_OK;
}

long check_entries(DerCursor entries, long version) {
    RecentExtensions recent;
    long count = 0;
    for (; !entries.at_end(); ++count) {
        ScannedEntry entry;
        const long rc = scan_revoked_entry(entries, version, recent, &entry);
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
