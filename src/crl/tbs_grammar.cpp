// The grammar of TBSCertList (RFC 5280, 5.1):
//   TBSCertList ::= SEQUENCE {
//     version Version OPTIONAL, signature AlgorithmIdentifier, issuer Name,
//     thisUpdate Time, nextUpdate Time OPTIONAL,
//     revokedCertificates SEQUENCE OF SEQUENCE {
//       userCertificate CertificateSerialNumber, revocationDate Time,
//       crlEntryExtensions Extensions OPTIONAL } OPTIONAL,
//     crlExtensions [0] EXPLICIT Extensions OPTIONAL }
#include "crl/crl_internal.h"
#include "foundation/algorithm.h"
#include "foundation/codec.h"
#include "foundation/extension_record.h"
#include "foundation/name_check.h"

namespace koa {

namespace {

constexpr unsigned char kCrlExtensionsTag = 0xA0;  // [0] EXPLICIT

bool is_time(int identifier) { return identifier == DER_UTC_TIME || identifier == DER_GENERALIZED_TIME; }

// The shape of `Extensions` content: every element an Extension with a
// well-formed identifier.
bool extensions_well_formed(DerCursor extensions) {
    while (!extensions.at_end()) {
        ExtensionView ext;
        if (read_extension(extensions, &ext) < 0 || !oid_well_formed(ext.oid, ext.oid_length)) return false;
    }
    return true;
}

}  // namespace

long read_tbs_fields(DerCursor& c, TbsListFields* f) {
    DerCursor probe = c;
    TbsListFields r;
    if (!probe.read_element(DER_SEQUENCE, &r.whole)) return KOA_E_INPUT;
    DerCursor in = r.whole.inside();

    if (!in.read_optional(DER_INTEGER, &r.version, &r.has_version) || (r.has_version && r.version.length == 0))
        return KOA_E_INPUT;
    const long rc = alg_read(in, &r.alg);
    if (rc < 0) return rc;
    r.sign_algo = r.alg.number;
    if (!read_name(in, &r.issuer) || !read_time(in, &r.this_update)) return KOA_E_INPUT;
    if (is_time(in.peek_identifier())) {
        if (!read_time(in, &r.next_update)) return KOA_E_INPUT;
        r.has_next_update = true;
    }
    DerElement entries;
    bool has_entries = false;
    if (!in.read_optional(DER_SEQUENCE, &entries, &has_entries)) return KOA_E_INPUT;
    if (has_entries) r.entries = entries.inside();
    DerElement explicit_tag;
    bool has_extensions = false;
    if (!in.read_optional(kCrlExtensionsTag, &explicit_tag, &has_extensions)) return KOA_E_INPUT;
    if (has_extensions) {
        DerCursor inner = explicit_tag.inside();
        if (!inner.read_content(DER_SEQUENCE, &r.extensions) || !inner.at_end()) return KOA_E_INPUT;
    }
    if (!in.at_end()) return KOA_E_INPUT;

    *f = r;
    c = probe;
    return KOA_OK;
}

long read_revoked_entry(DerCursor& entries, RevokedEntryFields* e) {
    DerCursor fields;
    if (!entries.read_content(DER_SEQUENCE, &fields)) return KOA_E_INPUT;
    if (!fields.read_element(DER_INTEGER, &e->serial) || e->serial.length == 0) return KOA_E_INPUT;
    if (!read_time(fields, &e->date)) return KOA_E_INPUT;
    DerElement extensions;
    if (!fields.read_optional(DER_SEQUENCE, &extensions, &e->has_extensions)) return KOA_E_INPUT;
    e->extensions = e->has_extensions ? extensions.inside() : DerCursor();
    return fields.at_end() ? KOA_OK : KOA_E_INPUT;
}

long check_tbs_cert_list(DerCursor& c, DerElement* tbs) {
    DerCursor probe = c;
    TbsListFields f;
    const long rc = read_tbs_fields(probe, &f);
    if (rc < 0) return rc;
    while (!f.entries.at_end()) {
        RevokedEntryFields entry;
        if (read_revoked_entry(f.entries, &entry) < 0 || !extensions_well_formed(entry.extensions))
            return KOA_E_INPUT;
    }
    if (!extensions_well_formed(f.extensions)) return KOA_E_INPUT;
    *tbs = f.whole;
    c = probe;
    return KOA_OK;
}

}  // namespace koa
