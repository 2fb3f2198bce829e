// Differential checks against OpenSSL's parser: what one of our decoders
// reads (Decode returns 0) must be
//   1. read by OpenSSL's d2i of the same structure, over the same bytes, and
//   2. written back by our Encode as exactly those bytes.
// Either failure aborts, so libFuzzer keeps the input.
//
// Leniencies: inputs we read on purpose though OpenSSL refuses them, each in
// lenient() below with its reason. One at present: a request attribute whose
// value follows its identifier without the SET around it, the form earlier
// versions of this library wrote (stored requests hold it). OpenSSL's d2i
// reads negative serial numbers and serials longer than 20 octets too, and
// everywhere else we are the stricter parser (DER headers, minimal INTEGERs,
// BOOLEAN, BIT STRING padding, time texts).
#ifndef KOAENC_FUZZ_DIFFERENTIAL_H
#define KOAENC_FUZZ_DIFFERENTIAL_H

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/der.h"
#include "fuzz_support.h"
#include "koaenc.h"

namespace koafuzz {

using Bytes = std::vector<unsigned char>;

// Why OpenSSL refused the last input (its first error), for the report.
inline void print_openssl_reason() {
    char text[256];
    ERR_error_string_n(ERR_peek_error(), text, sizeof(text));
    std::fprintf(stderr, "koafuzz: OpenSSL: %s\n", text);
}

// How many bytes OpenSSL's decoder of this item takes from the start of the
// input; -1 when it refuses them.
inline long openssl_item_reads(const ASN1_ITEM* item, const Bytes& in) {
    ERR_clear_error();
    const unsigned char* p = in.data();
    ASN1_VALUE* v = ASN1_item_d2i(nullptr, &p, static_cast<long>(in.size()), item);
    if (v == nullptr) return -1;
    ASN1_item_free(v, item);
    return static_cast<long>(p - in.data());
}

// The same through a d2i function, for structures whose decode does more
// than the template (d2i_X509 caches, d2i_X509_CRL checks its extensions).
template <class X>
long openssl_reads(X* (*d2i)(X**, const unsigned char**, long), void (*free_fn)(X*), const Bytes& in) {
    ERR_clear_error();
    const unsigned char* p = in.data();
    X* v = d2i(nullptr, &p, static_cast<long>(in.size()));
    if (v == nullptr) return -1;
    free_fn(v);
    return static_cast<long>(p - in.data());
}

// True when a CertificationRequestInfo holds an attribute in the bare form
// (its value not in a SET).
inline bool bare_attribute(koa::DerCursor info) {
    koa::DerCursor fields;
    koa::DerElement e;
    if (!info.read_content(koa::DER_SEQUENCE, &fields)) return false;
    for (int i = 0; i < 3; ++i)  // version, subject, subjectPKInfo
        if (!fields.read_any(&e)) return false;
    koa::DerCursor attributes;
    if (!fields.read_content(0xA0, &attributes)) return false;
    while (!attributes.at_end()) {
        koa::DerCursor attribute;
        koa::DerElement type, values;
        if (!attributes.read_content(koa::DER_SEQUENCE, &attribute) || !attribute.read_any(&type) ||
            !attribute.read_any(&values))
            return false;
        if (!values.is(koa::DER_SET)) return true;
    }
    return false;
}

// Inputs read on purpose though OpenSSL refuses them (see the top of the
// file).
inline bool lenient(const char* what, const Bytes& in) {
    const std::string kind = what;
    koa::DerCursor c(in.data(), in.size());
    if (kind == "CertificationRequestInfo") return bare_attribute(c);
    koa::DerCursor request;
    if (kind == "CertificationRequest" && c.read_content(koa::DER_SEQUENCE, &request)) return bare_attribute(request);
    return false;
}

// Normalisations a header documents: an input that one of them rewrites is
// checked against what it becomes. basicConstraints: an explicit cA FALSE
// (older writers, this library's among them, wrote it) reads as the
// DEFAULT and is left out.
inline Bytes normalised(const char* what, const Bytes& in) {
    if (std::string(what) != "basicConstraints") return in;
    koa::DerCursor c(in.data(), in.size());
    koa::DerCursor fields;
    koa::DerElement ca;
    if (!c.read_content(koa::DER_SEQUENCE, &fields) || !fields.peek(&ca) || !ca.is(koa::DER_BOOLEAN) ||
        ca.length != 1 || ca.content[0] != 0 || !fields.read_any(&ca))
        return in;
    koa::DerWriter w;
    w.put_element(koa::DER_SEQUENCE, fields.data(), fields.remaining());
    return Bytes(w.data(), w.data() + w.size());
}

// The two promises for one decoder. `openssl` is what the peer took of the
// input (openssl_reads); encode_check false skips the byte comparison (for
// an object whose Encode cannot run, e.g. an unknown signature algorithm).
template <class T>
void expect_agreement(const char* what, T& obj, const Bytes& in, long openssl, bool encode_check = true) {
    if (openssl < 0 && !lenient(what, in)) {
        dump("input", in);
        std::fprintf(stderr, "koafuzz: decoder %s\n", what);
        print_openssl_reason();
        fail("ours reads what OpenSSL refuses");
    }
    if (!encode_check) return;
    const Bytes out = encode(obj);
    const Bytes read(in.begin(), in.begin() + (openssl < 0 ? static_cast<long>(in.size()) : openssl));
    if (out != read && out != normalised(what, read)) {
        dump("input read", read);
        dump("encoding", out);
        std::fprintf(stderr, "koafuzz: decoder %s\n", what);
        fail("a Decode that returned 0 writes different bytes");
    }
}

// Whether the byte comparison can run: an object that carries a signature
// algorithm outside the table cannot be written.
template <class T>
auto algorithm_known(T& obj, int) -> decltype(obj.GetSignAlgo(), bool()) {
    return obj.GetSignAlgo() != KOA_ALG_UNKNOWN;
}
template <class T>
bool algorithm_known(T&, long) {
    return true;
}

// Decodes with ours and, on success, checks the promises against OpenSSL's
// d2i of the same structure; true when ours read the input.
template <class T, class X>
bool agrees_with(const char* what, T& obj, Bytes in, X* (*d2i)(X**, const unsigned char**, long),
                 void (*free_fn)(X*)) {
    if (decode(obj, in) != 0) return false;
    expect_agreement(what, obj, in, openssl_reads(d2i, free_fn, in), algorithm_known(obj, 0));
    return true;
}

// The bytes of a part the object holds (its TBS), for the next check.
inline void then(const buffer_struct* part, void (*check)(Bytes)) {
    if (part != nullptr && part->data != nullptr && part->length > 0) check(Bytes(part->data, part->data + part->length));
}

// The first input byte picks the signed object or its to-be-signed part.
inline void signed_or_part(const uint8_t* data, size_t size, void (*whole)(Bytes), void (*part)(Bytes)) {
    if (size < 1) return;
    Bytes in(data + 1, data + size);
    (data[0] % 2 == 0 ? whole : part)(in);
}

// Decodes with ours; on success checks the promises against the item.
// An empty input reads nothing: several value classes take Decode(0, data)
// as "no change" and return 0.
template <class T>
void against_item(const char* what, const ASN1_ITEM* item, const uint8_t* data, size_t size) {
    if (size == 0) return;
    Bytes in(data, data + size);  // exact size: ASan sees any overread
    T obj;
    if (decode(obj, in) != 0) return;
    expect_agreement(what, obj, in, openssl_item_reads(item, in));
}

// ---- extension values ---------------------------------------------------

// OpenSSL's template of an extension value, by NID (NULL when it has none).
inline const ASN1_ITEM* extension_item(int nid) {
    const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nid);
    return m != nullptr && m->it != nullptr ? ASN1_ITEM_ptr(m->it) : nullptr;
}

// One row per value class with an OpenSSL peer: our extension number and
// the check. The rows are in the order of the selectors of diff_extension
// (cases.h).
struct ValuePeer {
    long type;  // KOA_EXT_*; 0 for parts of a value (PolicyInfo, DistPoint)
    void (*check)(const uint8_t* data, size_t size);
};

template <class T, int Nid>
void check_extension(const uint8_t* data, size_t size) {
    const ASN1_ITEM* item = extension_item(Nid);
    if (item != nullptr) against_item<T>(OBJ_nid2sn(Nid), item, data, size);
}

inline void check_policy_info(const uint8_t* data, size_t size) {
    against_item<C_KOA_PolicyInfo>("PolicyInformation", ASN1_ITEM_rptr(POLICYINFO), data, size);
}
inline void check_dist_point(const uint8_t* data, size_t size) {
    against_item<C_KOA_DistPoint>("DistributionPoint", ASN1_ITEM_rptr(DIST_POINT), data, size);
}

inline constexpr ValuePeer kValuePeers[] = {
    {KOA_EXT_SUBJECT_KEY_IDENTIFIER, check_extension<C_KOA_SubKeyID, NID_subject_key_identifier>},
    {KOA_EXT_KEY_USAGE, check_extension<C_KOA_KeyUsage, NID_key_usage>},
    {KOA_EXT_SUBJECT_ALT_NAME, check_extension<C_KOA_AltName, NID_subject_alt_name>},
    {KOA_EXT_ISSUER_ALT_NAME, check_extension<C_KOA_AltName, NID_issuer_alt_name>},
    {KOA_EXT_BASIC_CONSTRAINTS, check_extension<C_KOA_BasicConst, NID_basic_constraints>},
    {KOA_EXT_CRL_NUMBER, check_extension<C_KOA_CRLNumber, NID_crl_number>},
    {KOA_EXT_REASON_CODE, check_extension<C_KOA_CRLEntry_ReasonCode, NID_crl_reason>},
    {KOA_EXT_HOLD_INSTRUCTION_CODE, check_extension<C_KOA_CRLEntry_HoldCode, NID_hold_instruction_code>},
    {KOA_EXT_INVALIDITY_DATE, check_extension<C_KOA_CRLEntry_INVALIDDATE, NID_invalidity_date>},
    {KOA_EXT_DELTA_CRL_INDICATOR, check_extension<C_KOA_CRLNumber, NID_delta_crl>},
    {KOA_EXT_ISSUING_DISTRIBUTION_POINT, check_extension<C_KOA_CRLIssueDistPoint, NID_issuing_distribution_point>},
    {KOA_EXT_CERTIFICATE_ISSUER, check_extension<C_KOA_CRLEntry_CERTISSUER, NID_certificate_issuer>},
    {KOA_EXT_NAME_CONSTRAINTS, check_extension<C_KOA_NameConst, NID_name_constraints>},
    {KOA_EXT_CRL_DISTRIBUTION_POINTS, check_extension<C_KOA_CRLDistPoints, NID_crl_distribution_points>},
    {KOA_EXT_CERTIFICATE_POLICIES, check_extension<C_KOA_CertPolicy, NID_certificate_policies>},
    {KOA_EXT_POLICY_MAPPINGS, check_extension<C_KOA_PolicyMaps, NID_policy_mappings>},
    {KOA_EXT_AUTHORITY_KEY_IDENTIFIER, check_extension<C_KOA_AuthKeyID, NID_authority_key_identifier>},
    {KOA_EXT_POLICY_CONSTRAINTS, check_extension<C_KOA_PolicyConst, NID_policy_constraints>},
    {KOA_EXT_EXT_KEY_USAGE, check_extension<C_KOA_ExtKeyUsage, NID_ext_key_usage>},
    {KOA_EXT_AUTHORITY_INFO_ACCESS, check_extension<C_KOA_AuthInfoAccess, NID_info_access>},
    {0, check_policy_info},
    {0, check_dist_point},
};
inline constexpr size_t kValuePeerCount = sizeof(kValuePeers) / sizeof(kValuePeers[0]);

// The value of an extension record, checked by the class its number names
// (records of a number without an OpenSSL peer are passed over).
inline void check_extension_record(const certextension_struct* ext) {
    if (ext == nullptr || ext->value == nullptr || ext->value->data == nullptr || ext->value->length <= 0) return;
    for (const ValuePeer& p : kValuePeers) {
        if (p.type == 0 || p.type != ext->type) continue;
        p.check(ext->value->data, static_cast<size_t>(ext->value->length));
        return;
    }
}

}  // namespace koafuzz

#endif
