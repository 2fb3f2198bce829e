// Names and strings: GBK conversion throughput on a mixed text of 1 MiB,
// against glibc iconv, and C_KOA_DN_STRING encode/decode per name against
// OpenSSL building (X509_NAME_add_entry_by_txt + i2d) and printing (d2i +
// X509_NAME_print_ex / X509_NAME_oneline) the same name.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "koaenc.h"
#include "name/gbk.h"
#include "name/gbk_table.h"

namespace {

using namespace koabench;

// About 1 MiB of GBK: runs of ASCII (words, digits, punctuation) mixed with
// runs of double-byte characters, half the characters Chinese.
const Bytes& mixed_gbk() {
    static const Bytes text = [] {
        // The seed is fixed and the standard specifies mt19937's output exactly, so every run
        // measures the same text.
        std::mt19937 rng(20240601);
        Bytes t;
        // The size is tested only before a run, so the last run can overshoot by up to 23 bytes
        // (12 double-byte characters from one byte short). The 64 spare bytes absorb that without
        // a reallocation.
        t.reserve((1u << 20) + 64);
        const char ascii[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ 0123456789,.;:-=@/";
        while (t.size() < (1u << 20)) {
            const int run = 1 + static_cast<int>(rng() % 12);
            // Runs of either kind are equally likely and equally long on average, so about two
            // thirds of the bytes belong to double-byte characters.
            if (rng() % 2) {
                for (int i = 0; i < run; ++i) t.push_back(static_cast<unsigned char>(ascii[rng() % (sizeof(ascii) - 1)]));
            } else {
                for (int i = 0; i < run; ++i) {
                    const koa::GbkPair& p = koa::kGbkByCode[rng() % koa::kGbkCount];
                    // High byte first, as GBK text is stored: a code of 0xB0A1 goes in as B0, then
                    // A1.
                    t.push_back(static_cast<unsigned char>(p.gbk >> 8));
                    t.push_back(static_cast<unsigned char>(p.gbk));
                }
            }
        }
        return t;
    }();
    return text;
}

using Conversion = long (*)(const unsigned char*, size_t, unsigned char*, size_t, size_t*);

Bytes convert(Conversion f, const Bytes& in) {
    // Twice the input covers both uses: ASCII to UCS-2 doubles (1 byte to 2), while a double-byte
    // character grows at most from 2 bytes to 3 in UTF-8.
    Bytes out(2 * in.size() + 16);
    size_t n = 0;
    f(in.data(), in.size(), out.data(), out.size(), &n);
    out.resize(n);
    return out;
}

const Bytes& mixed_utf8() {
    // Converted once, on first use. The benchmarks below evaluate this as an argument, before
    // their timed loop begins, so the preparation is never measured.
    static const Bytes b = convert(koa::GbkToUtf8, mixed_gbk());
    return b;
}
const Bytes& mixed_ucs2() {
    static const Bytes b = convert(koa::GbkToBmp, mixed_gbk());
    return b;
}

void run_conversion(benchmark::State& state, Conversion f, const Bytes& in, size_t capacity) {
    // Allocated once outside the loop, so only the conversion is timed. The callers take the
    // capacity from the library's own size function for that direction.
    Bytes out(capacity);
    for (auto _ : state) {
        size_t n = 0;
        f(in.data(), in.size(), out.data(), out.size(), &n);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    // Throughput counts input bytes. A conversion and its iconv row share that base, but opposite
    // directions do not: one reads GBK, the other UTF-8 or UCS-2.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void run_iconv(benchmark::State& state, const char* to, const char* from, const Bytes& in) {
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as -1 cast to iconv_t, not as a null pointer.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    Bytes out(2 * in.size() + 16);
    for (auto _ : state) {
        // Null buffers put the descriptor back in its initial state, so no pass inherits shift
        // state from the one before.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv advances both pointers and counts down both lengths, so all four must be set again
        // on each pass; otherwise the second pass would find no input left.
        char* ip = reinterpret_cast<char*>(const_cast<unsigned char*>(in.data()));
        size_t il = in.size();
        char* op = reinterpret_cast<char*>(out.data());
        size_t ol = out.size();
        benchmark::DoNotOptimize(iconv(cd, &ip, &il, &op, &ol));
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_GbkToUtf8(benchmark::State& s) { run_conversion(s, koa::GbkToUtf8, mixed_gbk(), koa::gbk_to_utf8_size(mixed_gbk().size())); }
void BM_Utf8ToGbk(benchmark::State& s) { run_conversion(s, koa::Utf8ToGbk, mixed_utf8(), koa::utf8_to_gbk_size(mixed_utf8().size())); }
void BM_GbkToBmp(benchmark::State& s) { run_conversion(s, koa::GbkToBmp, mixed_gbk(), koa::gbk_to_bmp_size(mixed_gbk().size())); }
void BM_BmpToGbk(benchmark::State& s) { run_conversion(s, koa::BmpToGbk, mixed_ucs2(), koa::bmp_to_gbk_size(mixed_ucs2().size())); }
void BM_Iconv_GbkToUtf8(benchmark::State& s) { run_iconv(s, "UTF-8", "GBK", mixed_gbk()); }
void BM_Iconv_Utf8ToGbk(benchmark::State& s) { run_iconv(s, "GBK", "UTF-8", mixed_utf8()); }
// The byte order is named explicitly: big-endian, as in a DER BMPString.
void BM_Iconv_GbkToBmp(benchmark::State& s) { run_iconv(s, "UCS-2BE", "GBK", mixed_gbk()); }
void BM_Iconv_BmpToGbk(benchmark::State& s) { run_iconv(s, "GBK", "UCS-2BE", mixed_ucs2()); }

// Registration order is run order, which puts each conversion directly beside its iconv row in the
// report.
BENCHMARK(BM_GbkToUtf8);
BENCHMARK(BM_Iconv_GbkToUtf8);
BENCHMARK(BM_Utf8ToGbk);
BENCHMARK(BM_Iconv_Utf8ToGbk);
BENCHMARK(BM_GbkToBmp);
BENCHMARK(BM_Iconv_GbkToBmp);
BENCHMARK(BM_BmpToGbk);
BENCHMARK(BM_Iconv_BmpToGbk);

// ---- names ---------------------------------------------------------------------

void our_encode(benchmark::State& state, const char* text) {
    // The encoded name must fit in 1024 bytes; enlarge this before benchmarking longer names.
    unsigned char out[1024];
    for (auto _ : state) {
        // A new object per pass keeps construction and destruction in the timing, as openssl_build
        // does with its X509_NAME.
        C_KOA_DN_STRING dn;
        dn.Set_DN_String(const_cast<char*>(text));
        // The null call asks for the length and the next one writes the bytes, so a row covers the
        // whole two-call sequence.
        const long n = dn.Encode(nullptr);
        benchmark::DoNotOptimize(dn.Encode(out));
        benchmark::DoNotOptimize(n);
    }
}

template <size_t N>
void openssl_build(benchmark::State& state, const Entry (&entries)[N]) {
    for (auto _ : state) {
        X509_NAME* name = X509_NAME_new();
        // In the call below, length -1 means strlen, position -1 appends, and set 0 starts a new
        // RDN, so the entries keep their array order, one per RDN.
        for (const Entry& e : entries)
            X509_NAME_add_entry_by_txt(name, e.field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(e.value), -1, -1, 0);
        // Starting from null makes i2d allocate the output itself, hence the OPENSSL_free on each
        // pass.
        unsigned char* der = nullptr;
        benchmark::DoNotOptimize(i2d_X509_NAME(name, &der));
        OPENSSL_free(der);
        X509_NAME_free(name);
    }
}

void our_decode(benchmark::State& state, const Bytes& der) {
    // One object serves all passes here, unlike in our_encode, so its construction is not timed.
    C_KOA_DN_STRING dn;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dn.Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data())));
        benchmark::DoNotOptimize(dn.Get_DN_String());
    }
}

void openssl_print(benchmark::State& state, const Bytes& der) {
    // The BIO is shared by all passes and emptied before each print; without the reset the text
    // would pile up from pass to pass.
    BIO* bio = BIO_new(BIO_s_mem());
    for (auto _ : state) {
        // d2i moves p past what it read, so each pass needs a fresh copy of the start.
        const unsigned char* p = der.data();
        X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
        (void)BIO_reset(bio);
        // Clearing ESC_MSB leaves UTF-8 as it is: a character stored as E4 B8 AD prints as those
        // three bytes, not as \E4\B8\AD.
        X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
        char* text = nullptr;
        // text points into the BIO's own memory and must not be freed; the value kept is the
        // length.
        benchmark::DoNotOptimize(BIO_get_mem_data(bio, &text));
        X509_NAME_free(name);
    }
    BIO_free(bio);
}

void openssl_oneline(benchmark::State& state, const Bytes& der) {
    char buf[1024];
    for (auto _ : state) {
        const unsigned char* p = der.data();
        X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
        // Given a buffer, oneline writes there, cuts the text to its size and allocates no string.
        // Bytes outside printable ASCII come out as \xHH, so its Chinese output differs from that
        // of openssl_print.
        benchmark::DoNotOptimize(X509_NAME_oneline(name, buf, sizeof(buf)));
        X509_NAME_free(name);
    }
}

void BM_DnEncode_Ascii(benchmark::State& s) { our_encode(s, kAsciiText); }
void BM_OpenSSL_NameBuild_Ascii(benchmark::State& s) { openssl_build(s, kAsciiEntries); }
void BM_DnEncode_Chinese(benchmark::State& s) { our_encode(s, kChineseText); }
void BM_OpenSSL_NameBuild_Chinese(benchmark::State& s) { openssl_build(s, kChineseEntries); }
// The DER is made while the arguments are evaluated, outside the timed loop.
void BM_DnDecode_Ascii(benchmark::State& s) { our_decode(s, our_der(kAsciiText)); }
void BM_OpenSSL_NamePrint_Ascii(benchmark::State& s) { openssl_print(s, openssl_der(kAsciiEntries)); }
void BM_OpenSSL_NameOneline_Ascii(benchmark::State& s) { openssl_oneline(s, openssl_der(kAsciiEntries)); }
void BM_DnDecode_Chinese(benchmark::State& s) { our_decode(s, our_der(kChineseText)); }
void BM_OpenSSL_NamePrint_Chinese(benchmark::State& s) { openssl_print(s, openssl_der(kChineseEntries)); }
void BM_OpenSSL_NameOneline_Chinese(benchmark::State& s) { openssl_oneline(s, openssl_der(kChineseEntries)); }

BENCHMARK(BM_DnEncode_Ascii);
BENCHMARK(BM_OpenSSL_NameBuild_Ascii);
BENCHMARK(BM_DnEncode_Chinese);
BENCHMARK(BM_OpenSSL_NameBuild_Chinese);
BENCHMARK(BM_DnDecode_Ascii);
BENCHMARK(BM_OpenSSL_NamePrint_Ascii);
BENCHMARK(BM_OpenSSL_NameOneline_Ascii);
BENCHMARK(BM_DnDecode_Chinese);
BENCHMARK(BM_OpenSSL_NamePrint_Chinese);
BENCHMARK(BM_OpenSSL_NameOneline_Chinese);

}  // namespace

// Supplies main; the BENCHMARK lines above have registered their functions during static
// initialisation, before it runs.
BENCHMARK_MAIN();
