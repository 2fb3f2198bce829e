// Revocation lists at scale: building + encoding and decoding lists of
// 1,000 to 1,000,000 entries, each with a reason code, against OpenSSL
// (X509_CRL_add0_revoked + i2d_re_X509_CRL_tbs; d2i_X509_CRL + a walk of
// the entries), GnuTLS and Botan 2 (parsing only) in the same run.
//
// Time: CPU time per entry, construction and destruction of every object
// included, for each library, with the kernel's share (page faults) beside
// it. Every benchmark runs five times, the repetitions of all of them in
// random order after a short warm-up; the summary at the end takes the
// fastest of the five (the machine is shared) and gives the ratios of the
// targets: koaenc / OpenSSL per size, and the slowest size / fastest size of
// koaenc's time per entry.
//
// Memory: this program replaces malloc, calloc, realloc, free and the
// aligned allocators with wrappers around glibc's own (__libc_malloc, ...)
// that count malloc_usable_size of every block. OpenSSL (CRYPTO_malloc),
// GnuTLS, libstdc++'s operator new and koaenc all allocate through these,
// so the counts cover every heap byte of the process. For each operation,
// run once outside the timed loop, the counters give
//   retained  = live bytes after the operation (the objects the caller
//               asked for: the parsed list and its entries, or the built
//               list plus the output buffer), and
//   transient = peak live bytes during the operation minus retained,
// and the summary reports transient / DER size. For koaenc it also gives
// the heap each object holds (koa_held): the C_KOA_TBSCertList right after
// its Decode (the target: at most 2 x the DER), the same list after a walk
// that asks every entry for its fields, and the C_KOA_CRL's copy apart.
// Botan's locked-memory pool (mmap, for secure_vector) is not counted.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "koaenc.h"

#ifdef KOAENC_HAVE_GNUTLS
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#endif
#ifdef KOAENC_HAVE_BOTAN
#include <botan/data_src.h>
#include <botan/x509_crl.h>
#endif

// ---- heap accounting ---------------------------------------------------------

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

// Only touched while `tracking` is set, by the benchmark's one thread.
bool tracking = false;
long long live_bytes = 0;
long long peak_bytes = 0;

inline void count_alloc(void* p) {
    if (!tracking || p == nullptr) return;
    live_bytes += static_cast<long long>(malloc_usable_size(p));
    if (live_bytes > peak_bytes) peak_bytes = live_bytes;
}

inline void count_free(void* p) {
    if (!tracking || p == nullptr) return;
    live_bytes -= static_cast<long long>(malloc_usable_size(p));
}

}  // namespace

extern "C" {

void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    count_alloc(p);
    return p;
}

void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    count_alloc(p);
    return p;
}

void* realloc(void* old, size_t n) {
    const long long before = (tracking && old) ? static_cast<long long>(malloc_usable_size(old)) : 0;
    void* p = __libc_realloc(old, n);
    if (tracking) {
        if (p != nullptr) {
            live_bytes += static_cast<long long>(malloc_usable_size(p)) - before;
            if (live_bytes > peak_bytes) peak_bytes = live_bytes;
        } else if (n == 0) {
            live_bytes -= before;  // realloc(p, 0) freed the block
        }
    }
    return p;
}

void free(void* p) {
    count_free(p);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    count_alloc(p);
    return p;
}

void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    void* p = memalign(alignment, n);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}

void* valloc(size_t n) { return memalign(4096, n); }
void* pvalloc(size_t n) { return memalign(4096, (n + 4095) & ~static_cast<size_t>(4095)); }

}  // extern "C"

namespace {

struct HeapUse {
    long long retained = 0;
    long long transient = 0;
};

// Runs op with the counters reset; op leaves what the caller asked for alive
// and returns a cleanup that releases it.
template <class Op>
HeapUse measure_heap(Op&& op) {
    live_bytes = 0;
    peak_bytes = 0;
    tracking = true;
    auto cleanup = op();
    HeapUse use;
    use.retained = live_bytes;
    use.transient = peak_bytes - live_bytes;
    cleanup();
    tracking = false;
    return use;
}

// ---- the lists -----------------------------------------------------------------

using namespace koabench;

struct OpensslFree {
    void operator()(X509_CRL* p) const { X509_CRL_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// OpenSSL has no setter for the inner signature algorithm short of signing,
// so its lists start from a parsed empty CRL that carries sha1WithRSA.
const Bytes& openssl_skeleton() {
    static const Bytes skeleton = [] {
        X509_CRL* crl = X509_CRL_new();
        X509_CRL_set_version(crl, 1);
        const unsigned char* p = issuer().data();
        X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(issuer().size()));
        X509_CRL_set_issuer_name(crl, name);
        X509_NAME_free(name);
        ASN1_TIME* t = ASN1_TIME_set(nullptr, kBaseTime);
        X509_CRL_set1_lastUpdate(crl, t);
        ASN1_TIME_set(t, kBaseTime + 7 * 24 * 3600);
        X509_CRL_set1_nextUpdate(crl, t);
        ASN1_TIME_free(t);
        X509_CRL_sign(crl, signing_key(), EVP_sha1());
        unsigned char* der = nullptr;
        const int n = i2d_X509_CRL(crl, &der);
        Bytes out(der, der + n);
        OPENSSL_free(der);
        X509_CRL_free(crl);
        return out;
    }();
    return skeleton;
}

// ---- the operations ------------------------------------------------------------

struct KoaBuilt {
    std::unique_ptr<C_KOA_TBSCertList> list;
    std::unique_ptr<unsigned char[]> der;
    long length = 0;
};

KoaBuilt koa_build_encode(long n) {
    KoaBuilt b;
    b.list.reset(new C_KOA_TBSCertList);
    build_koaenc(*b.list, n);
    b.length = b.list->Encode(nullptr);
    if (b.length > 0) {
        b.der.reset(new unsigned char[static_cast<size_t>(b.length)]);
        b.list->Encode(b.der.get());
    }
    return b;
}

struct KoaParsed {
    std::unique_ptr<C_KOA_CRL> crl;
    std::unique_ptr<C_KOA_TBSCertList> list;
    long sum = 0;
};

// Asks every entry for its fields: serial, date and first extension.
long koa_walk(C_KOA_TBSCertList& list) {
    long sum = 0;
    const long count = list.GetRevokedCertCount();
    for (long i = 1; i <= count; ++i) {
        C_KOA_REVOKEDCERT* e = list.GetRevokedCert(i);
        sum += e->GetSerialNumber()->length + e->GetRevokedTime()->second;
        if (e->GetExsCount() > 0) sum += e->GetExsion(1)->value->data[2];
    }
    return sum;
}

KoaParsed koa_decode_walk(const Bytes& der) {
    KoaParsed p;
    p.crl.reset(new C_KOA_CRL);
    p.list.reset(new C_KOA_TBSCertList);
    if (p.crl->Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data())) != 0) return p;
    buffer_struct* tbs = p.crl->GetCRLCertListInfo();
    if (p.list->Decode(tbs->length, tbs->data) != 0) return p;
    p.sum = koa_walk(*p.list);
    return p;
}

// What each object of ours holds, step by step: the C_KOA_CRL after its
// Decode (its copy of the TBS and signature), the C_KOA_TBSCertList right
// after its Decode, and the same list after a walk that asks every entry
// for its fields (the entry objects made on the way).
struct KoaHeld {
    long long crl = 0;
    long long list_decoded = 0;
    long long list_walked = 0;
};

KoaHeld koa_held(const Bytes& der) {
    KoaHeld h;
    live_bytes = 0;
    peak_bytes = 0;
    tracking = true;
    auto* crl = new C_KOA_CRL;
    auto* list = new C_KOA_TBSCertList;
    const long long empty = live_bytes;
    if (crl->Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data())) == 0) {
        h.crl = live_bytes - empty;
        buffer_struct* tbs = crl->GetCRLCertListInfo();
        if (list->Decode(tbs->length, tbs->data) == 0) {
            h.list_decoded = live_bytes - empty - h.crl;
            benchmark::DoNotOptimize(koa_walk(*list));
            h.list_walked = live_bytes - empty - h.crl;
        }
    }
    delete list;
    delete crl;
    tracking = false;
    return h;
}
std::map<long, KoaHeld> koa_held_figures;

X509_CRL* openssl_build(long n, ASN1_ENUMERATED* const* reasons) {
    const Bytes& skeleton = openssl_skeleton();
    const unsigned char* p = skeleton.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(skeleton.size()));
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    ASN1_TIME* when = ASN1_TIME_new();
    unsigned char serial_bytes[kSerialLength];
    for (long i = 0; i < n; ++i) {
        X509_REVOKED* r = X509_REVOKED_new();
        serial_of(i, serial_bytes);
        ASN1_STRING_set(serial, serial_bytes, static_cast<int>(kSerialLength));
        X509_REVOKED_set_serialNumber(r, serial);
        ASN1_TIME_set(when, kBaseTime + i * 7);
        X509_REVOKED_set_revocationDate(r, when);
        X509_REVOKED_add1_ext_i2d(r, NID_crl_reason, reasons[i % 4], 0, 0);
        X509_CRL_add0_revoked(crl, r);
    }
    ASN1_INTEGER_free(serial);
    ASN1_TIME_free(when);
    return crl;
}

struct OpensslReasons {
    OpensslReasons() {
        for (int i = 0; i < 4; ++i) {
            e[i] = ASN1_ENUMERATED_new();
            ASN1_ENUMERATED_set(e[i], kReasons[i]);
        }
    }
    ASN1_ENUMERATED* e[4];
};

struct OpensslBuilt {
    X509_CRL* crl = nullptr;
    unsigned char* der = nullptr;
    int length = 0;
};

OpensslBuilt openssl_build_encode(long n) {
    static const OpensslReasons reasons;
    OpensslBuilt b;
    b.crl = openssl_build(n, reasons.e);
    b.length = i2d_re_X509_CRL_tbs(b.crl, &b.der);
    return b;
}

long openssl_decode_walk(const Bytes& der, X509_CRL** out) {
    const unsigned char* p = der.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
    *out = crl;
    if (crl == nullptr) return -1;
    long sum = 0;
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
    const int count = sk_X509_REVOKED_num(revoked);
    for (int i = 0; i < count; ++i) {
        X509_REVOKED* r = sk_X509_REVOKED_value(revoked, i);
        sum += ASN1_STRING_length(X509_REVOKED_get0_serialNumber(r));
        sum += ASN1_STRING_get0_data(X509_REVOKED_get0_revocationDate(r))[11];
        if (X509_REVOKED_get_ext_count(r) > 0)
            sum += ASN1_STRING_get0_data(X509_EXTENSION_get_data(X509_REVOKED_get_ext(r, 0)))[2];
    }
    return sum;
}

// ---- the benchmarks --------------------------------------------------------------

const long kSizes[] = {1000, 10000, 100000, 1000000};
#ifdef KOAENC_HAVE_GNUTLS
// gnutls_x509_crl_import is itself quadratic in the number of entries here
// (GnuTLS 3.7.9: 10,000 entries take 0.6 s, 30,000 take 5.5 s), and so is
// the indexed walk with gnutls_x509_crl_get_crt_serial; both GnuTLS rows
// stop at 10,000 entries.
const long kGnutlsMax = 10000;
#endif

struct Figures {
    double per_entry = 0;       // CPU seconds per entry, the fastest repetition
    double user_per_entry = 0;  // of which in user space
    double transient_per_der = -1;
    double retained_per_entry = -1;
    double der_bytes = 0;
};
std::map<std::string, std::map<long, Figures>> figures;

void record_heap(benchmark::State& state, const std::string& name, long n, const HeapUse& use, size_t der) {
    Figures& f = figures[name][n];
    f.transient_per_der = static_cast<double>(use.transient) / static_cast<double>(der);
    f.retained_per_entry = static_cast<double>(use.retained) / static_cast<double>(n);
    f.der_bytes = static_cast<double>(der);
    state.counters["transient/DER"] = f.transient_per_der;
    state.counters["retained B/entry"] = f.retained_per_entry;
}

// User and kernel CPU time of the process. Kernel time is mostly page
// faults: glibc hands a freed heap of hundreds of megabytes back to the
// kernel, and the next run faults it in again.
struct CpuClock {
    double user = 0;
    double sys = 0;
    static CpuClock now() {
        rusage u;
        getrusage(RUSAGE_SELF, &u);
        CpuClock c;
        c.user = static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) * 1e-6;
        c.sys = static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) * 1e-6;
        return c;
    }
};

void per_entry_counters(benchmark::State& state, const std::string& label, long n, const CpuClock& start) {
    const CpuClock end = CpuClock::now();
    const double items = static_cast<double>(state.iterations()) * static_cast<double>(n);
    const double user = (end.user - start.user) / items;
    const double sys = (end.sys - start.sys) / items;
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["time/entry"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["kernel/entry"] = sys;
    Figures& f = figures[label][n];
    if (f.per_entry == 0 || user + sys < f.per_entry) {
        f.per_entry = user + sys;
        f.user_per_entry = user;
    }
}

void BM_koaenc_build_encode(benchmark::State& state) {
    const long n = state.range(0);
    const HeapUse use = measure_heap([&] {
        auto* b = new KoaBuilt(koa_build_encode(n));
        return [b] { delete b; };
    });
    record_heap(state, "koaenc build+encode", n, use, signed_crl(n).size());
    const CpuClock start = CpuClock::now();
    for (auto _ : state) {
        KoaBuilt b = koa_build_encode(n);
        benchmark::DoNotOptimize(b.der.get());
        if (b.length <= 0) state.SkipWithError("Encode failed");
    }
    per_entry_counters(state, "koaenc build+encode", n, start);
}

void BM_openssl_build_encode(benchmark::State& state) {
    const long n = state.range(0);
    const HeapUse use = measure_heap([&] {
        OpensslBuilt b = openssl_build_encode(n);
        return [b] {
            OPENSSL_free(b.der);
            X509_CRL_free(b.crl);
        };
    });
    record_heap(state, "OpenSSL build+encode", n, use, signed_crl(n).size());
    const CpuClock start = CpuClock::now();
    for (auto _ : state) {
        OpensslBuilt b = openssl_build_encode(n);
        benchmark::DoNotOptimize(b.der);
        if (b.length <= 0) state.SkipWithError("i2d_re_X509_CRL_tbs failed");
        OPENSSL_free(b.der);
        X509_CRL_free(b.crl);
    }
    per_entry_counters(state, "OpenSSL build+encode", n, start);
}

void BM_koaenc_decode(benchmark::State& state) {
    const long n = state.range(0);
    const Bytes& der = signed_crl(n);
    const HeapUse use = measure_heap([&] {
        auto* p = new KoaParsed(koa_decode_walk(der));
        return [p] { delete p; };
    });
    record_heap(state, "koaenc decode", n, use, der.size());
    const KoaHeld held = koa_held(der);
    koa_held_figures[n] = held;
    state.counters["list held/DER"] = static_cast<double>(held.list_decoded) / static_cast<double>(der.size());
    state.counters["list walked/DER"] = static_cast<double>(held.list_walked) / static_cast<double>(der.size());
    const CpuClock start = CpuClock::now();
    for (auto _ : state) {
        KoaParsed p = koa_decode_walk(der);
        benchmark::DoNotOptimize(p.sum);
        if (p.list->GetRevokedCertCount() != n) state.SkipWithError("Decode failed");
    }
    per_entry_counters(state, "koaenc decode", n, start);
}

void BM_openssl_decode(benchmark::State& state) {
    const long n = state.range(0);
    const Bytes& der = signed_crl(n);
    const HeapUse use = measure_heap([&] {
        X509_CRL* crl = nullptr;
        openssl_decode_walk(der, &crl);
        return [crl] { X509_CRL_free(crl); };
    });
    record_heap(state, "OpenSSL decode", n, use, der.size());
    const CpuClock start = CpuClock::now();
    for (auto _ : state) {
        X509_CRL* crl = nullptr;
        benchmark::DoNotOptimize(openssl_decode_walk(der, &crl));
        if (crl == nullptr || sk_X509_REVOKED_num(X509_CRL_get_REVOKED(crl)) != n)
            state.SkipWithError("d2i_X509_CRL failed");
        X509_CRL_free(crl);
    }
    per_entry_counters(state, "OpenSSL decode", n, start);
}

#ifdef KOAENC_HAVE_GNUTLS
long gnutls_decode_walk(const Bytes& der, bool indexed, gnutls_x509_crl_t* out) {
    gnutls_x509_crl_t crl;
    gnutls_x509_crl_init(&crl);
    *out = crl;
    gnutls_datum_t d = {const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
    if (gnutls_x509_crl_import(crl, &d, GNUTLS_X509_FMT_DER) < 0) return -1;
    unsigned char serial[64];
    size_t size = sizeof(serial);
    time_t t = 0;
    long count = 0;
    if (indexed) {
        const int n = gnutls_x509_crl_get_crt_count(crl);
        for (int i = 0; i < n; ++i) {
            size = sizeof(serial);
            if (gnutls_x509_crl_get_crt_serial(crl, static_cast<unsigned>(i), serial, &size, &t) < 0) return -1;
            ++count;
        }
    } else {
        gnutls_x509_crl_iter_t iter = nullptr;
        for (;;) {
            size = sizeof(serial);
            if (gnutls_x509_crl_iter_crt_serial(crl, &iter, serial, &size, &t) < 0) break;
            ++count;
        }
        gnutls_x509_crl_iter_deinit(iter);
    }
    return count;
}

void gnutls_bench(benchmark::State& state, bool indexed, const char* name) {
    const long n = state.range(0);
    const Bytes& der = signed_crl(n);
    const HeapUse use = measure_heap([&] {
        gnutls_x509_crl_t crl;
        gnutls_decode_walk(der, indexed, &crl);
        return [crl] { gnutls_x509_crl_deinit(crl); };
    });
    record_heap(state, name, n, use, der.size());
    const CpuClock start = CpuClock::now();
    for (auto _ : state) {
        gnutls_x509_crl_t crl;
        if (gnutls_decode_walk(der, indexed, &crl) != n) state.SkipWithError("GnuTLS walk failed");
        gnutls_x509_crl_deinit(crl);
    }
    per_entry_counters(state, name, n, start);
}

void BM_gnutls_decode_indexed(benchmark::State& state) { gnutls_bench(state, true, "GnuTLS get_crt_serial"); }
void BM_gnutls_decode_iter(benchmark::State& state) { gnutls_bench(state, false, "GnuTLS iter_crt_serial"); }
#endif

#ifdef KOAENC_HAVE_BOTAN
void BM_botan_decode(benchmark::State& state) {
    const long n = state.range(0);
    const Bytes& der = signed_crl(n);
    auto walk = [&](const Botan::X509_CRL& crl) {
        long sum = 0;
        for (const Botan::CRL_Entry& e : crl.get_revoked())
            sum += static_cast<long>(e.serial_number().size()) + static_cast<long>(e.reason_code()) +
                   static_cast<long>(e.expire_time().time_is_set());
        return sum;
    };
    const HeapUse use = measure_heap([&] {
        auto* crl = new Botan::X509_CRL(der);
        benchmark::DoNotOptimize(walk(*crl));
        return [crl] { delete crl; };
    });
    record_heap(state, "Botan decode", n, use, der.size());
    const CpuClock start = CpuClock::now();
    for (auto _ : state) {
        Botan::X509_CRL crl(der);
        benchmark::DoNotOptimize(walk(crl));
        if (static_cast<long>(crl.get_revoked().size()) != n) state.SkipWithError("Botan parse failed");
    }
    per_entry_counters(state, "Botan decode", n, start);
}
#endif

// ---- the summary -------------------------------------------------------------------

void print_summary() {
    // retained/DER: the heap the result holds over the DER it came from;
    // peak: what the operation had live at its highest, per entry.
    auto retained_per_der = [](long n, const Figures& f) { return f.retained_per_entry * n / f.der_bytes; };
    auto peak_per_entry = [](long n, const Figures& f) {
        return f.retained_per_entry + f.transient_per_der * f.der_bytes / n;
    };
    std::printf("\n%-24s %10s %10s %10s %14s %16s %13s %14s\n", "per entry", "entries", "CPU us", "user us",
                "transient/DER", "retained B/entry", "retained/DER", "peak B/entry");
    for (const auto& [label, sizes] : figures)
        for (const auto& [n, f] : sizes)
            std::printf("%-24s %10ld %10.3f %10.3f %14.2f %16.0f %13.2f %14.0f\n", label.c_str(), n,
                        f.per_entry * 1e6, f.user_per_entry * 1e6, f.transient_per_der, f.retained_per_entry,
                        retained_per_der(n, f), peak_per_entry(n, f));

    auto ratio = [](const char* ours, const char* theirs, long n) {
        const Figures& a = figures[ours][n];
        const Figures& b = figures[theirs][n];
        return b.per_entry > 0 ? a.per_entry / b.per_entry : 0.0;
    };
    auto flatness = [](const char* ours, bool user_only) {
        double lo = 1e30, hi = 0;
        for (const auto& [n, f] : figures[ours]) {
            const double t = user_only ? f.user_per_entry : f.per_entry;
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
        return lo > 0 ? hi / lo : 0.0;
    };
    std::printf("\n%10s %22s %22s\n", "entries", "build+encode / OpenSSL", "decode / OpenSSL");
    for (long n : kSizes)
        std::printf("%10ld %22.2f %22.2f\n", n, ratio("koaenc build+encode", "OpenSSL build+encode", n),
                    ratio("koaenc decode", "OpenSSL decode", n));
    std::printf("time per entry, slowest size / fastest size: build+encode %.2f, decode %.2f (target <= 1.2)\n",
                flatness("koaenc build+encode", false), flatness("koaenc decode", false));
    std::printf("the same in user time only:                  build+encode %.2f, decode %.2f\n",
                flatness("koaenc build+encode", true), flatness("koaenc decode", true));
    std::printf("\n%10s %18s %18s %18s   (heap held / DER size of the signed CRL)\n", "entries",
                "C_KOA_CRL", "list after Decode", "list after walk");
    for (const auto& [n, h] : koa_held_figures) {
        const double der = figures["koaenc decode"][n].der_bytes;
        if (der > 0)
            std::printf("%10ld %18.2f %18.2f %18.2f\n", n, static_cast<double>(h.crl) / der,
                        static_cast<double>(h.list_decoded) / der, static_cast<double>(h.list_walked) / der);
    }
    const long most = kSizes[sizeof(kSizes) / sizeof(kSizes[0]) - 1];
    const Figures& ours = figures["koaenc decode"][most];
    const Figures& theirs = figures["OpenSSL decode"][most];
    const KoaHeld& held = koa_held_figures[most];
    if (ours.der_bytes > 0 && theirs.der_bytes > 0)
        std::printf("decoded list of %ld entries: C_KOA_TBSCertList holds %.2f x its DER right after Decode "
                    "(target <= 2), %.2f x after a walk of every entry; the C_KOA_CRL's own copy %.2f x apart; "
                    "peak per entry for the whole decode and walk %.0f B, OpenSSL's %.0f B (target: below)\n",
                    most, static_cast<double>(held.list_decoded) / ours.der_bytes,
                    static_cast<double>(held.list_walked) / ours.der_bytes,
                    static_cast<double>(held.crl) / ours.der_bytes, peak_per_entry(most, ours),
                    peak_per_entry(most, theirs));
}

}  // namespace

int main(int argc, char** argv) {
    auto add = [](const char* name, void (*fn)(benchmark::State&), long max_size) {
        auto* b = benchmark::RegisterBenchmark(name, fn)
                      ->Unit(benchmark::kMillisecond)
                      ->Repetitions(5)
                      ->MinWarmUpTime(0.1);
        for (long n : kSizes)
            if (n <= max_size) b->Arg(n);
    };
    add("koaenc_build_encode", BM_koaenc_build_encode, 1000000);
    add("openssl_build_encode", BM_openssl_build_encode, 1000000);
    add("koaenc_decode", BM_koaenc_decode, 1000000);
    add("openssl_decode", BM_openssl_decode, 1000000);
#ifdef KOAENC_HAVE_BOTAN
    add("botan_decode", BM_botan_decode, 1000000);
#endif
#ifdef KOAENC_HAVE_GNUTLS
    add("gnutls_decode_iter", BM_gnutls_decode_iter, kGnutlsMax);
    add("gnutls_decode_indexed", BM_gnutls_decode_indexed, kGnutlsMax);
#endif
    // The inputs are made first, so that no benchmark pays for them. The
    // repetitions run in random order, so that a busy moment of the shared
    // machine does not fall on one library or one size only; flags given on
    // the command line come later and win.
    for (long n : kSizes) signed_crl(n);
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    return 0;
}
