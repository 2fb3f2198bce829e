/*
 * Holds the tables of hashes, signature algorithms, key types and curves, and reads, checks and
 * writes AlgorithmIdentifiers by them. Reading goes from the identifier to a row, whose parameter
 * rule decides what may follow; for RSASSA-PSS the parameters then pick the final row. What the
 * number alone cannot reproduce is kept as bytes by alg_keep, and alg_encode later takes those
 * bytes back after alg_check has matched them to the number. The tables are constant and lookups
 * return pointers into them, or null when no row matches.
 */
#include "foundation/algorithm.h"

#include <cstring>

#include "foundation/arena.h"
#include "foundation/records.h"

namespace koa {

namespace {

// 1.2.840.113549.1.1.n (PKCS #1)
#define KOA_PKCS1(n) {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, n}
// 2.16.840.1.101.3.4.g.n (NIST algorithms)
#define KOA_NIST(g, n) {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, g, n}
// 1.2.840.10045.4.3.n (ecdsa-with-SHA2)
#define KOA_ECDSA(n) {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, n}
// 1.2.156.10197.1.n (GM/T), n above 127 in two octets
#define KOA_GMT(hi, lo) {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, hi, lo}

const unsigned char kMd2Rsa[] = KOA_PKCS1(0x02), kMd5Rsa[] = KOA_PKCS1(0x04), kSha1Rsa[] = KOA_PKCS1(0x05),
                    kSha224Rsa[] = KOA_PKCS1(0x0E), kSha256Rsa[] = KOA_PKCS1(0x0B), kSha384Rsa[] = KOA_PKCS1(0x0C),
                    kSha512Rsa[] = KOA_PKCS1(0x0D), kRsaPss[] = KOA_PKCS1(0x0A), kMgf1[] = KOA_PKCS1(0x08),
                    kRsaEncryption[] = KOA_PKCS1(0x01);
const unsigned char kSha1RsaOiw[] = {0x2B, 0x0E, 0x03, 0x02, 0x1D};  // 1.3.14.3.2.29, read only
const unsigned char kDsaSha1[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x03};
const unsigned char kIdDsa[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
const unsigned char kDsaSha256[] = KOA_NIST(0x03, 0x02);
const unsigned char kEcdsaSha256[] = KOA_ECDSA(0x02), kEcdsaSha384[] = KOA_ECDSA(0x03),
                    kEcdsaSha512[] = KOA_ECDSA(0x04);
const unsigned char kIdEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const unsigned char kEd25519[] = {0x2B, 0x65, 0x70}, kEd448[] = {0x2B, 0x65, 0x71};
// An arc above 127 is split into base-128 digits, with the high bit set on all but the last: 501
// is 3 * 128 + 117, hence 0x83, 0x75.
const unsigned char kSm2Sm3[] = KOA_GMT(0x83, 0x75);  // .501
const unsigned char kSm3[] = KOA_GMT(0x83, 0x11);     // .401
const unsigned char kCurveSm2[] = KOA_GMT(0x82, 0x2D);  // .301
const unsigned char kCurveP256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const unsigned char kCurveP384[] = {0x2B, 0x81, 0x04, 0x00, 0x22}, kCurveP521[] = {0x2B, 0x81, 0x04, 0x00, 0x23};
const unsigned char kMd2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02},
                    kMd5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
const unsigned char kSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
const unsigned char kSha224[] = KOA_NIST(0x02, 0x04), kSha256[] = KOA_NIST(0x02, 0x01),
                    kSha384[] = KOA_NIST(0x02, 0x02), kSha512[] = KOA_NIST(0x02, 0x03);
#undef KOA_PKCS1
#undef KOA_NIST
#undef KOA_ECDSA
#undef KOA_GMT

// The third column is the digest length in octets; pss_params_write uses it as the salt length.
// HashId::None has no row, so hash_row gives null for it.
const HashRow kHashes[] = {
    {HashId::Md2, oid_bytes(kMd2), 16, "md2"},          {HashId::Md5, oid_bytes(kMd5), 16, "md5"},
    {HashId::Sha1, oid_bytes(kSha1), 20, "sha1"},       {HashId::Sha224, oid_bytes(kSha224), 28, "sha224"},
    {HashId::Sha256, oid_bytes(kSha256), 32, "sha256"}, {HashId::Sha384, oid_bytes(kSha384), 48, "sha384"},
    {HashId::Sha512, oid_bytes(kSha512), 64, "sha512"}, {HashId::Sm3, oid_bytes(kSm3), 32, "sm3"},
};

// Row order matters where an identifier repeats: the three PSS rows share one, and a search by
// identifier stops at the SHA-256 row. alg_read then moves to the right row by the hash in the
// parameters. The Ed25519 and Ed448 rows carry HashId::None, because these schemes take no
// separate digest. Only the SM2 row names a curve.
const SignatureRow kSignatures[] = {
    {KOA_ALG_MD2_RSA, oid_bytes(kMd2Rsa), ParamRule::Null, HashId::Md2, KeyKind::Rsa, "md2WithRSAEncryption"},
    {KOA_ALG_MD5_RSA, oid_bytes(kMd5Rsa), ParamRule::Null, HashId::Md5, KeyKind::Rsa, "md5WithRSAEncryption"},
    {KOA_ALG_SHA1_RSA, oid_bytes(kSha1Rsa), ParamRule::Null, HashId::Sha1, KeyKind::Rsa, "sha1WithRSAEncryption"},
    // dsa-with-sha1 keeps the NULL the library always wrote for it.
    {KOA_ALG_DSA_SHA1, oid_bytes(kDsaSha1), ParamRule::Null, HashId::Sha1, KeyKind::Dsa, "dsaWithSHA1"},
    {KOA_ALG_SHA224_RSA, oid_bytes(kSha224Rsa), ParamRule::Null, HashId::Sha224, KeyKind::Rsa,
     "sha224WithRSAEncryption"},
    {KOA_ALG_SHA256_RSA, oid_bytes(kSha256Rsa), ParamRule::Null, HashId::Sha256, KeyKind::Rsa,
     "sha256WithRSAEncryption"},
    {KOA_ALG_SHA384_RSA, oid_bytes(kSha384Rsa), ParamRule::Null, HashId::Sha384, KeyKind::Rsa,
     "sha384WithRSAEncryption"},
    {KOA_ALG_SHA512_RSA, oid_bytes(kSha512Rsa), ParamRule::Null, HashId::Sha512, KeyKind::Rsa,
     "sha512WithRSAEncryption"},
    {KOA_ALG_RSA_PSS_SHA256, oid_bytes(kRsaPss), ParamRule::Pss, HashId::Sha256, KeyKind::RsaPss, "rsassaPss"},
    {KOA_ALG_RSA_PSS_SHA384, oid_bytes(kRsaPss), ParamRule::Pss, HashId::Sha384, KeyKind::RsaPss, "rsassaPss"},
    {KOA_ALG_RSA_PSS_SHA512, oid_bytes(kRsaPss), ParamRule::Pss, HashId::Sha512, KeyKind::RsaPss, "rsassaPss"},
    {KOA_ALG_ECDSA_SHA256, oid_bytes(kEcdsaSha256), ParamRule::Absent, HashId::Sha256, KeyKind::Ec,
     "ecdsa-with-SHA256"},
    {KOA_ALG_ECDSA_SHA384, oid_bytes(kEcdsaSha384), ParamRule::Absent, HashId::Sha384, KeyKind::Ec,
     "ecdsa-with-SHA384"},
    {KOA_ALG_ECDSA_SHA512, oid_bytes(kEcdsaSha512), ParamRule::Absent, HashId::Sha512, KeyKind::Ec,
     "ecdsa-with-SHA512"},
    {KOA_ALG_ED25519, oid_bytes(kEd25519), ParamRule::Absent, HashId::None, KeyKind::Ed25519, "ED25519"},
    {KOA_ALG_ED448, oid_bytes(kEd448), ParamRule::Absent, HashId::None, KeyKind::Ed448, "ED448"},
    {KOA_ALG_SM2_SM3, oid_bytes(kSm2Sm3), ParamRule::Absent, HashId::Sm3, KeyKind::Ec, "SM2-with-SM3", KOA_CURVE_SM2},
    {KOA_ALG_DSA_SHA256, oid_bytes(kDsaSha256), ParamRule::Absent, HashId::Sha256, KeyKind::Dsa, "dsa_with_SHA256"},
};

// A row serves both the public and the private number of a key type. Identifiers do not repeat
// here, so a search by identifier is unambiguous. The 32 and 57 are the fixed key sizes in octets
// of Ed25519 and Ed448.
const KeyRow kKeys[] = {
    {KeyKind::Rsa, KOA_KEY_RSA_PUBLIC, KOA_KEY_RSA_PRIVATE, oid_bytes(kRsaEncryption), KeyParamRule::Null, 0,
     "rsaEncryption"},
    {KeyKind::Dsa, KOA_KEY_DSA_PUBLIC, KOA_KEY_DSA_PRIVATE, oid_bytes(kIdDsa), KeyParamRule::DssOptional, 0,
     "dsaEncryption"},
    {KeyKind::Ec, KOA_KEY_EC_PUBLIC, KOA_KEY_EC_PRIVATE, oid_bytes(kIdEcPublicKey), KeyParamRule::NamedCurve, 0,
     "id-ecPublicKey"},
    {KeyKind::Ed25519, KOA_KEY_ED25519_PUBLIC, KOA_KEY_ED25519_PRIVATE, oid_bytes(kEd25519), KeyParamRule::Absent,
     32, "ED25519"},
    {KeyKind::Ed448, KOA_KEY_ED448_PUBLIC, KOA_KEY_ED448_PRIVATE, oid_bytes(kEd448), KeyParamRule::Absent, 57,
     "ED448"},
    {KeyKind::RsaPss, KOA_KEY_RSA_PSS_PUBLIC, KOA_KEY_RSA_PSS_PRIVATE, oid_bytes(kRsaPss), KeyParamRule::PssOptional,
     0, "rsassaPss"},
};

// The octet count is the bit count rounded up: 521 bits need 66 octets, as 65 hold just 520. The
// last name is null for SM2, so it must be tested before use.
const CurveRow kCurves[] = {
    {KOA_CURVE_P256, oid_bytes(kCurveP256), 32, 256, "prime256v1", "P-256"},
    {KOA_CURVE_P384, oid_bytes(kCurveP384), 48, 384, "secp384r1", "P-384"},
    {KOA_CURVE_P521, oid_bytes(kCurveP521), 66, 521, "secp521r1", "P-521"},
    {KOA_CURVE_SM2, oid_bytes(kCurveSm2), 32, 256, "SM2", nullptr},
};

// Something to point at when a NULL is written with length 0; the byte itself is not part of the
// output.
const unsigned char kNullContent[] = {0};

// The first row of a table whose field matches.
template <class Row, size_t N, class Match>
const Row* find_row(const Row (&rows)[N], Match match) {
    // A plain scan in table order, which is what lets the first PSS row answer for the shared
    // identifier.
    for (const Row& r : rows)
        if (match(r)) return &r;
    return nullptr;
}

// The tag alone is not enough: a NULL with content is refused.
bool is_null(const DerElement& e) { return e.is(DER_NULL) && e.length == 0; }

// A whole AlgorithmIdentifier rather than its parameters: a SEQUENCE whose
// first element is an OBJECT IDENTIFIER (no parameters of the table start so).
bool holds_whole_identifier(const buffer_struct* params) {
    if (buffer_empty(params)) return false;
    DerElement seq;
    DerElement first;
    DerCursor c(params->data, static_cast<size_t>(params->length));
    // Only the start is looked at; alg_check tests separately that nothing follows. PSS parameters
    // are a SEQUENCE too, but their fields open with a context tag such as 0xA0, so they are not
    // mistaken for an identifier.
    return c.read_element(DER_SEQUENCE, &seq) && seq.inside().peek(&first) && first.is(DER_OID);
}

// One element filling the buffer exactly.
bool single_element(const buffer_struct* b, DerElement* e) {
    // The buffer must not be empty; alg_check has ruled that out before it calls.
    DerCursor c(b->data, static_cast<size_t>(b->length));
    return c.read_any(e) && c.at_end();
}

// HashAlgorithm ::= SEQUENCE { OBJECT IDENTIFIER, NULL OPTIONAL }.
long read_hash_identifier(DerCursor& c, HashId* hash) {
    DerCursor fields;
    DerElement oid;
    DerElement params;
    bool has_params = false;
    // Both an absent NULL and an empty one are accepted, but nothing after it. Bytes behind the
    // SEQUENCE stay in c for the caller to judge.
    if (!c.read_content(DER_SEQUENCE, &fields) || !fields.read_element(DER_OID, &oid) ||
        !oid_well_formed(oid.content, oid.length) || !fields.read_optional(DER_NULL, &params, &has_params) ||
        (has_params && params.length != 0) || !fields.at_end())
        return KOA_E_INPUT;
    const HashRow* row = hash_row_of(oid.content, oid.length);
    // A well-formed identifier of an unlisted hash is KOA_E_UNSUPPORTED, which callers pass on, as
    // distinct from KOA_E_INPUT for broken encoding.
    if (row == nullptr) return KOA_E_UNSUPPORTED;
    *hash = row->id;
    return KOA_OK;
}

// The NULL is always written, although the reader also accepts its absence. hash must have a row
// in kHashes, since the row is used without a test.
void write_hash_identifier(DerWriter& w, HashId hash) {
    const size_t seq = w.begin(DER_SEQUENCE);
    put_oid(w, hash_row(hash)->oid);
    w.put_element(DER_NULL, kNullContent, 0);
    w.end(seq);
}

// One [n] EXPLICIT field of RSASSA-PSS-params, when present: *inner is its
// content.
bool read_explicit(DerCursor& c, int n, DerCursor* inner, bool* present) {
    DerElement tagged;
    // 0xA0 | n is the context tag in constructed form, so field 1 is looked for as 0xA1. An absent
    // field leaves *inner as it was, possibly still on an earlier field, so callers must test
    // *present before using it.
    if (!c.read_optional(static_cast<unsigned char>(0xA0 | n), &tagged, present)) return false;
    if (*present) *inner = tagged.inside();
    return true;
}

long read_small_integer(DerCursor& c, long* value) {
    // The integer must fill the field, fit a long and not be negative.
    DerElement e;
    if (!c.read_element(DER_INTEGER, &e) || !c.at_end() || get_small_integer(e, value) < 0 || *value < 0)
        return KOA_E_INPUT;
    return KOA_OK;
}

}  // namespace

// ---- rows ------------------------------------------------------------------

const HashRow* hash_row(HashId id) {
    return find_row(kHashes, [&](const HashRow& r) { return r.id == id; });
}
const HashRow* hash_row_of(const unsigned char* oid, size_t n) {
    return find_row(kHashes, [&](const HashRow& r) { return oid_equals(oid, n, r.oid); });
}
const SignatureRow* signature_row(long number) {
    return find_row(kSignatures, [&](const SignatureRow& r) { return r.number == number; });
}
const SignatureRow* signature_row_of(const unsigned char* oid, size_t n) {
    // The second identifier for SHA-1 with RSA leads to the ordinary row. Its octets differ from
    // row->oid, which is how alg_read notices that the number alone would not reproduce the input.
    if (oid_equals(oid, n, oid_bytes(kSha1RsaOiw))) return signature_row(KOA_ALG_SHA1_RSA);
    return find_row(kSignatures, [&](const SignatureRow& r) { return oid_equals(oid, n, r.oid); });
}
const KeyRow* key_row(long type) {
    // Accepts the public or the private number; a caller that needs to know which was given must
    // compare it with the row.
    return find_row(kKeys, [&](const KeyRow& r) { return r.public_type == type || r.private_type == type; });
}
const KeyRow* key_row_of(const unsigned char* oid, size_t n) {
    return find_row(kKeys, [&](const KeyRow& r) { return oid_equals(oid, n, r.oid); });
}
const KeyRow* key_row_of(KeyKind kind) {
    return find_row(kKeys, [&](const KeyRow& r) { return r.kind == kind; });
}
const CurveRow* curve_row(long number) {
    return find_row(kCurves, [&](const CurveRow& r) { return r.number == number; });
}
const CurveRow* curve_row_of(const unsigned char* oid, size_t n) {
    return find_row(kCurves, [&](const CurveRow& r) { return oid_equals(oid, n, r.oid); });
}

bool signature_fits_key(long algorithm, long key_type, const unsigned char* curve, size_t curve_length) {
    const SignatureRow* sig = signature_row(algorithm);
    const KeyRow* key = key_row(key_type);
    // Without a row for either side there is nothing to compare, and the answer is true. A true
    // result therefore does not show that the numbers are known.
    if (sig == nullptr || key == nullptr) return true;
    // Key kind alone cannot tell SM2 from the other curves, as they all are KeyKind::Ec: an SM2
    // signature with a P-256 key is refused here. A null curve skips this test and leaves the
    // decision to the kinds.
    if (sig->curve != 0 && curve != nullptr && !oid_equals(curve, curve_length, curve_row(sig->curve)->oid))
        return false;
    // A PSS signature is made with an RSA key of either identifier; a key
    // restricted to PSS makes nothing else.
    if (sig->key == KeyKind::RsaPss) return key->kind == KeyKind::Rsa || key->kind == KeyKind::RsaPss;
    return sig->key == key->kind;
}

// Parameters belong to the algorithm they were set for, so a change of number drops them, while
// setting the same number again keeps them. Set the number before the parameters, or the new
// parameters are released here.
void sign_algo_set(long* number, buffer_struct** params, long algorithm, const Arena* arena) {
    if (algorithm != *number) *params = buffer_release(arena, *params);
    *number = algorithm;
}

long sign_params_set(buffer_struct** slot, const buffer_struct* params, const Arena* arena) {
    // Empty parameters clear the slot, which makes alg_encode write the default ones for the
    // algorithm. Nothing is matched against the algorithm here; alg_check does that.
    if (buffer_empty(params)) {
        *slot = buffer_release(arena, *slot);
        return KOA_OK;
    }
    return buffer_set(arena, slot, params);
}

// ---- RSASSA-PSS-params -------------------------------------------------------
//   RSASSA-PSS-params ::= SEQUENCE {
//     hashAlgorithm    [0] HashAlgorithm DEFAULT sha1,
//     maskGenAlgorithm [1] MaskGenAlgorithm DEFAULT mgf1SHA1,
//     saltLength       [2] INTEGER DEFAULT 20,
//     trailerField     [3] TrailerField DEFAULT trailerFieldBC }

long pss_params_read(const DerElement& params, PssParams* pss) {
    // The four fields are optional but must come in order. One that is out of place is not picked
    // up by the later reads and is caught by the final at_end: with [2] before [0], the [0] is
    // left over and the result is KOA_E_INPUT.
    if (!params.is(DER_SEQUENCE)) return KOA_E_INPUT;
    DerCursor fields = params.inside();
    DerCursor inner;
    bool present = false;
    long rc = KOA_OK;

    // Absent fields keep the values of a fresh record. Results gather here and reach *pss only at
    // the end, so a failed read leaves the caller's record untouched.
    PssParams r;
    if (!read_explicit(fields, 0, &inner, &present)) return KOA_E_INPUT;
    // The first error wins: a code from the hash reader is returned as it is, and trailing bytes
    // inside the field become KOA_E_INPUT.
    if (present && ((rc = read_hash_identifier(inner, &r.hash)) < 0 || !inner.at_end()))
        return rc < 0 ? rc : KOA_E_INPUT;

    // MaskGenAlgorithm ::= SEQUENCE { id-mgf1, HashAlgorithm }
    if (!read_explicit(fields, 1, &inner, &present)) return KOA_E_INPUT;
    if (present) {
        DerCursor mgf;
        DerElement oid;
        if (!inner.read_content(DER_SEQUENCE, &mgf) || !inner.at_end() || !mgf.read_element(DER_OID, &oid) ||
            !oid_well_formed(oid.content, oid.length))
            return KOA_E_INPUT;
        // MGF1 is the one mask function handled. The hash that follows is stored apart from the
        // message hash, and the two are not compared here.
        if (!oid_equals(oid, oid_bytes(kMgf1))) return KOA_E_UNSUPPORTED;
        if ((rc = read_hash_identifier(mgf, &r.mgf_hash)) < 0) return rc;
        if (!mgf.at_end()) return KOA_E_INPUT;
    }

    if (!read_explicit(fields, 2, &inner, &present)) return KOA_E_INPUT;
    if (present && read_small_integer(inner, &r.salt) < 0) return KOA_E_INPUT;
    if (!read_explicit(fields, 3, &inner, &present)) return KOA_E_INPUT;
    if (present) {
        if (read_small_integer(inner, &r.trailer) < 0) return KOA_E_INPUT;
        if (r.trailer != 1) return KOA_E_UNSUPPORTED;  // 1 is the only trailer field defined
    }
    if (!fields.at_end()) return KOA_E_INPUT;
    *pss = r;
    return KOA_OK;
}

// Writes one fixed profile: the same hash for the message and for MGF1, and a salt as long as the
// digest. With SHA-256 the salt field is A2 03 02 01 20. The three hashes with a PSS row differ
// from the SHA-1 default, and their lengths 32, 48 and 64 from the default salt of 20, so these
// fields cannot be left out; the trailer keeps its default and is omitted.
void pss_params_write(DerWriter& w, HashId hash) {
    const size_t seq = w.begin(DER_SEQUENCE);
    const size_t hash_field = w.begin(0xA0);
    write_hash_identifier(w, hash);
    w.end(hash_field);
    const size_t mgf_field = w.begin(0xA1);
    const size_t mgf = w.begin(DER_SEQUENCE);
    put_oid(w, oid_bytes(kMgf1));
    write_hash_identifier(w, hash);
    w.end(mgf);
    w.end(mgf_field);
    const size_t salt = w.begin(0xA2);
    put_small_integer(w, static_cast<long>(hash_row(hash)->length));
    w.end(salt);
    w.end(seq);
}

// ---- AlgorithmIdentifier ---------------------------------------------------

long alg_decode(const unsigned char* oid, size_t length) {
    // Sees no parameters, so the PSS identifier gives the number of the first PSS row, SHA-256,
    // whatever hash is really in use. alg_read tells them apart.
    const SignatureRow* row = signature_row_of(oid, length);
    return row != nullptr ? row->number : KOA_ALG_UNKNOWN;
}

long alg_read(DerCursor& c, AlgorithmRead* a) {
    // Reading runs on a copy, and c moves on only at full success. The record has no such
    // protection: after a failure *a may be partly filled and must not be used.
    DerCursor probe = c;
    // Filled in place: a fresh record and a copy would cost more than the
    // reads.
    AlgorithmRead& r = *a;
    r.number = KOA_ALG_UNKNOWN;
    // Stays true while the number, together with PSS parameters where there are some, is enough to
    // write the same identifier again; alg_kept relies on it.
    r.canonical = true;
    if (!probe.read_element(DER_SEQUENCE, &r.whole)) return KOA_E_INPUT;
    DerCursor fields = r.whole.inside();
    if (!fields.read_element(DER_OID, &r.oid) || !oid_well_formed(r.oid.content, r.oid.length)) return KOA_E_INPUT;
    r.has_params = !fields.at_end();
    // The record may hold parameters from an earlier read, so their absence has to be written too.
    if (!r.has_params) r.params = DerElement();
    else if (!fields.read_any(&r.params) || !any_well_formed(r.params)) return KOA_E_INPUT;
    if (!fields.at_end()) return KOA_E_INPUT;

    const SignatureRow* row = signature_row_of(r.oid.content, r.oid.length);
    if (row == nullptr) {
        // An unlisted identifier is not an error: the number stays KOA_ALG_UNKNOWN and alg_kept
        // then keeps the whole element.
        r.canonical = false;
    } else {
        r.number = row->number;
        r.canonical = oid_equals(r.oid, row->oid);
        switch (row->params) {
        case ParamRule::Null:
            if (!r.has_params)
                r.canonical = false;  // RFC 4055 2.1: an absent NULL is read too
            else if (!is_null(r.params))
                return KOA_E_INPUT;
            break;
        case ParamRule::Absent:
            if (r.has_params) return KOA_E_INPUT;
            break;
        case ParamRule::Pss: {
            // Required on a signature (RFC 4055 3.1); the hash picks the row.
            PssParams pss;
            if (!r.has_params) return KOA_E_INPUT;
            const long rc = pss_params_read(r.params, &pss);
            if (rc < 0) return rc;
            // The row found by identifier is just the first PSS row; this search replaces it by
            // the one for the hash read. SHA-384 leads to KOA_ALG_RSA_PSS_SHA384, while SHA-224
            // has no PSS row and ends as KOA_E_UNSUPPORTED.
            row = find_row(kSignatures,
                           [&](const SignatureRow& s) { return s.params == ParamRule::Pss && s.hash == pss.hash; });
            if (row == nullptr) return KOA_E_UNSUPPORTED;
            r.number = row->number;
            break;
        }
        }
    }
    c = probe;
    return KOA_OK;
}

// A shortcut for an identifier that repeats, as a certificate carries its signature algorithm
// twice. When the next bytes equal those of same, its result is taken over without a second parse;
// otherwise the full read runs. same may be null, but else must come from a successful read whose
// bytes are still in place.
long alg_read(DerCursor& c, AlgorithmRead* a, const AlgorithmRead* same) {
    const size_t n = same != nullptr ? same->whole.size() : 0;
    DerElement whole;
    // The remaining length is tested before memcmp, which would otherwise read past the input. The
    // element at c must also have the same size.
    if (n == 0 || c.remaining() < n || std::memcmp(c.data(), same->whole.start, n) != 0 || !c.peek(&whole) ||
        whole.size() != n)
        return alg_read(c, a);
    // The parts of the same bytes, at the same offsets.
    auto here = [&](DerElement e) {
        // Elements point into the input they were read from, so the copies are moved to the new
        // place: an identifier 2 octets into the old element lies 2 octets into this one. A null
        // start means absent parameters and stays null. Because same->whole is still needed here
        // after a->whole is set, a and same must be different records.
        if (e.start != nullptr) {
            e.content = whole.start + (e.content - same->whole.start);
            e.start = whole.start + (e.start - same->whole.start);
        }
        return e;
    };
    *a = *same;
    a->whole = whole;
    a->oid = here(same->oid);
    a->params = here(same->params);
    return c.skip() ? KOA_OK : KOA_E_INPUT;
}

long alg_read(DerCursor& c, long* number) {
    AlgorithmRead a;
    const long rc = alg_read(c, &a);
    // On failure *number keeps its old value.
    if (rc == KOA_OK) *number = a.number;
    return rc;
}

// Tells what must be stored beside the number to write the identifier back: the whole element when
// it is unlisted or in another form, the parameters for PSS, where salt and mask hash can vary,
// and null when the number suffices. The pointer leads into a and is valid no longer than a.
const DerElement* alg_kept(const AlgorithmRead& a) {
    const SignatureRow* row = signature_row(a.number);
    if (row == nullptr || !a.canonical) return &a.whole;
    return row->params == ParamRule::Pss ? &a.params : nullptr;
}

long alg_keep(const AlgorithmRead& a, buffer_struct** params) {
    const DerElement* kept = alg_kept(a);
    if (kept == nullptr) {
        *params = buffer_free(*params);
        return KOA_OK;
    }
    // Tag and length are stored along with the content. alg_check depends on that to tell a kept
    // whole identifier from kept parameters.
    return buffer_replace(params, kept->start, kept->size()) ? KOA_OK : KOA_E_MEMORY;
}

long alg_check(long number, const buffer_struct* params) {
    // Handled before the row lookup, so an algorithm without a row can still be written back. The
    // bytes must fill the buffer and read as the same number, which for an unlisted identifier is
    // KOA_ALG_UNKNOWN.
    if (holds_whole_identifier(params)) {
        DerCursor c(params->data, static_cast<size_t>(params->length));
        AlgorithmRead a;
        if (alg_read(c, &a) < 0 || !c.at_end() || a.number != number) return KOA_E_ARGUMENT;
        return KOA_OK;
    }
    const SignatureRow* row = signature_row(number);
    if (row == nullptr) return KOA_E_UNSUPPORTED;
    // Missing parameters are fine for each listed algorithm, as alg_encode supplies what the rule
    // asks for.
    if (buffer_empty(params)) return KOA_OK;
    DerElement e;
    if (!single_element(params, &e)) return KOA_E_ARGUMENT;
    PssParams pss;
    switch (row->params) {
    case ParamRule::Null:
        return is_null(e) ? KOA_OK : KOA_E_ARGUMENT;
    case ParamRule::Absent:
        return KOA_E_ARGUMENT;
    case ParamRule::Pss:
        // The hash in the parameters must agree with the number: KOA_ALG_RSA_PSS_SHA256 with
        // SHA-384 parameters is refused.
        return pss_params_read(e, &pss) == KOA_OK && pss.hash == row->hash ? KOA_OK : KOA_E_ARGUMENT;
    }
    return KOA_E_ARGUMENT;
}

long alg_encode(DerWriter& w, long number, const buffer_struct* params) {
    // Checked before the first write, so a refused call leaves the writer as it was. It also makes
    // the row below non-null, since a number without a row passes only with a whole identifier.
    const long rc = alg_check(number, params);
    if (rc < 0) return rc;
    if (holds_whole_identifier(params)) {
        w.put_raw(params->data, static_cast<size_t>(params->length));
        return KOA_OK;
    }
    const SignatureRow* row = signature_row(number);
    const size_t seq = w.begin(DER_SEQUENCE);
    put_oid(w, row->oid);
    // Given parameters go out byte for byte; the defaults are for when there are none. An
    // algorithm with ParamRule::Absent gets just its identifier: Ed25519 becomes 30 05 06 03 2B 65
    // 70, while an RSA row ends in 05 00.
    if (!buffer_empty(params))
        w.put_raw(params->data, static_cast<size_t>(params->length));
    else if (row->params == ParamRule::Null)
        w.put_element(DER_NULL, kNullContent, 0);
    else if (row->params == ParamRule::Pss)
        pss_params_write(w, row->hash);
    w.end(seq);
    return KOA_OK;
}

}  // namespace koa
