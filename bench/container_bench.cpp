// Containers against OpenSSL: Base64 text of 1 MB (D2B/B2D against
// EVP_EncodeBlock/EVP_DecodeBlock) and PKCS#12 files with the same suite and
// iteration counts (3DES key bag, 40-bit RC2 certificate safe, SHA-1 MAC,
// 2000 iterations) against PKCS12_create_ex/PKCS12_parse. The peer gets the
// legacy provider in a library context of its own, as the library does.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "koaenc.h"

namespace {

using namespace koabench;

constexpr size_t kMegabyte = 1 << 20;

Bytes megabyte() {
    Bytes b(kMegabyte);
    unsigned x = 12345;
    for (auto& c : b) c = static_cast<unsigned char>((x = x * 1103515245 + 12345) >> 16);
    return b;
}

size_t text_size(size_t len) { return 4 * ((len + 2) / 3) + (len + 47) / 48 + 1; }

// ---- Base64 ----------------------------------------------------------------

void BM_D2B(benchmark::State& state) {
    Bytes data = megabyte();
    std::string text(text_size(data.size()), '\0');
    C_KOA_Base64 b64;
    for (auto _ : state) {
        b64.D2B(data.data(), static_cast<long>(data.size()), &text[0]);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_OpenSSL_EVP_EncodeBlock(benchmark::State& state) {
    Bytes data = megabyte();
    Bytes text(4 * ((data.size() + 2) / 3) + 1);
    for (auto _ : state) {
        EVP_EncodeBlock(text.data(), data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// Decoding is counted in decoded bytes, 1 MB either way. B2D reads the lined
// text that D2B writes; EVP_DecodeBlock needs it without line breaks.
void BM_B2D(benchmark::State& state) {
    Bytes data = megabyte();
    std::string text(text_size(data.size()), '\0');
    C_KOA_Base64 b64;
    b64.D2B(data.data(), static_cast<long>(data.size()), &text[0]);
    Bytes out(data.size());
    for (auto _ : state) {
        long len = 0;
        if (b64.B2D(&text[0], out.data(), &len) != 0 || len != static_cast<long>(data.size()))
            state.SkipWithError("B2D failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_OpenSSL_EVP_DecodeBlock(benchmark::State& state) {
    Bytes data = megabyte();
    Bytes text(4 * ((data.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(text.data(), data.data(), static_cast<int>(data.size()));
    Bytes out(data.size() + 3);
    for (auto _ : state) {
        if (EVP_DecodeBlock(out.data(), text.data(), n) < 0) state.SkipWithError("EVP_DecodeBlock failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_D2B);
BENCHMARK(BM_OpenSSL_EVP_EncodeBlock);
BENCHMARK(BM_B2D);
BENCHMARK(BM_OpenSSL_EVP_DecodeBlock);

// ---- PKCS#12 ---------------------------------------------------------------

void BM_PFX_Encode(benchmark::State& state) {
    FilledPfx f;
    Bytes out(static_cast<size_t>(f.pfx.Encode(nullptr)));
    for (auto _ : state) {
        if (f.pfx.Encode(out.data()) <= 0) state.SkipWithError("Encode failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// The first Encode of an object also sets up its library context.
void BM_PFX_Encode_FreshObject(benchmark::State& state) {
    FilledPfx f;
    Bytes out(static_cast<size_t>(f.pfx.Encode(nullptr)));
    for (auto _ : state) {
        C_KOA_FILE_PFX pfx(f.pfx);
        if (pfx.Encode(out.data()) <= 0) state.SkipWithError("Encode failed");
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_OpenSSL_PKCS12_create(benchmark::State& state) {
    PfxMaterial& m = pfx_material();
    for (auto _ : state) {
        PKCS12* p12 = PKCS12_create_ex(kPfxPassword, nullptr, m.key, m.cert, nullptr,
                                       NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC, 2000,
                                       2000, 0, m.lib, nullptr);
        unsigned char* der = nullptr;
        if (p12 == nullptr || i2d_PKCS12(p12, &der) <= 0) state.SkipWithError("PKCS12_create_ex failed");
        OPENSSL_free(der);
        PKCS12_free(p12);
    }
}

void BM_PFX_Decode(benchmark::State& state) {
    const Bytes der = our_pfx();
    C_KOA_FILE_PFX pfx;
    pfx.SetPassWord(const_cast<char*>(kPfxPassword));
    for (auto _ : state) {
        if (pfx.Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data())) != 0)
            state.SkipWithError("Decode failed");
    }
}

// PKCS12_parse works in the context its input was read with; a PKCS12 read
// by d2i belongs to the thread's default context, so the peer's context is
// made the default of this thread for the run.
void BM_OpenSSL_PKCS12_parse(benchmark::State& state) {
    const Bytes der = our_pfx();
    PfxMaterial& m = pfx_material();
    OSSL_LIB_CTX* previous = OSSL_LIB_CTX_set0_default(m.lib);
    for (auto _ : state) {
        if (!openssl_pfx_parse(der)) state.SkipWithError("PKCS12_parse failed");
    }
    OSSL_LIB_CTX_set0_default(previous);
}

// ---- PKCS#12, a fresh object per file, both suites -----------------------------
//
// What a caller that opens or writes one file per request does: a new
// C_KOA_FILE_PFX for each file (ours), d2i_PKCS12 + PKCS12_parse or
// PKCS12_create_ex + i2d_PKCS12 (OpenSSL's, in its own context with the
// legacy provider). Legacy: 3DES key bag, 40-bit RC2 certificates, SHA-1
// MAC, 2000 iterations. Modern: PBES2 (PBKDF2-HMAC-SHA256, AES-256-CBC) for
// both, SHA-256 MAC, 2048 iterations, as OpenSSL 3 writes by default. The
// files both sides read are ours (and they read the same content).

void BM_PfxDecodeFresh(benchmark::State& state, long suite) {
    const Bytes der = our_pfx(suite);
    for (auto _ : state) {
        C_KOA_FILE_PFX pfx;
        pfx.SetPassWord(const_cast<char*>(kPfxPassword));
        if (pfx.Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data())) != 0) {
            state.SkipWithError("Decode failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PfxDecodeOpenssl(benchmark::State& state, long suite) {
    const Bytes der = our_pfx(suite);
    OSSL_LIB_CTX* previous = OSSL_LIB_CTX_set0_default(pfx_material().lib);
    for (auto _ : state) {
        if (!openssl_pfx_parse(der)) {
            state.SkipWithError("PKCS12_parse failed");
            break;
        }
    }
    OSSL_LIB_CTX_set0_default(previous);
    state.SetItemsProcessed(state.iterations());
}

void BM_PfxEncodeFresh(benchmark::State& state, long suite) {
    FilledPfx f;
    f.pfx.SetCipherSuite(suite);
    Bytes out(static_cast<size_t>(f.pfx.Encode(nullptr)));
    for (auto _ : state) {
        C_KOA_FILE_PFX pfx;
        pfx.SetPassWord(const_cast<char*>(kPfxPassword));
        pfx.SetCipherSuite(suite);
        pfx.SetPrivateKey(&f.key);
        pfx.SetCertCode(&f.cert);
        if (pfx.Encode(out.data()) <= 0) {
            state.SkipWithError("Encode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PfxEncodeOpenssl(benchmark::State& state, long suite) {
    PfxMaterial& m = pfx_material();
    const bool modern = suite == KOA_PFX_SUITE_MODERN;
    const int key_nid = modern ? NID_aes_256_cbc : NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
    const int cert_nid = modern ? NID_aes_256_cbc : NID_pbe_WithSHA1And40BitRC2_CBC;
    const int iterations = modern ? 2048 : 2000;
    for (auto _ : state) {
        PKCS12* p12 = PKCS12_create_ex(kPfxPassword, nullptr, m.key, m.cert, nullptr, key_nid, cert_nid, iterations,
                                       -1, 0, m.lib, nullptr);
        // The MAC as our suite makes it (PKCS12_create_ex's own is SHA-256
        // with one iteration).
        const bool mac = p12 != nullptr && PKCS12_set_mac(p12, kPfxPassword, -1, nullptr, 0, iterations,
                                                          modern ? EVP_sha256() : EVP_sha1()) == 1;
        unsigned char* der = nullptr;
        const bool ok = mac && i2d_PKCS12(p12, &der) > 0;
        OPENSSL_free(der);
        PKCS12_free(p12);
        if (!ok) {
            state.SkipWithError("PKCS12_create_ex failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PFX_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PFX_Encode_FreshObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_PKCS12_create)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PFX_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_PKCS12_parse)->Unit(benchmark::kMillisecond);

void register_fresh() {
    for (long suite : {KOA_PFX_SUITE_LEGACY, KOA_PFX_SUITE_MODERN}) {
        const std::string s = suite == KOA_PFX_SUITE_MODERN ? "Modern" : "Legacy";
        for (auto* b : {benchmark::RegisterBenchmark(("PfxDecodeFresh/" + s + "/koaenc").c_str(), BM_PfxDecodeFresh, suite),
                        benchmark::RegisterBenchmark(("PfxDecodeFresh/" + s + "/openssl").c_str(), BM_PfxDecodeOpenssl, suite),
                        benchmark::RegisterBenchmark(("PfxEncodeFresh/" + s + "/koaenc").c_str(), BM_PfxEncodeFresh, suite),
                        benchmark::RegisterBenchmark(("PfxEncodeFresh/" + s + "/openssl").c_str(), BM_PfxEncodeOpenssl, suite)})
            b->Unit(benchmark::kMillisecond)->Threads(1)->Threads(8)->UseRealTime();
    }
}

const int kRegistered = (register_fresh(), 0);

}  // namespace

BENCHMARK_MAIN();
