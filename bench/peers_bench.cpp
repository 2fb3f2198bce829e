// koaenc against its peers, in one run on the same inputs: raw OpenSSL,
// Botan 2 and GnuTLS (each when present).
//
// FullDecode: a signed certificate down to every TBS field and every
// extension value decoded by the class its number names (lists down to
// their elements: each GeneralName, DistributionPoint, PolicyInformation,
// GeneralSubtree). The peers read the same fields through their own APIs and
// decode every extension they know (OpenSSL X509V3_EXT_d2i, Botan's
// Extensions, GnuTLS gnutls_x509_ext_import_*). The corpus is the system
// root store plus 160 certificates with rich extensions made here; one
// iteration is one certificate, cycling through the corpus.
// FullDecodeRoots and FullDecodeLeaves: the same on the self-signed roots
// of the store and on the generated leaves alone (Botan checks the
// signature of a self-signed certificate while loading it).
// FullDecodeSameFields: every reader also gives both names as text and the
// public key as its numbers (RSA modulus and exponent, DSA p, q, g and y, EC
// curve and point).
// FullDecodeThreads: the same, 1, 2, 4, 8 threads and the number of cores
// (real time: items_per_second is the total throughput).
//
// Every decode group has a floor row: the bare bounded walk of floor.h over
// the same inputs (every TLV visited, nothing copied).
//
// TbsEncode: a v3 TBS with eight extensions. Ours builds every extension
// value with its class and the TBS with C_KOA_CertInfo; OpenSSL builds the
// extension structures and the X509 through its API, the key set as bare
// bits (its fastest form) or as an EVP_PKEY; both also from prebuilt
// extension values. Ours and OpenSSL's outputs are checked to be the same
// bytes before anything is timed.
//
// CrlDecode, PfxDecode, Name*: see the sections below.
//
// Run with LD_PRELOAD=liblockcount.so (bench/lockcount), the program first
// counts the pthread locks each operation takes over a fixed number of calls
// (printed as "locks per call: ..." and kept in the JSON context), and each
// benchmark reports a "locks" counter per operation, the harness's own
// included. scripts/bench.sh does both runs and writes BENCHMARKS.md.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <sys/resource.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef KOAENC_HAVE_GNUTLS
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gnutls/x509-ext.h>
#endif
#ifdef KOAENC_HAVE_BOTAN
#include <botan/data_src.h>
#include <botan/x509_crl.h>
#include <botan/x509cert.h>
#include <botan/x509_ext.h>
#include <botan/pkix_types.h>
#include <botan/dl_algo.h>
#include <botan/ecc_key.h>
#include <botan/rsa.h>
#endif

#include "fixtures.h"
#include "floor.h"
#include "foundation/der.h"
#include "koaenc.h"

namespace {

using namespace koabench;

// ---- lock counting -----------------------------------------------------------

// Read through the preloaded counter when there is one.
using LockCount = unsigned long (*)();
LockCount lock_counter() {
    static const LockCount f = reinterpret_cast<LockCount>(dlsym(RTLD_DEFAULT, "koabench_lock_count"));
    return f;
}

struct LockProbe {
    unsigned long start;
    LockProbe() : start(lock_counter() ? lock_counter()() : 0) {}
    void report(benchmark::State& state) const {
        if (lock_counter() == nullptr || state.thread_index() != 0) return;
        const double n = static_cast<double>(lock_counter()() - start);
        // Every thread counts into the same total; share it out per operation.
        state.counters["locks"] = n / static_cast<double>(state.iterations()) / state.threads();
    }
};

// ---- certificate corpus -------------------------------------------------------

// The system root store (self-signed roots), the generated leaves (issued
// by a CA not in the corpus), and both.
const std::vector<Bytes>& roots() {
    static const std::vector<Bytes> v = root_certificates();
    return v;
}

const std::vector<Bytes>& leaves() {
    static const std::vector<Bytes> v = rich_certificates();
    return v;
}

// The same leaves with RSA keys only, and with ECDSA, Ed25519 and SM2 keys.
const std::vector<Bytes>& leaves_rsa() {
    static const std::vector<Bytes> v = algorithm_corpus(false);
    return v;
}

const std::vector<Bytes>& leaves_modern() {
    static const std::vector<Bytes> v = algorithm_corpus(true);
    return v;
}

const std::vector<Bytes>& certificates() {
    static const std::vector<Bytes> all = [] {
        std::vector<Bytes> v = roots();
        v.insert(v.end(), leaves().begin(), leaves().end());
        return v;
    }();
    return all;
}

// How many certificates of a corpus carry the same issuer and subject and a
// signature that their own key verifies.
size_t self_signed(const std::vector<Bytes>& certs) {
    size_t n = 0;
    for (const Bytes& der : certs) {
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (x == nullptr) continue;
        EVP_PKEY* key = X509_get0_pubkey(x);
        if (X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)) == 0 && key != nullptr &&
            X509_verify(x, key) == 1)
            ++n;
        X509_free(x);
    }
    ERR_clear_error();
    return n;
}

// What a reader saw: enough to check that every reader read everything.
struct Seen {
    long version = 0;
    size_t serial = 0, issuer = 0, subject = 0, key = 0, signature = 0;
    long years[2] = {0, 0};
    int extensions = 0;      // extensions in the certificate
    int decoded = 0;         // extension values decoded by a class / importer
    int refused = 0;         // extension values a decoder refused
    size_t items = 0;        // elements read out of the values (names, points, policies, ...)
    int inner_refused = 0;   // elements inside a value that its class refused
    // The same-fields readers only:
    int names_text = 0;      // names given as text (0 to 2)
    size_t key_numbers = 0;  // bytes of the key's numbers (0: not given as numbers)
};

// ---- ours ------------------------------------------------------------------------

// Decodes one extension value with the class its number names, through
// the library's extension table, and the elements inside it with theirs.
// The result of the class's Decode, or 1 for a number that has no class.
long decode_value(long type, buffer_struct* v, Seen* s) {
    C_KOA_ExtValue value;
    const long r = value.Decode(type, v->length, v->data);
    if (r == KOA_E_UNSUPPORTED) return 1;
    s->items += static_cast<size_t>(value.GetItemCount());
    s->inner_refused += static_cast<int>(value.GetRefusedCount());
    return r;
}

// The key's numbers, found in the key record without a copy: RSA modulus and
// exponent (the INTEGERs of the RSAPublicKey), DSA y and the p, q, g of its
// parameters, EC the curve (C_KOA_KEY::GetCurve) and the point (the bits).
// The bytes of the numbers, 0 for a key of another kind.
size_t our_key_numbers(key_struct* key) {
    using namespace koa;
    if (key == nullptr || key->key.buffer == nullptr) return 0;
    const buffer_struct* bits = key->key.buffer;
    DerCursor c = DerCursor::of(bits->data, bits->length);
    DerCursor seq;
    DerElement e;
    size_t total = 0;
    switch (key->type) {
    case KOA_KEY_RSA_PUBLIC:
    case KOA_KEY_RSA_PSS_PUBLIC:
        if (!c.read_content(DER_SEQUENCE, &seq)) return 0;
        while (seq.read_element(DER_INTEGER, &e)) total += e.length;
        return total;
    case KOA_KEY_DSA_PUBLIC:
        if (!c.read_element(DER_INTEGER, &e)) return 0;
        total = e.length;
        if (key->params != nullptr) {
            DerCursor params = DerCursor::of(key->params->data, key->params->length);
            if (params.read_content(DER_SEQUENCE, &seq))
                while (seq.read_element(DER_INTEGER, &e)) total += e.length;
        }
        return total;
    case KOA_KEY_EC_PUBLIC: {
        C_KOA_KEY codec;
        return codec.GetCurve(key) > 0 ? static_cast<size_t>(bits->length) : 0;
    }
    default:
        return 0;
    }
}

// A name as text: 1 when it gave one.
int our_name_text(const buffer_struct* name) {
    C_KOA_DN_STRING dn;
    if (dn.Decode(name->length, name->data) != 0) return 0;
    const char* text = dn.Get_DN_String();
    benchmark::DoNotOptimize(text);
    return text != nullptr && text[0] != 0;
}

// The full decode; with fields, both names as text and the key as numbers too.
bool read_ours(const Bytes& der, Seen* s, bool fields) {
    C_KOA_Cert cert;
    if (cert.Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data())) != 0) return false;
    C_KOA_CertInfo info;
    const buffer_struct* tbs = cert.GetCertInfo();
    if (info.Decode(tbs->length, tbs->data) != 0) return false;
    s->version = info.GetVersion();
    benchmark::DoNotOptimize(info.GetSignAlgo());
    s->serial = static_cast<size_t>(info.GetSerialNumber()->length);
    s->issuer = static_cast<size_t>(info.GetIssuer()->length);
    s->subject = static_cast<size_t>(info.GetSubject()->length);
    const key_struct* key = info.GetPublickey();
    s->key = key->key.buffer != nullptr ? static_cast<size_t>(key->key.buffer->length) : 0;
    s->signature = static_cast<size_t>(cert.GetSigned()->length);
    s->years[0] = info.GetValidity()->notBefore.year;
    s->years[1] = info.GetValidity()->notAfter.year;
    benchmark::DoNotOptimize(info.GetIssuerUID());
    benchmark::DoNotOptimize(info.GetSubjectUID());
    const long known = info.GetExsCount();
    const long self = info.GetSelfExtCont();
    s->extensions = static_cast<int>(known + self);
    s->decoded = s->refused = s->inner_refused = 0;
    s->items = 0;
    for (long i = 1; i <= known; ++i) {
        certextension_struct* ext = info.GetExsion(i);
        const long r = decode_value(ext->type, ext->value, s);
        if (r == 0) ++s->decoded;
        if (r < 0) ++s->refused;
    }
    for (long i = 1; i <= self; ++i) benchmark::DoNotOptimize(info.GetSelfExt(i)->value->data);
    if (fields) {
        s->names_text = our_name_text(info.GetIssuer()) + our_name_text(info.GetSubject());
        s->key_numbers = our_key_numbers(info.GetPublickey());
    }
    return true;
}

bool read_koaenc(const Bytes& der, Seen* s) { return read_ours(der, s, false); }
bool read_koaenc_fields(const Bytes& der, Seen* s) { return read_ours(der, s, true); }

// ---- OpenSSL --------------------------------------------------------------------

// A name as RFC 2253 text (UTF-8 kept), into one memory BIO per thread.
int openssl_name_text(const X509_NAME* name) {
    struct Bio {
        BIO* bio = BIO_new(BIO_s_mem());
        ~Bio() { BIO_free(bio); }
    };
    thread_local Bio out;
    (void)BIO_reset(out.bio);
    X509_NAME_print_ex(out.bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* text = nullptr;
    return BIO_get_mem_data(out.bio, &text) > 0;
}

size_t openssl_bn(const EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return 0;
    const size_t n = static_cast<size_t>(BN_num_bytes(bn));
    BN_free(bn);
    return n;
}

// The key's numbers from the EVP_PKEY that d2i_X509 made: RSA n and e, DSA
// p, q, g and y (BIGNUMs, copied out), EC the group name and the point.
size_t openssl_key_numbers(const EVP_PKEY* key) {
    if (key == nullptr) return 0;
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
        return openssl_bn(key, OSSL_PKEY_PARAM_RSA_N) + openssl_bn(key, OSSL_PKEY_PARAM_RSA_E);
    case EVP_PKEY_DSA:
        return openssl_bn(key, OSSL_PKEY_PARAM_FFC_P) + openssl_bn(key, OSSL_PKEY_PARAM_FFC_Q) +
               openssl_bn(key, OSSL_PKEY_PARAM_FFC_G) + openssl_bn(key, OSSL_PKEY_PARAM_PUB_KEY);
    case EVP_PKEY_EC: {
        char group[80];
        unsigned char point[160];
        size_t group_len = 0, point_len = 0;
        if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &group_len) != 1 ||
            EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point), &point_len) != 1)
            return 0;
        return point_len;
    }
    default:
        return 0;
    }
}

bool read_openssl_as(const Bytes& der, Seen* s, bool fields) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (x == nullptr) return false;
    s->version = X509_get_version(x);
    s->serial = static_cast<size_t>(X509_get0_serialNumber(x)->length);
    benchmark::DoNotOptimize(X509_get_signature_nid(x));
    // The DER each name was read from, as ours gives it.
    const unsigned char* name_der = nullptr;
    size_t name_len = 0;
    X509_NAME_get0_der(X509_get_issuer_name(x), &name_der, &name_len);
    s->issuer = name_len;
    X509_NAME_get0_der(X509_get_subject_name(x), &name_der, &name_len);
    s->subject = name_len;
    struct tm tm;
    ASN1_TIME_to_tm(X509_get0_notBefore(x), &tm);
    s->years[0] = tm.tm_year + 1900;
    ASN1_TIME_to_tm(X509_get0_notAfter(x), &tm);
    s->years[1] = tm.tm_year + 1900;
    s->key = static_cast<size_t>(X509_get0_pubkey_bitstr(x)->length);
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, nullptr, x);
    s->signature = static_cast<size_t>(sig->length);
    const ASN1_BIT_STRING* iuid = nullptr;
    const ASN1_BIT_STRING* suid = nullptr;
    X509_get0_uids(x, &iuid, &suid);
    benchmark::DoNotOptimize(iuid);
    s->extensions = X509_get_ext_count(x);
    s->decoded = s->refused = 0;
    s->items = 0;
    for (int i = 0; i < s->extensions; ++i) {
        X509_EXTENSION* ext = X509_get_ext(x, i);
        const X509V3_EXT_METHOD* method = X509V3_EXT_get(ext);
        if (method == nullptr) continue;
        void* value = X509V3_EXT_d2i(ext);
        if (value == nullptr) {
            ++s->refused;
            continue;
        }
        ++s->decoded;
        switch (X509_EXTENSION_get_critical(ext) >= 0 ? OBJ_obj2nid(X509_EXTENSION_get_object(ext)) : 0) {
        case NID_subject_alt_name:
        case NID_issuer_alt_name:
            s->items += static_cast<size_t>(sk_GENERAL_NAME_num(static_cast<GENERAL_NAMES*>(value)));
            break;
        case NID_certificate_policies:
            s->items += static_cast<size_t>(sk_POLICYINFO_num(static_cast<CERTIFICATEPOLICIES*>(value)));
            break;
        default:
            break;
        }
        if (method->it != nullptr)
            ASN1_item_free(static_cast<ASN1_VALUE*>(value), ASN1_ITEM_ptr(method->it));
        else
            method->ext_free(value);
    }
    if (fields) {
        s->names_text = openssl_name_text(X509_get_issuer_name(x)) + openssl_name_text(X509_get_subject_name(x));
        s->key_numbers = openssl_key_numbers(X509_get0_pubkey(x));
    }
    X509_free(x);
    return true;
}

bool read_openssl(const Bytes& der, Seen* s) { return read_openssl_as(der, s, false); }
bool read_openssl_fields(const Bytes& der, Seen* s) { return read_openssl_as(der, s, true); }

// ---- Botan --------------------------------------------------------------------------

#ifdef KOAENC_HAVE_BOTAN
// The key's numbers from the key Botan loads out of the certificate: RSA n
// and e, DSA p, q, g and y, EC the curve and the point.
size_t botan_key_numbers(const Botan::X509_Certificate& cert) {
    try {
        std::unique_ptr<Botan::Public_Key> key(cert.load_subject_public_key());
        if (auto* rsa = dynamic_cast<const Botan::RSA_PublicKey*>(key.get()))
            return rsa->get_n().bytes() + rsa->get_e().bytes();
        if (auto* dl = dynamic_cast<const Botan::DL_Scheme_PublicKey*>(key.get()))
            return dl->group_p().bytes() + dl->group_q().bytes() + dl->group_g().bytes() + dl->get_y().bytes();
        if (auto* ec = dynamic_cast<const Botan::EC_PublicKey*>(key.get())) {
            benchmark::DoNotOptimize(ec->domain().get_curve_oid());
            return ec->public_point().encode(Botan::PointGFp::UNCOMPRESSED).size();
        }
    } catch (const std::exception&) {
    }
    return 0;
}

bool read_botan_as(const Bytes& der, Seen* s, bool fields) {
    try {
        Botan::DataSource_Memory src(der.data(), der.size());
        Botan::X509_Certificate cert(src);
        s->version = static_cast<long>(cert.x509_version()) - 1;
        s->serial = cert.serial_number().size();
        benchmark::DoNotOptimize(cert.signature_algorithm().get_oid());
        s->issuer = cert.raw_issuer_dn().size();
        s->subject = cert.raw_subject_dn().size();
        benchmark::DoNotOptimize(cert.issuer_dn().get_attributes().size());
        s->years[0] = static_cast<long>(cert.not_before().to_std_timepoint().time_since_epoch().count() != 0);
        s->years[1] = static_cast<long>(cert.not_after().to_std_timepoint().time_since_epoch().count() != 0);
        s->key = cert.subject_public_key_bitstring().size();
        s->signature = cert.signature().size();
        benchmark::DoNotOptimize(cert.v2_issuer_key_id());
        const Botan::Extensions& exts = cert.v3_extensions();
        const std::vector<Botan::OID> oids = exts.get_extension_oids();
        s->extensions = static_cast<int>(oids.size());
        s->decoded = s->refused = 0;
        s->items = 0;
        for (const Botan::OID& oid : oids) {
            if (exts.get_extension_object(oid) != nullptr) ++s->decoded;
        }
        s->items += cert.subject_alt_name().get_attributes().size();
        s->items += cert.crl_distribution_point().size() + cert.extended_key_usage().size();
        benchmark::DoNotOptimize(cert.is_CA_cert());
        benchmark::DoNotOptimize(cert.constraints());
        benchmark::DoNotOptimize(cert.certificate_policy_oids().size());
        benchmark::DoNotOptimize(cert.subject_key_id().size());
        benchmark::DoNotOptimize(cert.authority_key_id().size());
        benchmark::DoNotOptimize(cert.ca_issuers().size());
        benchmark::DoNotOptimize(cert.name_constraints().permitted().size());
        if (fields) {
            s->names_text = !cert.issuer_dn().to_string().empty() + !cert.subject_dn().to_string().empty();
            s->key_numbers = botan_key_numbers(cert);
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool read_botan(const Bytes& der, Seen* s) { return read_botan_as(der, s, false); }
bool read_botan_fields(const Bytes& der, Seen* s) { return read_botan_as(der, s, true); }
#endif

// ---- GnuTLS --------------------------------------------------------------------------

#ifdef KOAENC_HAVE_GNUTLS
// Imports one extension value with the importer for its identifier. 0 when
// it decoded, <0 when refused, 1 when GnuTLS has no importer for it.
int gnutls_import(const char* oid, const gnutls_datum_t* v, size_t* items) {
    const std::string id(oid);
    int r = 1;
    if (id == "2.5.29.17" || id == "2.5.29.18") {
        gnutls_subject_alt_names_t san;
        gnutls_subject_alt_names_init(&san);
        r = gnutls_x509_ext_import_subject_alt_names(v, san, 0);
        for (unsigned i = 0; r >= 0; ++i) {
            unsigned type;
            gnutls_datum_t name, other;
            if (gnutls_subject_alt_names_get(san, i, &type, &name, &other) < 0) break;
            ++*items;
        }
        gnutls_subject_alt_names_deinit(san);
    } else if (id == "2.5.29.15") {
        unsigned ku = 0;
        r = gnutls_x509_ext_import_key_usage(v, &ku);
        benchmark::DoNotOptimize(ku);
    } else if (id == "2.5.29.19") {
        unsigned ca = 0;
        int path = 0;
        r = gnutls_x509_ext_import_basic_constraints(v, &ca, &path);
        benchmark::DoNotOptimize(ca + path);
    } else if (id == "2.5.29.37") {
        gnutls_x509_key_purposes_t p;
        gnutls_x509_key_purpose_init(&p);
        r = gnutls_x509_ext_import_key_purposes(v, p, 0);
        for (unsigned i = 0; r >= 0; ++i) {
            gnutls_datum_t purpose;
            if (gnutls_x509_key_purpose_get(p, i, &purpose) < 0) break;
        }
        gnutls_x509_key_purpose_deinit(p);
    } else if (id == "2.5.29.14") {
        gnutls_datum_t kid;
        r = gnutls_x509_ext_import_subject_key_id(v, &kid);
        if (r >= 0) gnutls_free(kid.data);
    } else if (id == "2.5.29.35") {
        gnutls_x509_aki_t aki;
        gnutls_x509_aki_init(&aki);
        r = gnutls_x509_ext_import_authority_key_id(v, aki, 0);
        gnutls_datum_t kid;
        if (r >= 0) gnutls_x509_aki_get_id(aki, &kid);
        gnutls_x509_aki_deinit(aki);
    } else if (id == "2.5.29.31") {
        gnutls_x509_crl_dist_points_t dp;
        gnutls_x509_crl_dist_points_init(&dp);
        r = gnutls_x509_ext_import_crl_dist_points(v, dp, 0);
        for (unsigned i = 0; r >= 0; ++i) {
            unsigned type, reasons;
            gnutls_datum_t san;
            if (gnutls_x509_crl_dist_points_get(dp, i, &type, &san, &reasons) < 0) break;
            ++*items;
        }
        gnutls_x509_crl_dist_points_deinit(dp);
    } else if (id == "1.3.6.1.5.5.7.1.1") {
        gnutls_x509_aia_t aia;
        gnutls_x509_aia_init(&aia);
        r = gnutls_x509_ext_import_aia(v, aia, 0);
        for (unsigned i = 0; r >= 0; ++i) {
            gnutls_datum_t method;
            unsigned type;
            gnutls_datum_t location;
            if (gnutls_x509_aia_get(aia, i, &method, &type, &location) < 0) break;
            ++*items;
        }
        gnutls_x509_aia_deinit(aia);
    } else if (id == "2.5.29.32") {
        gnutls_x509_policies_t pol;
        gnutls_x509_policies_init(&pol);
        r = gnutls_x509_ext_import_policies(v, pol, 0);
        for (unsigned i = 0; r >= 0; ++i) {
            struct gnutls_x509_policy_st st;
            if (gnutls_x509_policies_get(pol, i, &st) < 0) break;
            ++*items;
        }
        gnutls_x509_policies_deinit(pol);
    } else if (id == "2.5.29.30") {
        gnutls_x509_name_constraints_t nc;
        gnutls_x509_name_constraints_init(&nc);
        r = gnutls_x509_ext_import_name_constraints(v, nc, 0);
        for (unsigned i = 0; r >= 0; ++i) {
            unsigned type;
            gnutls_datum_t name;
            if (gnutls_x509_name_constraints_get_permitted(nc, i, &type, &name) < 0) break;
            ++*items;
        }
        for (unsigned i = 0; r >= 0; ++i) {
            unsigned type;
            gnutls_datum_t name;
            if (gnutls_x509_name_constraints_get_excluded(nc, i, &type, &name) < 0) break;
            ++*items;
        }
        gnutls_x509_name_constraints_deinit(nc);
    }
    return r < 0 ? -1 : r;
}

// The key's numbers as GnuTLS hands them out (copies): RSA n and e, DSA p,
// q, g and y, EC the curve and the point's coordinates.
size_t gnutls_key_numbers(gnutls_x509_crt_t crt) {
    unsigned int bits = 0;
    const int pk = gnutls_x509_crt_get_pk_algorithm(crt, &bits);
    gnutls_datum_t a = {nullptr, 0}, b = {nullptr, 0}, c = {nullptr, 0}, d = {nullptr, 0};
    if (pk == GNUTLS_PK_RSA) {
        gnutls_x509_crt_get_pk_rsa_raw(crt, &a, &b);
    } else if (pk == GNUTLS_PK_DSA) {
        gnutls_x509_crt_get_pk_dsa_raw(crt, &a, &b, &c, &d);
    } else if (pk == GNUTLS_PK_ECDSA) {
        gnutls_ecc_curve_t curve;
        gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &a, &b);
    }
    const size_t n = a.size + b.size + c.size + d.size;
    for (gnutls_datum_t* x : {&a, &b, &c, &d}) gnutls_free(x->data);
    return n;
}

int gnutls_name_text(int (*get)(gnutls_x509_crt_t, gnutls_datum_t*, unsigned), gnutls_x509_crt_t crt) {
    gnutls_datum_t text = {nullptr, 0};
    if (get(crt, &text, 0) < 0) return 0;
    const int ok = text.size > 0;
    gnutls_free(text.data);
    return ok;
}

bool read_gnutls_as(const Bytes& der, Seen* s, bool fields) {
    gnutls_x509_crt_t crt;
    if (gnutls_x509_crt_init(&crt) < 0) return false;
    const gnutls_datum_t in = {const_cast<unsigned char*>(der.data()), static_cast<unsigned int>(der.size())};
    if (gnutls_x509_crt_import(crt, &in, GNUTLS_X509_FMT_DER) < 0) {
        gnutls_x509_crt_deinit(crt);
        return false;
    }
    s->version = gnutls_x509_crt_get_version(crt) - 1;
    unsigned char serial[64];
    size_t serial_size = sizeof(serial);
    gnutls_x509_crt_get_serial(crt, serial, &serial_size);
    s->serial = serial_size;
    benchmark::DoNotOptimize(gnutls_x509_crt_get_signature_algorithm(crt));
    gnutls_datum_t dn;
    gnutls_x509_crt_get_raw_issuer_dn(crt, &dn);
    s->issuer = dn.size;
    gnutls_x509_crt_get_raw_dn(crt, &dn);
    s->subject = dn.size;
    s->years[0] = static_cast<long>(gnutls_x509_crt_get_activation_time(crt));
    s->years[1] = static_cast<long>(gnutls_x509_crt_get_expiration_time(crt));
    // GnuTLS has no getter for the key's bytes: its algorithm and size
    // (which reads the key) stand for them; the numbers come with fields.
    unsigned int bits = 0;
    s->key = static_cast<size_t>(gnutls_x509_crt_get_pk_algorithm(crt, &bits) > 0) + bits;
    unsigned char sigbuf[1024];
    size_t sig_size = sizeof(sigbuf);
    gnutls_x509_crt_get_signature(crt, reinterpret_cast<char*>(sigbuf), &sig_size);
    s->signature = sig_size;
    char uid[256];
    size_t uid_size = sizeof(uid);
    benchmark::DoNotOptimize(gnutls_x509_crt_get_issuer_unique_id(crt, uid, &uid_size));
    s->extensions = s->decoded = s->refused = 0;
    s->items = 0;
    for (unsigned int i = 0;; ++i) {
        char oid[128];
        size_t oid_size = sizeof(oid);
        unsigned int critical = 0;
        if (gnutls_x509_crt_get_extension_info(crt, i, oid, &oid_size, &critical) < 0) break;
        ++s->extensions;
        gnutls_datum_t data;
        if (gnutls_x509_crt_get_extension_data2(crt, i, &data) < 0) break;
        const int r = gnutls_import(oid, &data, &s->items);
        if (r == 0) ++s->decoded;
        if (r < 0) ++s->refused;
        gnutls_free(data.data);
    }
    if (fields) {
        s->names_text = gnutls_name_text(gnutls_x509_crt_get_issuer_dn3, crt) + gnutls_name_text(gnutls_x509_crt_get_dn3, crt);
        s->key_numbers = gnutls_key_numbers(crt);
    }
    gnutls_x509_crt_deinit(crt);
    return true;
}

bool read_gnutls(const Bytes& der, Seen* s) { return read_gnutls_as(der, s, false); }
bool read_gnutls_fields(const Bytes& der, Seen* s) { return read_gnutls_as(der, s, true); }
#endif

// ---- full decode benchmarks ----------------------------------------------------------

using Reader = bool (*)(const Bytes&, Seen*);

struct Peer {
    const char* name;
    Reader read;    // the fields as each API hands them out
    Reader fields;  // the same, and both names as text and the key's numbers
};

const std::vector<Peer>& peers() {
    static const std::vector<Peer> list = {
        {"koaenc", read_koaenc, read_koaenc_fields},
        {"openssl", read_openssl, read_openssl_fields},
#ifdef KOAENC_HAVE_BOTAN
        {"botan", read_botan, read_botan_fields},
#endif
#ifdef KOAENC_HAVE_GNUTLS
        {"gnutls", read_gnutls, read_gnutls_fields},
#endif
    };
    return list;
}

// Every reader must read every certificate, and see the same names,
// extension count and signature, before their speeds mean anything. Gives,
// per reader, what it decoded and refused over the corpus.
std::string check_readers(const std::vector<Bytes>& certs) {
    std::string summary;
    for (const Peer& p : peers()) {
        long decoded = 0, refused = 0, inner = 0;
        size_t items = 0;
        for (size_t i = 0; i < certs.size(); ++i) {
            Seen ours, theirs;
            if (!read_koaenc(certs[i], &ours) || !p.read(certs[i], &theirs))
                throw std::runtime_error(std::string(p.name) + " cannot read certificate " + std::to_string(i));
            if (ours.issuer != theirs.issuer || ours.subject != theirs.subject ||
                ours.extensions != theirs.extensions || ours.signature != theirs.signature ||
                ours.version != theirs.version)
                throw std::runtime_error(std::string("koaenc and ") + p.name + " disagree on certificate " +
                                         std::to_string(i));
            decoded += theirs.decoded;
            refused += theirs.refused;
            inner += theirs.inner_refused;
            items += theirs.items;
        }
        summary += std::string(p.name) + ": " + std::to_string(decoded) + " values decoded, " +
                   std::to_string(refused) + " refused, " + std::to_string(items) + " elements" +
                   (inner ? " (" + std::to_string(inner) + " inner elements refused)" : "") + "; ";
    }
    return summary;
}

// The same-fields readers: how many names each gave as text and how many
// keys as numbers, over the corpus (each must read every certificate).
std::string check_field_readers(const std::vector<Bytes>& certs) {
    std::string summary;
    for (const Peer& p : peers()) {
        long names = 0, keys = 0;
        for (size_t i = 0; i < certs.size(); ++i) {
            Seen s;
            if (!p.fields(certs[i], &s))
                throw std::runtime_error(std::string(p.name) + " (same fields) cannot read certificate " +
                                         std::to_string(i));
            names += s.names_text;
            keys += s.key_numbers > 0;
        }
        summary += std::string(p.name) + ": " + std::to_string(names) + " of " + std::to_string(2 * certs.size()) +
                   " names as text, " + std::to_string(keys) + " of " + std::to_string(certs.size()) +
                   " keys as numbers; ";
    }
    return summary;
}

void BM_FullDecode(benchmark::State& state, Reader read, const std::vector<Bytes>* corpus) {
    const std::vector<Bytes>& certs = *corpus;
    size_t i = static_cast<size_t>(state.thread_index()) * 37;
    Seen s;
    LockProbe locks;
    for (auto _ : state) {
        if (!read(certs[i % certs.size()], &s)) {
            state.SkipWithError("a certificate did not decode");
            break;
        }
        benchmark::DoNotOptimize(s.items);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    locks.report(state);
}

// The floor row of a decode group: the bare walk over the same inputs, one
// input per iteration (cycling), as the group's other rows take them.
void BM_Floor(benchmark::State& state, const std::vector<Bytes>* inputs, long items_per_input) {
    size_t i = 0;
    for (auto _ : state) {
        const long n = FloorWalk::of((*inputs)[i % inputs->size()]);
        if (n <= 0) {
            state.SkipWithError("an input is not DER");
            break;
        }
        benchmark::DoNotOptimize(n);
        ++i;
    }
    state.SetItemsProcessed(state.iterations() * items_per_input);
}

// The floor must visit every element: OpenSSL's header reader, by the same
// descent rule, must count as many in every input.
long openssl_tlv_count(const unsigned char* p, long len, int depth) {
    if (depth > FloorWalk::kMaxDepth) return -1;
    const unsigned char* end = p + len;
    long count = 0;
    while (p < end) {
        const unsigned char* start = p;
        long content = 0;
        int tag = 0, cls = 0;
        const int r = ASN1_get_object(&p, &content, &tag, &cls, end - p);
        if ((r & 0x80) || r == 0x21) return -1;  // error, or indefinite length
        ++count;
        const bool primitive = !(r & V_ASN1_CONSTRUCTED);
        long inner = -1;
        if (!primitive) {
            inner = openssl_tlv_count(p, content, depth + 1);
            if (inner < 0) return -1;
        } else if (*start == V_ASN1_OCTET_STRING && content > 1) {
            inner = openssl_tlv_count(p, content, depth + 1);
        } else if (*start == V_ASN1_BIT_STRING && content > 2 && p[0] == 0) {
            inner = openssl_tlv_count(p + 1, content - 1, depth + 1);
        }
        if (inner > 0) count += inner;
        p += content;
    }
    return count;
}

void check_floor(const std::vector<Bytes>& inputs, const char* what) {
    for (size_t i = 0; i < inputs.size(); ++i) {
        const long ours = FloorWalk::of(inputs[i]);
        const long openssl = openssl_tlv_count(inputs[i].data(), static_cast<long>(inputs[i].size()), 0);
        if (ours <= 0 || ours != openssl)
            throw std::runtime_error(std::string("the floor walk counts ") + std::to_string(ours) +
                                     " elements in " + what + " " + std::to_string(i) + ", OpenSSL " +
                                     std::to_string(openssl));
    }
    ERR_clear_error();
}

benchmark::internal::Benchmark* register_floor(const std::string& group, const std::vector<Bytes>& inputs,
                                               long items_per_input = 1) {
    return benchmark::RegisterBenchmark((group + "/floor").c_str(), BM_Floor, &inputs, items_per_input);
}

// ---- TBS encode ---------------------------------------------------------------------

// A subordinate CA's TBS: serial, names, key and dates of tbs_inputs(), and
// eight extensions (basic constraints, key usage, EKU, SAN, SKI, AKI, CRL
// distribution point, AIA caIssuers).
const char kDns1[] = "server.example.com";
const char kDns2[] = "www.example.com";
const char kIp[] = "10.0.0.1";
const char kCrlUri[] = "http://crl.example.com/g2.crl";
const char kCaUri[] = "http://ca.example.com/g2.crt";

const Bytes& key_id() {
    static const Bytes id = [] {
        const Bytes& key = tbs_inputs().key;
        unsigned char md[SHA_DIGEST_LENGTH];
        SHA1(key.data(), key.size(), md);
        return Bytes(md, md + sizeof(md));
    }();
    return id;
}

buffer_struct view(const Bytes& b) { return {static_cast<long>(b.size()), const_cast<unsigned char*>(b.data())}; }
buffer_struct view(const char* text) {
    return {static_cast<long>(std::strlen(text)), reinterpret_cast<unsigned char*>(const_cast<char*>(text))};
}

// Encodes obj at the arena's free end: the bytes as a buffer_struct.
struct Arena {
    unsigned char bytes[4096];
    size_t used = 0;
    template <class T>
    buffer_struct put(T& obj) {
        const long n = obj.Encode(nullptr);
        if (n <= 0 || used + static_cast<size_t>(n) > sizeof(bytes)) throw std::runtime_error("Encode failed");
        unsigned char* at = bytes + used;
        obj.Encode(at);
        used += static_cast<size_t>(n);
        return {n, at};
    }
};

buffer_struct general_name(Arena& a, long type, const char* text) {
    C_KOA_GeneralName g;
    g.SetType(type);
    buffer_struct name = view(text);
    g.SetName(&name);
    return a.put(g);
}

// Our build: every extension value from its class, then the TBS.
long tbs_koaenc(unsigned char* out, bool prebuilt, const std::vector<Bytes>& values) {
    const TbsInputs& in = tbs_inputs();
    Arena arena;
    buffer_struct ext[8];
    if (prebuilt) {
        for (size_t i = 0; i < 8; ++i) ext[i] = view(values[i]);
    } else {
        C_KOA_BasicConst bc;
        bc.SetCAFlag(1);
        bc.SetPathLength(0);
        ext[0] = arena.put(bc);
        C_KOA_KeyUsage ku;
        ku.SetUsage(1);
        ku.SetUsage(6);
        ku.SetUsage(7);
        ext[1] = arena.put(ku);
        C_KOA_ExtKeyUsage eku;
        eku.SetExtUsage(1);
        eku.SetExtUsage(2);
        ext[2] = arena.put(eku);
        C_KOA_AltName san;
        buffer_struct names[3] = {general_name(arena, 2, kDns1), general_name(arena, 2, kDns2),
                                  general_name(arena, 7, kIp)};
        for (buffer_struct& n : names) san.AddGeneralName(&n);
        ext[3] = arena.put(san);
        buffer_struct id = view(key_id());
        C_KOA_SubKeyID ski;
        ski.SetKeyID(&id);
        ext[4] = arena.put(ski);
        C_KOA_AuthKeyID aki;
        aki.SetKeyID(&id);
        ext[5] = arena.put(aki);
        C_KOA_GeneralName_s full;
        buffer_struct uri = general_name(arena, 6, kCrlUri);
        full.AddGeneralName(&uri);
        buffer_struct full_der = arena.put(full);
        distpointname_struct dpn = {1, &full_der, nullptr, nullptr};
        C_KOA_DistPoint dp;
        dp.SetDistPointName(&dpn);
        buffer_struct point = arena.put(dp);
        C_KOA_CRLDistPoints dps;
        dps.AddDistPoint(&point);
        ext[6] = arena.put(dps);
        C_KOA_AuthInfoAccess aia;
        buffer_struct ca = general_name(arena, 6, kCaUri);
        aia.AddAuthInfo(&ca);
        ext[7] = arena.put(aia);
    }
    static const long types[8] = {KOA_EXT_BASIC_CONSTRAINTS, KOA_EXT_KEY_USAGE, KOA_EXT_EXT_KEY_USAGE,
                                  KOA_EXT_SUBJECT_ALT_NAME, KOA_EXT_SUBJECT_KEY_IDENTIFIER,
                                  KOA_EXT_AUTHORITY_KEY_IDENTIFIER, KOA_EXT_CRL_DISTRIBUTION_POINTS,
                                  KOA_EXT_AUTHORITY_INFO_ACCESS};
    C_KOA_CertInfo info;
    info.SetVersion(2);
    info.SetSignAlgo(6);
    buffer_struct serial = view(in.serial), issuer = view(in.issuer), subject = view(in.subject), bits = view(in.key);
    info.SetSerialNumber(&serial);
    info.SetIssuer(&issuer);
    info.SetSubject(&subject);
    validity_struct v = {utc(2025), utc(2026)};
    info.SetValidity(&v);
    key_struct key{};
    key.type = KOA_KEY_RSA_PUBLIC;
    key.key.buffer = &bits;
    info.SetPublicKey(&key);
    for (int i = 0; i < 8; ++i) {
        certextension_struct rec = {types[i], i < 2 ? 1L : 0L, &ext[i]};
        info.AddExsion(&rec);
    }
    const long n = info.Encode(nullptr);
    if (n <= 0 || n > 4096) return -1;
    return info.Encode(out);
}

GENERAL_NAME* gn_text(int type, const char* text) {
    GENERAL_NAME* g = GENERAL_NAME_new();
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    ASN1_STRING_set(s, text, -1);
    GENERAL_NAME_set0_value(g, type, s);
    return g;
}

ASN1_OCTET_STRING* octets(const Bytes& b) {
    ASN1_OCTET_STRING* o = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(o, b.data(), static_cast<int>(b.size()));
    return o;
}

// The eight extensions through OpenSSL's structures.
void openssl_extensions(X509* x) {
    BASIC_CONSTRAINTS* bc = BASIC_CONSTRAINTS_new();
    bc->ca = 0xFF;  // OpenSSL writes the stored octet: DER TRUE is FF
    bc->pathlen = ASN1_INTEGER_new();
    ASN1_INTEGER_set(bc->pathlen, 0);
    X509_add1_ext_i2d(x, NID_basic_constraints, bc, 1, X509V3_ADD_APPEND);
    BASIC_CONSTRAINTS_free(bc);
    ASN1_BIT_STRING* ku = ASN1_BIT_STRING_new();
    ASN1_BIT_STRING_set_bit(ku, 0, 1);
    ASN1_BIT_STRING_set_bit(ku, 5, 1);
    ASN1_BIT_STRING_set_bit(ku, 6, 1);
    X509_add1_ext_i2d(x, NID_key_usage, ku, 1, X509V3_ADD_APPEND);
    ASN1_BIT_STRING_free(ku);
    EXTENDED_KEY_USAGE* eku = sk_ASN1_OBJECT_new_null();
    sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(NID_server_auth));
    sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(NID_client_auth));
    X509_add1_ext_i2d(x, NID_ext_key_usage, eku, 0, X509V3_ADD_APPEND);
    EXTENDED_KEY_USAGE_free(eku);
    GENERAL_NAMES* san = sk_GENERAL_NAME_new_null();
    sk_GENERAL_NAME_push(san, gn_text(GEN_DNS, kDns1));
    sk_GENERAL_NAME_push(san, gn_text(GEN_DNS, kDns2));
    GENERAL_NAME* ip = GENERAL_NAME_new();
    GENERAL_NAME_set0_value(ip, GEN_IPADD, a2i_IPADDRESS(kIp));
    sk_GENERAL_NAME_push(san, ip);
    X509_add1_ext_i2d(x, NID_subject_alt_name, san, 0, X509V3_ADD_APPEND);
    GENERAL_NAMES_free(san);
    ASN1_OCTET_STRING* ski = octets(key_id());
    X509_add1_ext_i2d(x, NID_subject_key_identifier, ski, 0, X509V3_ADD_APPEND);
    ASN1_OCTET_STRING_free(ski);
    AUTHORITY_KEYID* aki = AUTHORITY_KEYID_new();
    aki->keyid = octets(key_id());
    X509_add1_ext_i2d(x, NID_authority_key_identifier, aki, 0, X509V3_ADD_APPEND);
    AUTHORITY_KEYID_free(aki);
    CRL_DIST_POINTS* dps = sk_DIST_POINT_new_null();
    DIST_POINT* dp = DIST_POINT_new();
    dp->distpoint = DIST_POINT_NAME_new();
    dp->distpoint->type = 0;
    dp->distpoint->name.fullname = sk_GENERAL_NAME_new_null();
    sk_GENERAL_NAME_push(dp->distpoint->name.fullname, gn_text(GEN_URI, kCrlUri));
    sk_DIST_POINT_push(dps, dp);
    X509_add1_ext_i2d(x, NID_crl_distribution_points, dps, 0, X509V3_ADD_APPEND);
    CRL_DIST_POINTS_free(dps);
    AUTHORITY_INFO_ACCESS* aia = sk_ACCESS_DESCRIPTION_new_null();
    ACCESS_DESCRIPTION* ad = ACCESS_DESCRIPTION_new();
    ASN1_OBJECT_free(ad->method);
    ad->method = OBJ_nid2obj(NID_ad_ca_issuers);
    GENERAL_NAME_free(ad->location);
    ad->location = gn_text(GEN_URI, kCaUri);
    sk_ACCESS_DESCRIPTION_push(aia, ad);
    X509_add1_ext_i2d(x, NID_info_access, aia, 0, X509V3_ADD_APPEND);
    AUTHORITY_INFO_ACCESS_free(aia);
}

const int kExtNids[8] = {NID_basic_constraints, NID_key_usage, NID_ext_key_usage,
                         NID_subject_alt_name, NID_subject_key_identifier, NID_authority_key_identifier,
                         NID_crl_distribution_points, NID_info_access};

// OpenSSL's build. with_pkey: the key goes in as an EVP_PKEY; otherwise as
// bare bits (X509_PUBKEY_set0_param), its fastest form. prebuilt: the
// extension values are given as bytes.
long tbs_openssl(unsigned char* out, bool with_pkey, bool prebuilt, const std::vector<Bytes>& values) {
    const TbsInputs& in = tbs_inputs();
    X509* x = openssl_tbs_fields(in, with_pkey);
    if (prebuilt) {
        for (int i = 0; i < 8; ++i) {
            ASN1_OCTET_STRING* data = octets(values[static_cast<size_t>(i)]);
            X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, kExtNids[i], i < 2 ? 1 : 0, data);
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
            ASN1_OCTET_STRING_free(data);
        }
    } else {
        openssl_extensions(x);
    }
    unsigned char* q = out;
    const int n = i2d_re_X509_tbs(x, &q);
    X509_free(x);
    return n;
}

// The eight values as OpenSSL writes them (the prebuilt variants' input).
const std::vector<Bytes>& extension_values() {
    static const std::vector<Bytes> values = [] {
        X509* x = X509_new();
        openssl_extensions(x);
        std::vector<Bytes> v;
        for (int i = 0; i < X509_get_ext_count(x); ++i) {
            const ASN1_OCTET_STRING* d = X509_EXTENSION_get_data(X509_get_ext(x, i));
            v.emplace_back(ASN1_STRING_get0_data(d), ASN1_STRING_get0_data(d) + ASN1_STRING_length(d));
        }
        X509_free(x);
        return v;
    }();
    return values;
}

// All five builds must give the same bytes.
void check_tbs_builds() {
    const std::vector<Bytes>& values = extension_values();
    unsigned char ref[4096];
    const long n = tbs_openssl(ref, false, false, values);
    const Bytes want(ref, ref + n);
    unsigned char got[4096];
    const long sizes[] = {tbs_koaenc(got, false, values), tbs_koaenc(got, true, values)};
    for (long m : sizes)
        if (m != n) throw std::runtime_error("koaenc and OpenSSL build TBS parts of different lengths");
    tbs_koaenc(got, false, values);
    if (Bytes(got, got + n) != want) {
        for (long i = 0; i < n; ++i) std::fprintf(stderr, "%02X%s", ref[i], got[i] != ref[i] ? "*" : "");
        std::fprintf(stderr, "\n");
        throw std::runtime_error("koaenc and OpenSSL build different TBS bytes");
    }
    tbs_koaenc(got, true, values);
    if (Bytes(got, got + n) != want) throw std::runtime_error("koaenc (prebuilt) and OpenSSL build different TBS bytes");
    if (tbs_openssl(got, true, false, values) != n || Bytes(got, got + n) != want)
        throw std::runtime_error("OpenSSL's EVP_PKEY build differs");
}

void BM_TbsKoaenc(benchmark::State& state, bool prebuilt) {
    const std::vector<Bytes>& values = extension_values();
    unsigned char out[4096];
    LockProbe locks;
    for (auto _ : state) {
        if (tbs_koaenc(out, prebuilt, values) <= 0) {
            state.SkipWithError("Encode failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    locks.report(state);
}

void BM_TbsOpenssl(benchmark::State& state, bool with_pkey, bool prebuilt) {
    const std::vector<Bytes>& values = extension_values();
    unsigned char out[4096];
    LockProbe locks;
    for (auto _ : state) {
        if (tbs_openssl(out, with_pkey, prebuilt, values) <= 0) {
            state.SkipWithError("i2d_re_X509_tbs failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    locks.report(state);
}

void register_tbs() {
    benchmark::RegisterBenchmark("TbsEncode/koaenc", BM_TbsKoaenc, false);
    benchmark::RegisterBenchmark("TbsEncode/openssl", BM_TbsOpenssl, false, false);
    benchmark::RegisterBenchmark("TbsEncode/openssl_evp_pkey", BM_TbsOpenssl, true, false);
    benchmark::RegisterBenchmark("TbsEncodePrebuilt/koaenc", BM_TbsKoaenc, true);
    benchmark::RegisterBenchmark("TbsEncodePrebuilt/openssl", BM_TbsOpenssl, false, true);
}

// ---- GBK names ------------------------------------------------------------------------

// The seven-attribute name of fixtures.h, ASCII and with Chinese values:
// ours from the GBK text (C_KOA_DN_STRING Set_DN_String + Encode; Decode +
// Get_DN_String), OpenSSL from UTF-8 entries (X509_NAME_add_entry_by_txt +
// i2d; d2i + X509_NAME_print_ex), GnuTLS from its RFC 4514 text
// (gnutls_x509_dn_set_str + export; import + gnutls_x509_dn_get_str).
template <size_t N>
std::string rfc4514(const Entry (&entries)[N]) {
    std::string text;
    for (size_t i = N; i-- > 0;) {
        std::string field = entries[i].field;
        if (field == "emailAddress") field = "EMAIL";
        text += (text.empty() ? "" : ",") + field + "=" + entries[i].value;
    }
    return text;
}

void BM_NameEncodeKoaenc(benchmark::State& state, const char* text) {
    unsigned char out[1024];
    LockProbe locks;
    for (auto _ : state) {
        C_KOA_DN_STRING dn;
        dn.Set_DN_String(const_cast<char*>(text));
        if (dn.Encode(nullptr) > static_cast<long>(sizeof(out))) break;
        benchmark::DoNotOptimize(dn.Encode(out));
    }
    state.SetItemsProcessed(state.iterations());
    locks.report(state);
}

template <size_t N>
void BM_NameEncodeOpenssl(benchmark::State& state, const Entry (&entries)[N]) {
    LockProbe locks;
    for (auto _ : state) {
        X509_NAME* name = X509_NAME_new();
        for (const Entry& e : entries)
            X509_NAME_add_entry_by_txt(name, e.field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(e.value),
                                       -1, -1, 0);
        unsigned char* der = nullptr;
        benchmark::DoNotOptimize(i2d_X509_NAME(name, &der));
        OPENSSL_free(der);
        X509_NAME_free(name);
    }
    state.SetItemsProcessed(state.iterations());
    locks.report(state);
}

void BM_NameDecodeKoaenc(benchmark::State& state, const char* text) {
    const Bytes der = our_der(text);
    LockProbe locks;
    for (auto _ : state) {
        C_KOA_DN_STRING dn;
        if (dn.Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data())) != 0) {
            state.SkipWithError("Decode failed");
            break;
        }
        benchmark::DoNotOptimize(dn.Get_DN_String());
    }
    state.SetItemsProcessed(state.iterations());
    locks.report(state);
}

template <size_t N>
void BM_NameDecodeOpenssl(benchmark::State& state, const Entry (&entries)[N]) {
    const Bytes der = openssl_der(entries);
    BIO* bio = BIO_new(BIO_s_mem());
    LockProbe locks;
    for (auto _ : state) {
        const unsigned char* p = der.data();
        X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
        (void)BIO_reset(bio);
        X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
        char* out = nullptr;
        benchmark::DoNotOptimize(BIO_get_mem_data(bio, &out));
        X509_NAME_free(name);
    }
    BIO_free(bio);
    state.SetItemsProcessed(state.iterations());
    locks.report(state);
}

#ifdef KOAENC_HAVE_GNUTLS
void BM_NameEncodeGnutls(benchmark::State& state, std::string text) {
    LockProbe locks;
    for (auto _ : state) {
        gnutls_x509_dn_t dn;
        gnutls_x509_dn_init(&dn);
        const char* err = nullptr;
        if (gnutls_x509_dn_set_str(dn, text.c_str(), &err) < 0) {
            gnutls_x509_dn_deinit(dn);
            state.SkipWithError("gnutls_x509_dn_set_str failed");
            break;
        }
        gnutls_datum_t der;
        gnutls_x509_dn_export2(dn, GNUTLS_X509_FMT_DER, &der);
        benchmark::DoNotOptimize(der.data);
        gnutls_free(der.data);
        gnutls_x509_dn_deinit(dn);
    }
    state.SetItemsProcessed(state.iterations());
    locks.report(state);
}

template <size_t N>
void BM_NameDecodeGnutls(benchmark::State& state, const Entry (&entries)[N]) {
    Bytes der = openssl_der(entries);
    const gnutls_datum_t in = {der.data(), static_cast<unsigned int>(der.size())};
    LockProbe locks;
    for (auto _ : state) {
        gnutls_x509_dn_t dn;
        gnutls_x509_dn_init(&dn);
        if (gnutls_x509_dn_import(dn, &in) < 0) {
            gnutls_x509_dn_deinit(dn);
            state.SkipWithError("gnutls_x509_dn_import failed");
            break;
        }
        gnutls_datum_t text;
        gnutls_x509_dn_get_str(dn, &text);
        benchmark::DoNotOptimize(text.data);
        gnutls_free(text.data);
        gnutls_x509_dn_deinit(dn);
    }
    state.SetItemsProcessed(state.iterations());
    locks.report(state);
}
#endif

void register_names() {
    // The floor walks our DER of each name (the peers read their own).
    static const std::vector<Bytes> chinese = {our_der(kChineseText)}, ascii = {our_der(kAsciiText)};
    register_floor("NameDecodeChinese", chinese);
    register_floor("NameDecodeAscii", ascii);
    benchmark::RegisterBenchmark("NameEncodeChinese/koaenc", BM_NameEncodeKoaenc, kChineseText);
    benchmark::RegisterBenchmark("NameEncodeChinese/openssl", BM_NameEncodeOpenssl<7>, kChineseEntries);
    benchmark::RegisterBenchmark("NameDecodeChinese/koaenc", BM_NameDecodeKoaenc, kChineseText);
    benchmark::RegisterBenchmark("NameDecodeChinese/openssl", BM_NameDecodeOpenssl<7>, kChineseEntries);
    benchmark::RegisterBenchmark("NameEncodeAscii/koaenc", BM_NameEncodeKoaenc, kAsciiText);
    benchmark::RegisterBenchmark("NameEncodeAscii/openssl", BM_NameEncodeOpenssl<7>, kAsciiEntries);
    benchmark::RegisterBenchmark("NameDecodeAscii/koaenc", BM_NameDecodeKoaenc, kAsciiText);
    benchmark::RegisterBenchmark("NameDecodeAscii/openssl", BM_NameDecodeOpenssl<7>, kAsciiEntries);
#ifdef KOAENC_HAVE_GNUTLS
    benchmark::RegisterBenchmark("NameEncodeChinese/gnutls", BM_NameEncodeGnutls, rfc4514(kChineseEntries));
    benchmark::RegisterBenchmark("NameDecodeChinese/gnutls", BM_NameDecodeGnutls<7>, kChineseEntries);
    benchmark::RegisterBenchmark("NameEncodeAscii/gnutls", BM_NameEncodeGnutls, rfc4514(kAsciiEntries));
    benchmark::RegisterBenchmark("NameDecodeAscii/gnutls", BM_NameDecodeGnutls<7>, kAsciiEntries);
#endif
}

// ---- CRL decode --------------------------------------------------------------------------

// A signed CRL of 100,000 entries (16-byte serials, a reason code on each),
// decoded and walked: every entry's serial, revocation date and reason code
// (ours: C_KOA_CRL + C_KOA_TBSCertList Decode, each reason decoded by
// C_KOA_CRLEntry_ReasonCode; OpenSSL: d2i_X509_CRL, X509_REVOKED getters
// and X509_REVOKED_get_ext_d2i; Botan: X509_CRL and get_revoked(); GnuTLS:
// gnutls_x509_crl_import and its serial iterator). GnuTLS's import grows
// with the square of the entry count (5,000 entries: 0.15 s, 20,000: 3.2 s
// here), and so does its walk by index (gnutls_x509_crl_get_crt_serial,
// which looks for entry i from the first one on every call); its iterator
// walk is linear. The same on 10,000 entries, with the indexed walk too.
constexpr long kCrlEntries = 100000;
constexpr long kSmallCrl = 10000;

long crl_koaenc(const Bytes& der) {
    C_KOA_CRL crl;
    if (crl.Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data())) != 0) return -1;
    const buffer_struct* tbs = crl.GetCRLCertListInfo();
    C_KOA_TBSCertList list;
    if (list.Decode(tbs->length, tbs->data) != 0) return -1;
    benchmark::DoNotOptimize(list.GetIssuerName());
    benchmark::DoNotOptimize(list.GetThisUpTime());
    const long count = list.GetRevokedCertCount();
    long sum = 0;
    for (long i = 1; i <= count; ++i) {
        C_KOA_REVOKEDCERT* e = list.GetRevokedCert(i);
        sum += e->GetSerialNumber()->length + e->GetRevokedTime()->second;
        for (long k = 1; k <= e->GetExsCount(); ++k) {
            certextension_struct* ext = e->GetExsion(k);
            if (ext->type != KOA_EXT_REASON_CODE) continue;
            C_KOA_CRLEntry_ReasonCode reason;
            if (reason.Decode(ext->value->length, ext->value->data) == 0) sum += reason.GetCRLEntryReason();
        }
    }
    benchmark::DoNotOptimize(sum);
    return count;
}

long crl_openssl(const Bytes& der) {
    const unsigned char* p = der.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
    if (crl == nullptr) return -1;
    benchmark::DoNotOptimize(X509_CRL_get_issuer(crl));
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
    const int count = sk_X509_REVOKED_num(revoked);
    long sum = 0;
    struct tm tm;
    for (int i = 0; i < count; ++i) {
        X509_REVOKED* r = sk_X509_REVOKED_value(revoked, i);
        sum += ASN1_STRING_length(X509_REVOKED_get0_serialNumber(r));
        ASN1_TIME_to_tm(X509_REVOKED_get0_revocationDate(r), &tm);
        sum += tm.tm_sec;
        ASN1_ENUMERATED* reason =
            static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(r, NID_crl_reason, nullptr, nullptr));
        if (reason != nullptr) sum += ASN1_ENUMERATED_get(reason);
        ASN1_ENUMERATED_free(reason);
    }
    X509_CRL_free(crl);
    benchmark::DoNotOptimize(sum);
    return count;
}

#ifdef KOAENC_HAVE_BOTAN
long crl_botan(const Bytes& der) {
    try {
        Botan::DataSource_Memory src(der.data(), der.size());
        Botan::X509_CRL crl(src);
        benchmark::DoNotOptimize(crl.issuer_dn());
        long sum = 0;
        const std::vector<Botan::CRL_Entry>& entries = crl.get_revoked();
        for (const Botan::CRL_Entry& e : entries) {
            sum += static_cast<long>(e.serial_number().size());
            sum += static_cast<long>(e.expire_time().time_since_epoch() % 60);
            sum += static_cast<long>(e.reason_code());
        }
        benchmark::DoNotOptimize(sum);
        return static_cast<long>(entries.size());
    } catch (const std::exception&) {
        return -1;
    }
}
#endif

#ifdef KOAENC_HAVE_GNUTLS
long crl_gnutls(const Bytes& der) {
    gnutls_x509_crl_t crl;
    gnutls_x509_crl_init(&crl);
    const gnutls_datum_t in = {const_cast<unsigned char*>(der.data()), static_cast<unsigned int>(der.size())};
    if (gnutls_x509_crl_import(crl, &in, GNUTLS_X509_FMT_DER) < 0) {
        gnutls_x509_crl_deinit(crl);
        return -1;
    }
    gnutls_x509_crl_iter_t iter = nullptr;
    long count = 0, sum = 0;
    for (;;) {
        unsigned char serial[64];
        size_t serial_size = sizeof(serial);
        time_t t = 0;
        if (gnutls_x509_crl_iter_crt_serial(crl, &iter, serial, &serial_size, &t) < 0) break;
        sum += static_cast<long>(serial_size + static_cast<size_t>(t % 60));
        ++count;
    }
    gnutls_x509_crl_iter_deinit(iter);
    gnutls_x509_crl_deinit(crl);
    benchmark::DoNotOptimize(sum);
    return count;
}

long crl_gnutls_indexed(const Bytes& der) {
    gnutls_x509_crl_t crl;
    gnutls_x509_crl_init(&crl);
    const gnutls_datum_t in = {const_cast<unsigned char*>(der.data()), static_cast<unsigned int>(der.size())};
    if (gnutls_x509_crl_import(crl, &in, GNUTLS_X509_FMT_DER) < 0) {
        gnutls_x509_crl_deinit(crl);
        return -1;
    }
    const int count = gnutls_x509_crl_get_crt_count(crl);
    long sum = 0;
    for (int i = 0; i < count; ++i) {
        unsigned char serial[64];
        size_t serial_size = sizeof(serial);
        time_t t = 0;
        if (gnutls_x509_crl_get_crt_serial(crl, static_cast<unsigned>(i), serial, &serial_size, &t) < 0) return -1;
        sum += static_cast<long>(serial_size);
    }
    gnutls_x509_crl_deinit(crl);
    benchmark::DoNotOptimize(sum);
    return count;
}
#endif

using CrlReader = long (*)(const Bytes&);

void BM_Crl(benchmark::State& state, CrlReader read, long entries) {
    const Bytes& der = signed_crl(entries);
    LockProbe locks;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        if (read(der) != entries) {
            state.SkipWithError("the CRL did not decode");
            break;
        }
    }
    getrusage(RUSAGE_SELF, &after);
    // Page faults per decode: memory the allocator took fresh from the kernel.
    state.counters["faults"] =
        static_cast<double>(after.ru_minflt - before.ru_minflt) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * entries);
    locks.report(state);
}

void check_crl() {
    const Bytes& der = signed_crl(kCrlEntries);
    if (crl_koaenc(der) != kCrlEntries || crl_openssl(der) != kCrlEntries)
        throw std::runtime_error("the CRL does not decode");
}

void register_crl() {
    // The floors first, beside the rows they are the yardstick of.
    static const std::vector<Bytes> large = {signed_crl(kCrlEntries)}, small = {signed_crl(kSmallCrl)};
    register_floor("CrlDecode", large, kCrlEntries)->Unit(benchmark::kMillisecond);
    register_floor("CrlDecode10k", small, kSmallCrl)->Unit(benchmark::kMillisecond);
    struct {
        const char* name;
        CrlReader read;
    } const readers[] = {
        {"CrlDecode/koaenc", crl_koaenc},
        {"CrlDecode/openssl", crl_openssl},
#ifdef KOAENC_HAVE_BOTAN
        {"CrlDecode/botan", crl_botan},
#endif
#ifdef KOAENC_HAVE_GNUTLS
        {"CrlDecode/gnutls", crl_gnutls},
#endif
    };
    for (const auto& r : readers) {
        auto* b = benchmark::RegisterBenchmark(r.name, BM_Crl, r.read, kCrlEntries)->Unit(benchmark::kMillisecond);
        // GnuTLS's import takes over a minute here: once is enough.
        if (std::strstr(r.name, "gnutls") != nullptr) b->Iterations(1)->Repetitions(1);
    }
    benchmark::RegisterBenchmark("CrlDecode10k/koaenc", BM_Crl, crl_koaenc, kSmallCrl)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CrlDecode10k/openssl", BM_Crl, crl_openssl, kSmallCrl)->Unit(benchmark::kMillisecond);
#ifdef KOAENC_HAVE_GNUTLS
    benchmark::RegisterBenchmark("CrlDecode10k/gnutls", BM_Crl, crl_gnutls, kSmallCrl)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CrlDecode10k/gnutls_indexed", BM_Crl, crl_gnutls_indexed, kSmallCrl)
        ->Unit(benchmark::kMillisecond);
#endif
}

// ---- PKCS#12 ---------------------------------------------------------------------------

// One file written by our Encode (3DES key bag, 40-bit RC2 certificate safe,
// SHA-1 MAC, 2000 iterations each), read by C_KOA_FILE_PFX::Decode and by
// d2i_PKCS12 + PKCS12_parse in a library context with the legacy provider.
// Ours both reusing one object (its library context made once, as the
// peer's) and with a fresh object per file.
const Bytes& pfx_file() {
    static const Bytes der = our_pfx();
    return der;
}

void check_pfx() {
    const Bytes& der = pfx_file();
    C_KOA_FILE_PFX pfx;
    pfx.SetPassWord(const_cast<char*>(kPfxPassword));
    if (pfx.Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data())) != 0)
        throw std::runtime_error("our PKCS#12 file does not decode");
    const PfxMaterial& m = pfx_material();
    const buffer_struct* cert = pfx.GetCertCode();
    const buffer_struct* key = pfx.GetPrivateKey()->key.buffer;
    if (Bytes(cert->data, cert->data + cert->length) != m.cert_der ||
        Bytes(key->data, key->data + key->length) != m.key_octets)
        throw std::runtime_error("our PKCS#12 file reads back different contents");
    OSSL_LIB_CTX* previous = OSSL_LIB_CTX_set0_default(m.lib);
    const unsigned char* p = der.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(der.size()));
    EVP_PKEY* pkey = nullptr;
    X509* x = nullptr;
    const bool ok = p12 != nullptr && PKCS12_parse(p12, kPfxPassword, &pkey, &x, nullptr) == 1 && x != nullptr &&
                    pkey != nullptr && der_of(x, i2d_X509) == m.cert_der;
    EVP_PKEY_free(pkey);
    X509_free(x);
    PKCS12_free(p12);
    OSSL_LIB_CTX_set0_default(previous);
    if (!ok) throw std::runtime_error("OpenSSL reads our PKCS#12 file differently");
}

void BM_PfxKoaenc(benchmark::State& state, bool fresh) {
    const Bytes& der = pfx_file();
    C_KOA_FILE_PFX kept;
    kept.SetPassWord(const_cast<char*>(kPfxPassword));
    LockProbe locks;
    for (auto _ : state) {
        long r;
        if (fresh) {
            C_KOA_FILE_PFX pfx;
            pfx.SetPassWord(const_cast<char*>(kPfxPassword));
            r = pfx.Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data()));
        } else {
            r = kept.Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data()));
        }
        if (r != 0) {
            state.SkipWithError("Decode failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    locks.report(state);
}

void BM_PfxOpenssl(benchmark::State& state) {
    const Bytes& der = pfx_file();
    OSSL_LIB_CTX* previous = OSSL_LIB_CTX_set0_default(pfx_material().lib);
    LockProbe locks;
    for (auto _ : state) {
        if (!openssl_pfx_parse(der)) {
            state.SkipWithError("PKCS12_parse failed");
            break;
        }
    }
    OSSL_LIB_CTX_set0_default(previous);
    state.SetItemsProcessed(state.iterations());
    locks.report(state);
}

// Encode, a fresh object per file: ours fills C_KOA_FILE_PFX with the key
// octets and the certificate and encodes (length query, then the bytes);
// OpenSSL's PKCS12_create_ex from the EVP_PKEY and X509 with the same suite
// (3DES key bag, 40-bit RC2 certificate safe, 2000 iterations, SHA-1 MAC),
// then i2d_PKCS12. Both make fresh salts and derive every key.
PKCS12* openssl_pfx(const PfxMaterial& m) {
    return PKCS12_create_ex(kPfxPassword, nullptr, m.key, m.cert, nullptr, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                            NID_pbe_WithSHA1And40BitRC2_CBC, 2000, 2000, 0, m.lib, nullptr);
}

// Each side reads what the other wrote.
void check_pfx_encode() {
    PfxMaterial& m = pfx_material();
    PKCS12* p12 = openssl_pfx(m);
    if (p12 == nullptr) throw std::runtime_error("PKCS12_create_ex failed");
    Bytes theirs = der_of(p12, i2d_PKCS12);
    PKCS12_free(p12);
    C_KOA_FILE_PFX pfx;
    pfx.SetPassWord(const_cast<char*>(kPfxPassword));
    if (pfx.Decode(static_cast<long>(theirs.size()), theirs.data()) != 0 ||
        Bytes(pfx.GetCertCode()->data, pfx.GetCertCode()->data + pfx.GetCertCode()->length) != m.cert_der)
        throw std::runtime_error("ours does not read OpenSSL's PKCS#12 file");
}

void BM_PfxEncodeKoaenc(benchmark::State& state) {
    Bytes out(16384);
    LockProbe locks;
    for (auto _ : state) {
        FilledPfx f;
        const long n = f.pfx.Encode(nullptr);
        if (n <= 0 || n > static_cast<long>(out.size()) || f.pfx.Encode(out.data()) != n) {
            state.SkipWithError("Encode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    locks.report(state);
}

void BM_PfxEncodeOpenssl(benchmark::State& state) {
    const PfxMaterial& m = pfx_material();
    Bytes out(16384);
    LockProbe locks;
    for (auto _ : state) {
        PKCS12* p12 = openssl_pfx(m);
        unsigned char* q = out.data();
        const int n = p12 != nullptr && i2d_PKCS12(p12, nullptr) <= static_cast<int>(out.size()) ? i2d_PKCS12(p12, &q) : -1;
        PKCS12_free(p12);
        if (n <= 0) {
            state.SkipWithError("PKCS12_create_ex failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    locks.report(state);
}

void register_pfx() {
    benchmark::RegisterBenchmark("PfxEncodeFreshObject/koaenc", BM_PfxEncodeKoaenc)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PfxEncodeFreshObject/openssl", BM_PfxEncodeOpenssl)->Unit(benchmark::kMillisecond);
    // The floor walks the PFX's DER; the encrypted safe and key bag do not
    // read as DER until decrypted, so it steps over them.
    static const std::vector<Bytes> file = {pfx_file()};
    register_floor("PfxDecode", file)->Unit(benchmark::kMillisecond);
    register_floor("PfxDecodeFreshObject", file)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PfxDecode/koaenc", BM_PfxKoaenc, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PfxDecode/openssl", BM_PfxOpenssl)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PfxDecodeFreshObject/koaenc", BM_PfxKoaenc, true)->Unit(benchmark::kMillisecond);
    // Each thread its own object: its library context is its own, so the
    // locks OpenSSL takes inside it are never contended.
    for (auto* b : {benchmark::RegisterBenchmark("PfxDecodeThreads/koaenc", BM_PfxKoaenc, false),
                    benchmark::RegisterBenchmark("PfxDecodeThreads/openssl", BM_PfxOpenssl)})
        b->Unit(benchmark::kMillisecond)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
}

// ---- lock census ---------------------------------------------------------------------------

// With the shim preloaded: the locks each operation takes and the heap
// blocks it allocates, counted over a fixed number of calls outside the
// benchmark harness (after one warm-up call, so that one-time
// initialisation is not counted). The allocations go to a second census.
LockCount alloc_counter() {
    static const LockCount f = reinterpret_cast<LockCount>(dlsym(RTLD_DEFAULT, "koabench_alloc_count"));
    return f;
}

std::string g_alloc_census;

template <class F>
double locks_per_call(int calls, F&& f, const char* name) {
    f();
    const unsigned long start = lock_counter()();
    const unsigned long allocs = alloc_counter() ? alloc_counter()() : 0;
    for (int i = 0; i < calls; ++i) f();
    const double locks = static_cast<double>(lock_counter()() - start) / calls;
    if (alloc_counter() != nullptr) {
        char line[160];
        std::snprintf(line, sizeof(line), "%s %.1f; ", name,
                      static_cast<double>(alloc_counter()() - allocs) / calls);
        g_alloc_census += line;
    }
    return locks;
}

std::string lock_census() {
    const std::vector<Bytes>& certs = certificates();
    const int n = static_cast<int>(certs.size());
    std::string out;
    char line[160];
    for (const Peer& p : peers()) {
        size_t i = 0;
        Seen s;
        const std::string name = std::string("FullDecode/") + p.name;
        const double l = locks_per_call(n, [&] { p.read(certs[i++ % certs.size()], &s); }, name.c_str());
        std::snprintf(line, sizeof(line), "%s %.2f; ", name.c_str(), l);
        out += line;
    }
    for (const Peer& p : peers()) {
        size_t i = 0;
        Seen s;
        const std::string name = std::string("FullDecodeSameFields/") + p.name;
        std::snprintf(line, sizeof(line), "%s %.2f; ", name.c_str(),
                      locks_per_call(n, [&] { p.fields(certs[i++ % certs.size()], &s); }, name.c_str()));
        out += line;
    }
    const std::vector<Bytes>& values = extension_values();
    unsigned char tbs[4096];
    std::snprintf(line, sizeof(line), "TbsEncode/koaenc %.2f; TbsEncode/openssl %.2f; ",
                  locks_per_call(200, [&] { tbs_koaenc(tbs, false, values); }, "TbsEncode/koaenc"),
                  locks_per_call(200, [&] { tbs_openssl(tbs, false, false, values); }, "TbsEncode/openssl"));
    out += line;
    std::snprintf(line, sizeof(line), "NameEncode/koaenc %.2f; NameDecode/koaenc %.2f; ",
                  locks_per_call(
                      200,
                      [&] {
                          C_KOA_DN_STRING dn;
                          dn.Set_DN_String(const_cast<char*>(kChineseText));
                          unsigned char der[1024];
                          dn.Encode(der);
                      },
                      "NameEncode/koaenc"),
                  locks_per_call(
                      200,
                      [&] {
                          static const Bytes der = our_der(kChineseText);
                          C_KOA_DN_STRING dn;
                          dn.Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data()));
                      },
                      "NameDecode/koaenc"));
    out += line;
    const Bytes& crl = signed_crl(kCrlEntries);
    std::snprintf(line, sizeof(line), "CrlDecode/koaenc %.2f; CrlDecode/openssl %.2f; ",
                  locks_per_call(2, [&] { crl_koaenc(crl); }, "CrlDecode/koaenc"),
                  locks_per_call(2, [&] { crl_openssl(crl); }, "CrlDecode/openssl"));
    out += line;
    const Bytes& pfx = pfx_file();
    C_KOA_FILE_PFX kept;
    kept.SetPassWord(const_cast<char*>(kPfxPassword));
    std::snprintf(line, sizeof(line), "PfxDecode/koaenc %.2f",
                  locks_per_call(
                      5, [&] { kept.Decode(static_cast<long>(pfx.size()), const_cast<unsigned char*>(pfx.data())); },
                      "PfxDecode/koaenc"));
    out += line;
    return out;
}

// ---- registration and main -------------------------------------------------------------

void register_decode() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const struct {
        const char* group;
        const std::vector<Bytes>* corpus;
        bool fields;
    } groups[] = {{"FullDecode", &certificates(), false},
                  {"FullDecodeRoots", &roots(), false},
                  {"FullDecodeLeaves", &leaves(), false},
                  {"FullDecodeLeavesRsa", &leaves_rsa(), false},
                  {"FullDecodeLeavesModern", &leaves_modern(), false},
                  {"FullDecodeSameFields", &certificates(), true}};
    for (const auto& g : groups) {
        register_floor(g.group, *g.corpus);
        for (const Peer& p : peers())
            benchmark::RegisterBenchmark((std::string(g.group) + "/" + p.name).c_str(), BM_FullDecode,
                                         g.fields ? p.fields : p.read, g.corpus);
    }
    for (const Peer& p : peers()) {
        auto* b = benchmark::RegisterBenchmark((std::string("FullDecodeThreads/") + p.name).c_str(), BM_FullDecode,
                                               p.read, &certificates());
        for (int t : {1, 2, 4, 8})
            if (t <= cores) b->Threads(t);
        if (cores > 8) b->Threads(cores);
        b->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // glibc moves its mmap and trim thresholds as a process frees large
    // blocks, so whether a row of large decodes (the CRLs) gets its memory
    // back from the heap or fresh from the kernel, page by page, would depend
    // on what the rows before it left behind. Fixed thresholds make every
    // row, ours and the peers', run on a heap that keeps what was freed.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        const std::vector<Bytes>& certs = certificates();
        benchmark::AddCustomContext("certificates", std::to_string(certs.size()) + " (" +
                                                        std::to_string(roots().size()) + " roots)");
        benchmark::AddCustomContext("extension values", check_readers(certs));
        benchmark::AddCustomContext("same fields", check_field_readers(certs));
        benchmark::AddCustomContext("roots", std::to_string(roots().size()) + " (" +
                                                 std::to_string(self_signed(roots())) + " self-signed)");
        benchmark::AddCustomContext("leaves", std::to_string(leaves().size()) + " (" +
                                                  std::to_string(self_signed(leaves())) + " self-signed)");
        check_floor(certs, "certificate");
        check_floor({signed_crl(kSmallCrl), pfx_file(), our_der(kChineseText), our_der(kAsciiText)}, "input");
        check_tbs_builds();
        check_crl();
        check_pfx();
        check_pfx_encode();
        register_decode();
        register_tbs();
        register_names();
        register_crl();
        register_pfx();
        if (lock_counter() != nullptr) {
            const std::string census = lock_census();
            std::fprintf(stderr, "locks per call: %s\n", census.c_str());
            benchmark::AddCustomContext("locks per call", census);
            if (!g_alloc_census.empty()) std::fprintf(stderr, "allocations per call: %s\n", g_alloc_census.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "peers_bench: %s\n", e.what());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
