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
        const unsigned char* p = der.data();
        PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(der.size()));
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        if (p12 == nullptr || PKCS12_parse(p12, kPfxPassword, &key, &cert, nullptr) != 1)
            state.SkipWithError("PKCS12_parse failed");
        EVP_PKEY_free(key);
        X509_free(cert);
        PKCS12_free(p12);
    }
    OSSL_LIB_CTX_set0_default(previous);
}

BENCHMARK(BM_PFX_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PFX_Encode_FreshObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_PKCS12_create)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PFX_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSSL_PKCS12_parse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
