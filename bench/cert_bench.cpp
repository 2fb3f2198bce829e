// Certificate decode and TBS encode against OpenSSL and GnuTLS.
//
// Decode: C_KOA_Cert::Decode + C_KOA_CertInfo::Decode against d2i_X509 and
// gnutls_x509_crt_import, each followed by reading the same fields (version,
// serial, signature algorithm, issuer and subject DER, validity, public key,
// every extension's identifier, flag and value, signature). Two corpora:
// argument 0 is the system root store (/etc/ssl/certs/*.pem; skipped when
// absent), argument 1 is 128 certificates made here with rich extensions;
// DecodeAlgorithms reads the same leaves made RSA-only (2) and with ECDSA,
// Ed25519 and SM2 keys and signatures (3).
// Each runs single-threaded and with 1, 2, 4 and 8 threads (real time, so
// items_per_second is the total throughput).
//
// Encode: a v3 TBS with 8 extensions from the same inputs (DER names, key
// bits, extension values): C_KOA_CertInfo::Encode (length query, then the
// bytes) against OpenSSL's X509 API with an EVP_PKEY and with the key set as
// bare bits (X509_PUBKEY_set0_param), serialised with i2d_re_X509_tbs.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <glob.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef KOAENC_HAVE_GNUTLS
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#endif

#include "fixtures.h"
#include "koaenc.h"

namespace {

using namespace koabench;

// What every reader fills, so that each one copies the same fields out.
struct Fields {
    // Kept as the library reports it: OpenSSL returns the encoded number (2 for v3), GnuTLS the
    // human one (3 for v3). check_readers_agree therefore does not compare it.
    long version = 0;
    Bytes serial, issuer, subject, key, signature;
    // The library's own number for the signature algorithm (a NID from OpenSSL, an enum value from
    // GnuTLS), so values from two readers cannot be compared.
    long algorithm = 0;
    // notBefore, then notAfter. The unit depends on the reader: a year field, years since 1900, or
    // seconds since the epoch. Good for making the readers do the work, not for comparing them.
    long times[2] = {0, 0};
    // Sum of the extension values' lengths; the values themselves are not copied out.
    size_t extension_bytes = 0;
    int extensions = 0;
};

// ---- readers ---------------------------------------------------------------

bool read_koaenc(const Bytes& der, Fields* f) {
    // Decoding takes two steps: C_KOA_Cert splits off the TBS and the signature, then
    // C_KOA_CertInfo parses the TBS. The TBS buffer and the signature are both obtained from cert,
    // so cert has to stay in scope until the end of the read.
    C_KOA_Cert cert;
    if (cert.Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data())) != 0) return false;
    C_KOA_CertInfo info;
    const buffer_struct* tbs = cert.GetCertInfo();
    if (info.Decode(tbs->length, tbs->data) != 0) return false;
    f->version = info.GetVersion();
    f->algorithm = info.GetSignAlgo();
    f->serial.assign(info.GetSerialNumber()->data, info.GetSerialNumber()->data + info.GetSerialNumber()->length);
    f->issuer.assign(info.GetIssuer()->data, info.GetIssuer()->data + info.GetIssuer()->length);
    f->subject.assign(info.GetSubject()->data, info.GetSubject()->data + info.GetSubject()->length);
    const buffer_struct* key = info.GetPublickey()->key.buffer;
    f->key.assign(key->data, key->data + key->length);
    f->signature.assign(cert.GetSigned()->data, cert.GetSigned()->data + cert.GetSigned()->length);
    f->times[0] = info.GetValidity()->notBefore.year;
    f->times[1] = info.GetValidity()->notAfter.year;
    // Extensions come back in two lists, and both must be added up: OpenSSL's X509_get_ext_count
    // gives one total, which check_readers_agree compares with this sum.
    const long known = info.GetExsCount();
    const long self = info.GetSelfExtCont();
    f->extensions = static_cast<int>(known + self);
    f->extension_bytes = 0;
    // Both getters count from 1, so with known = 3 the loop asks for 1, 2 and 3. A zero-based loop
    // would miss the last extension.
    for (long i = 1; i <= known; ++i) f->extension_bytes += info.GetExsion(i)->value->length;
    for (long i = 1; i <= self; ++i) f->extension_bytes += info.GetSelfExt(i)->value->length;
    return true;
}

bool read_openssl(const Bytes& der, Fields* f) {
    // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a copy and der
    // stays as it was.
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (x == nullptr) return false;
    f->version = X509_get_version(x);
    // OpenSSL stores the magnitude without DER's leading zero: content bytes 00 A1 become the
    // single byte A1. The serial comparison in check_readers_agree relies on the koaenc reader
    // giving the same form.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    f->serial.assign(serial->data, serial->data + serial->length);
    f->algorithm = X509_get_signature_nid(x);
    // A null pointer makes i2d_X509_NAME allocate the output, which the caller then has to free.
    unsigned char* name = nullptr;
    int n = i2d_X509_NAME(X509_get_issuer_name(x), &name);
    f->issuer.assign(name, name + n);
    OPENSSL_free(name);
    // Must be null again before the second call: OPENSSL_free leaves the old address in place, and
    // i2d would write the subject through it into freed memory.
    name = nullptr;
    n = i2d_X509_NAME(X509_get_subject_name(x), &name);
    f->subject.assign(name, name + n);
    OPENSSL_free(name);
    struct tm tm;
    ASN1_TIME_to_tm(X509_get0_notBefore(x), &tm);
    // tm_year counts from 1900, so 2025 is stored as 125.
    f->times[0] = tm.tm_year;
    ASN1_TIME_to_tm(X509_get0_notAfter(x), &tm);
    f->times[1] = tm.tm_year;
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x);
    f->key.assign(bits->data, bits->data + bits->length);
    // The get0 calls return pointers into x, so the key and signature bytes are copied into f
    // before X509_free.
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, nullptr, x);
    f->signature.assign(sig->data, sig->data + sig->length);
    f->extensions = X509_get_ext_count(x);
    f->extension_bytes = 0;
    for (int i = 0; i < f->extensions; ++i) {
        X509_EXTENSION* ext = X509_get_ext(x, i);
        const ASN1_OBJECT* obj = X509_EXTENSION_get_object(ext);
        // Fields has no room for the identifier or the critical flag; DoNotOptimize makes the two
        // results count as used.
        benchmark::DoNotOptimize(OBJ_get0_data(obj));
        benchmark::DoNotOptimize(X509_EXTENSION_get_critical(ext));
        f->extension_bytes += static_cast<size_t>(ASN1_STRING_length(X509_EXTENSION_get_data(ext)));
    }
    X509_free(x);
    return true;
}

#ifdef KOAENC_HAVE_GNUTLS
bool read_gnutls(const Bytes& der, Fields* f) {
    gnutls_x509_crt_t crt;
    if (gnutls_x509_crt_init(&crt) < 0) return false;
    const gnutls_datum_t in = {const_cast<unsigned char*>(der.data()), static_cast<unsigned int>(der.size())};
    if (gnutls_x509_crt_import(crt, &in, GNUTLS_X509_FMT_DER) < 0) {
        // A successful init has already allocated the handle, so a failed import still has to
        // release it.
        gnutls_x509_crt_deinit(crt);
        return false;
    }
    f->version = gnutls_x509_crt_get_version(crt);
    unsigned char serial[64];
    // In and out parameter: the buffer's capacity going in, the number of bytes written coming
    // out. oid_size and sig_size below work the same way.
    size_t serial_size = sizeof(serial);
    gnutls_x509_crt_get_serial(crt, serial, &serial_size);
    f->serial.assign(serial, serial + serial_size);
    f->algorithm = gnutls_x509_crt_get_signature_algorithm(crt);
    // GnuTLS allocates the data of a raw DN for the caller, hence the copy and gnutls_free after
    // both calls.
    gnutls_datum_t dn;
    gnutls_x509_crt_get_raw_issuer_dn(crt, &dn);
    f->issuer.assign(dn.data, dn.data + dn.size);
    gnutls_free(dn.data);
    gnutls_x509_crt_get_raw_dn(crt, &dn);
    f->subject.assign(dn.data, dn.data + dn.size);
    gnutls_free(dn.data);
    f->times[0] = static_cast<long>(gnutls_x509_crt_get_activation_time(crt));
    f->times[1] = static_cast<long>(gnutls_x509_crt_get_expiration_time(crt));
    unsigned int bits = 0;
    const int pk = gnutls_x509_crt_get_pk_algorithm(crt, &bits);
    // Empty to start with, because neither branch below runs for a key that is not RSA or ECDSA.
    // The key then ends up empty, and freeing the null pointers does nothing.
    gnutls_datum_t a = {nullptr, 0};
    gnutls_datum_t b = {nullptr, 0};
    gnutls_ecc_curve_t curve;
    if (pk == GNUTLS_PK_RSA)
        gnutls_x509_crt_get_pk_rsa_raw(crt, &a, &b);
    else if (pk == GNUTLS_PK_ECDSA)
        gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &a, &b);
    // Joins the two numbers, modulus and exponent for RSA or x and y for ECDSA. This is not the
    // encoded bit string the other readers return, so the GnuTLS comparison leaves the key out.
    f->key.assign(a.data, a.data + a.size);
    f->key.insert(f->key.end(), b.data, b.data + b.size);
    gnutls_free(a.data);
    gnutls_free(b.data);
    unsigned char sig[1024];
    size_t sig_size = sizeof(sig);
    gnutls_x509_crt_get_signature(crt, reinterpret_cast<char*>(sig), &sig_size);
    f->signature.assign(sig, sig + sig_size);
    f->extensions = 0;
    f->extension_bytes = 0;
    // There is no count to loop up to: the index rises until get_extension_info returns an error,
    // as it does past the last extension. Count and byte total are updated only after both calls
    // succeed, so they stay in step.
    for (unsigned int i = 0;; ++i) {
        char oid[128];
        size_t oid_size = sizeof(oid);
        unsigned int critical = 0;
        if (gnutls_x509_crt_get_extension_info(crt, i, oid, &oid_size, &critical) < 0) break;
        gnutls_datum_t data;
        if (gnutls_x509_crt_get_extension_data2(crt, i, &data) < 0) break;
        f->extension_bytes += data.size;
        gnutls_free(data.data);
        ++f->extensions;
    }
    gnutls_x509_crt_deinit(crt);
    return true;
}
#endif

// The readers must agree on what they read before their speed means anything.
void check_readers_agree(const std::vector<Bytes>& certs) {
    // An empty corpus passes, which lets a machine without a root store run the other benchmarks.
    for (const Bytes& der : certs) {
        Fields ours;
        Fields theirs;
        // The two reads come first in the condition, so fields are compared only once both have
        // succeeded. Version, algorithm and times are left out because their units differ between
        // libraries.
        if (!read_koaenc(der, &ours) || !read_openssl(der, &theirs) || ours.serial != theirs.serial ||
            ours.issuer != theirs.issuer || ours.subject != theirs.subject || ours.key != theirs.key ||
            ours.signature != theirs.signature || ours.extensions != theirs.extensions ||
            ours.extension_bytes != theirs.extension_bytes)
            throw std::runtime_error("koaenc and OpenSSL read a certificate differently");
#ifdef KOAENC_HAVE_GNUTLS
        // Compared on fewer fields than OpenSSL: names, extension count and extension bytes.
        Fields gnutls;
        if (!read_gnutls(der, &gnutls) || gnutls.issuer != ours.issuer || gnutls.subject != ours.subject ||
            gnutls.extensions != ours.extensions || gnutls.extension_bytes != ours.extension_bytes)
            throw std::runtime_error("koaenc and GnuTLS read a certificate differently");
#endif
    }
}

// Returns corpus 0 to 3; the index is not range-checked. The first call builds and checks all
// four, whichever one is asked for. Initialisation of function statics is thread-safe, so other
// benchmark threads wait for it, and the returned reference stays valid until the program exits.
const std::vector<Bytes>& corpus(int which) {
    static const std::vector<Bytes> roots = root_certificates();
    static const std::vector<Bytes> generated = generated_certificates();
    static const std::vector<Bytes> rsa_only = algorithm_corpus(false);
    static const std::vector<Bytes> modern = algorithm_corpus(true);
    // The comma expression runs the four checks once, as part of initialising this static. If one
    // throws, the static stays uninitialised and the next call checks again.
    static const bool checked = (check_readers_agree(roots), check_readers_agree(generated),
                                 check_readers_agree(rsa_only), check_readers_agree(modern), true);
    (void)checked;
    const std::vector<Bytes>* corpora[] = {&roots, &generated, &rsa_only, &modern};
    return *corpora[which];
}

// The reader is a template argument, so each library gets its own instance of the same loop. The
// corpus is fetched before the timed loop, which keeps building and checking it out of the
// measurement.
template <bool (*Read)(const Bytes&, Fields*)>
void BM_Decode(benchmark::State& state) {
    const std::vector<Bytes>& certs = corpus(static_cast<int>(state.range(0)));
    // Has to return before the loop, where i % certs.size() would divide by zero.
    if (certs.empty()) {
        state.SkipWithError("no certificates in this corpus");
        return;
    }
    // Spreads the threads over the corpus so that they do not read the same certificate in
    // lockstep: with 8 threads they start at 0, 17, 34 and so on up to 119, all different
    // positions among 128 certificates.
    size_t i = static_cast<size_t>(state.thread_index()) * 17;
    Fields f;
    for (auto _ : state) {
        if (!Read(certs[i % certs.size()], &f)) {
            state.SkipWithError("a certificate did not decode");
            break;
        }
        benchmark::DoNotOptimize(f.extension_bytes);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void decode_args(benchmark::internal::Benchmark* b) {
    // The label is a 0 or 1 flag in the output: generated:0 is the root store, generated:1 the
    // certificates made here.
    b->Arg(0)->Arg(1)->ArgName("generated");
}

// Corpus 2 is RSA only, corpus 3 the modern algorithms, same extensions.
void algorithm_args(benchmark::internal::Benchmark* b) { b->Arg(2)->Arg(3)->ArgName("rsa_or_modern"); }

void thread_args(benchmark::internal::Benchmark* b) {
    decode_args(b);
    // Multiplies with the two corpora from decode_args: 2 x 4 thread counts gives 8 runs per
    // reader.
    b->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
}

BENCHMARK_TEMPLATE(BM_Decode, read_koaenc)->Name("Decode/koaenc")->Apply(decode_args);
BENCHMARK_TEMPLATE(BM_Decode, read_openssl)->Name("Decode/openssl")->Apply(decode_args);
#ifdef KOAENC_HAVE_GNUTLS
BENCHMARK_TEMPLATE(BM_Decode, read_gnutls)->Name("Decode/gnutls")->Apply(decode_args);
#endif
BENCHMARK_TEMPLATE(BM_Decode, read_koaenc)->Name("DecodeAlgorithms/koaenc")->Apply(algorithm_args);
BENCHMARK_TEMPLATE(BM_Decode, read_openssl)->Name("DecodeAlgorithms/openssl")->Apply(algorithm_args);
#ifdef KOAENC_HAVE_GNUTLS
BENCHMARK_TEMPLATE(BM_Decode, read_gnutls)->Name("DecodeAlgorithms/gnutls")->Apply(algorithm_args);
#endif
BENCHMARK_TEMPLATE(BM_Decode, read_koaenc)->Name("DecodeThreads/koaenc")->Apply(thread_args);
BENCHMARK_TEMPLATE(BM_Decode, read_openssl)->Name("DecodeThreads/openssl")->Apply(thread_args);
#ifdef KOAENC_HAVE_GNUTLS
BENCHMARK_TEMPLATE(BM_Decode, read_gnutls)->Name("DecodeThreads/gnutls")->Apply(thread_args);
#endif

// ---- TBS encode -------------------------------------------------------------


void BM_TbsEncode_koaenc(benchmark::State& state) {
    const TbsInputs& in = tbs_inputs();
    // Allocated once and reused, so the loop does not time it. An encoding above 4096 bytes ends
    // the run with an error.
    std::vector<unsigned char> out(4096);
    for (auto _ : state) {
        // Made anew in each iteration, so construction, all the setters and destruction are part
        // of the measured time, as X509 creation and X509_free are on the OpenSSL side.
        C_KOA_CertInfo info;
        // X.509 numbers versions from zero, so 2 means v3, the version that may carry extensions.
        info.SetVersion(2);
        info.SetSignAlgo(6);
        // These structs only point at the shared inputs; no bytes are copied here. The const_cast
        // is needed because buffer_struct holds a non-const pointer.
        buffer_struct serial = {static_cast<long>(in.serial.size()), const_cast<unsigned char*>(in.serial.data())};
        buffer_struct issuer = {static_cast<long>(in.issuer.size()), const_cast<unsigned char*>(in.issuer.data())};
        buffer_struct subject = {static_cast<long>(in.subject.size()), const_cast<unsigned char*>(in.subject.data())};
        buffer_struct bits = {static_cast<long>(in.key.size()), const_cast<unsigned char*>(in.key.data())};
        info.SetSerialNumber(&serial);
        info.SetIssuer(&issuer);
        info.SetSubject(&subject);
        validity_struct v = {utc(2025), utc(2026)};
        info.SetValidity(&v);
        key_struct key{};
        key.type = KOA_KEY_RSA_PUBLIC;
        key.key.buffer = &bits;
        info.SetPublicKey(&key);
        for (const TbsInputs::Ext& e : in.extensions) {
            buffer_struct value = {static_cast<long>(e.value.size()), const_cast<unsigned char*>(e.value.data())};
            certextension_struct rec = {e.type, e.critical ? 1L : 0L, &value};
            info.AddExsion(&rec);
        }
        // The null call returns the length without writing. The size check stands before the
        // second Encode in the condition, so nothing is written when the result would not fit in
        // out.
        const long n = info.Encode(nullptr);
        if (n <= 0 || static_cast<size_t>(n) > out.size() || info.Encode(out.data()) != n) {
            state.SkipWithError("Encode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// Builds the same TBS with OpenSSL's API. with_pkey: the key goes in as an
// EVP_PKEY (X509_set_pubkey); otherwise as bare bits (X509_PUBKEY_set0_param).
template <bool with_pkey>
void BM_TbsEncode_openssl(benchmark::State& state) {
    const TbsInputs& in = tbs_inputs();
    std::vector<unsigned char> out(4096);
    for (auto _ : state) {
        // x belongs to this iteration and is freed on both ways out, the normal end and the error
        // branch.
        X509* x = openssl_tbs_fields(in, with_pkey);
        for (const TbsInputs::Ext& e : in.extensions) {
            ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
            ASN1_OCTET_STRING_set(data, e.value.data(), static_cast<int>(e.value.size()));
            // OpenSSL copies at both steps: the extension copies data, and X509_add_ext adds a
            // duplicate of ext. Both originals therefore still have to be freed here. Position -1
            // appends, which keeps the order of in.extensions.
            X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, e.nid, e.critical ? 1 : 0, data);
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
            ASN1_OCTET_STRING_free(data);
        }
        // The re form discards any cached encoding, so the length query and the write both encode
        // afresh.
        const int n = i2d_re_X509_tbs(x, nullptr);
        // i2d advances the pointer it writes through, so it gets q and out.data() still marks the
        // start.
        unsigned char* q = out.data();
        if (n <= 0 || static_cast<size_t>(n) > out.size() || i2d_re_X509_tbs(x, &q) != n) {
            state.SkipWithError("i2d_re_X509_tbs failed");
            X509_free(x);
            break;
        }
        benchmark::DoNotOptimize(out.data());
        X509_free(x);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TbsEncode_koaenc)->Name("TbsEncode/koaenc");
// The two OpenSSL rows differ only in how the key is set, so the gap between them is the cost of
// going through an EVP_PKEY.
BENCHMARK_TEMPLATE(BM_TbsEncode_openssl, true)->Name("TbsEncode/openssl_evp_pkey");
BENCHMARK_TEMPLATE(BM_TbsEncode_openssl, false)->Name("TbsEncode/openssl_bare_key");

}  // namespace

BENCHMARK_MAIN();
