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

long read_tbs_fields(DerCursor& c, TbsListFields* f, const AlgorithmRead* outer) {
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
    const long rc = alg_read(in, &r.alg, outer);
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

long scan_general(DerCursor& entries, long version, RecentExtensions& recent, ScannedEntry* out) {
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

long check_entries(DerCursor entries, long version, unsigned char* copy) {
    RecentExtensions recent;
    // The check reads the input itself: the copy only goes first, so
    // that the check finds each stretch in cache.
    const unsigned char* start = entries.data();
    CopyAhead ahead(start, copy, copy != nullptr ? entries.remaining() : 0);
    long count = 0;
    for (; !entries.at_end(); ++count) {
        ahead.before(static_cast<size_t>(entries.data() - start), kLongestShortEntry);
        ScannedEntry entry;
        const long rc = scan_revoked_entry(entries, version, recent, &entry);
        if (rc < 0) return rc;
    }
    ahead.until(SIZE_MAX);
    return count;
}

long read_tbs_list_body(DerCursor& c, const AlgorithmRead* outer, DerElement* tbs, DerElement* inner_algorithm,
                        unsigned char* copy) {
    DerCursor probe = c;
    TbsListFields f;
    long rc = read_tbs_fields(probe, &f, outer);
    if (rc < 0) return rc;
    // The entries (most of a long list) are copied as they are checked, the
    // fields either side of them whole.
    const unsigned char* whole = f.whole.start;
    const size_t head = f.entries.remaining() > 0 ? static_cast<size_t>(f.entries.data() - whole) : f.whole.size();
    const size_t tail = f.whole.size() - head - f.entries.remaining();
    if (copy != nullptr) std::memcpy(copy, whole, head);
    if ((rc = check_entries(f.entries, f.version_number, copy != nullptr ? copy + head : nullptr)) < 0) return rc;
    if (copy != nullptr) std::memcpy(copy + head + f.entries.remaining(), whole + head + f.entries.remaining(), tail);
    *tbs = f.whole;
    *inner_algorithm = f.alg.whole;
    c = probe;
    return KOA_OK;
}

}  // namespace koa
