// Container decoders: Base64 text, certificate files (through a temporary
// file), PKCS#7, certificate pairs and paths, SET OF and SEQUENCE OF
// containers. The first byte picks the target.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cases.h"
#include "fuzz_support.h"
#include "koaenc.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Base64 text as the caller hands it over (the input up to its first zero
// byte): length query, decode into an area of exactly that length, encode
// the bytes again and read them back; the one-line form both ways.
void base64(const Bytes& input) {
    std::vector<char> text(input.begin(), input.end());
    text.push_back(0);
    const size_t n = std::strlen(text.data());
    C_KOA_Base64 b64;

    std::vector<char> one(n + 1), multi(n + 1);
    b64.MultiLine2SingleLine(text.data(), one.data());
    b64.SingleLine2MultiLine(one.data(), multi.data());
    if (n > 0 && std::memchr(text.data(), '>', n) == nullptr && std::strcmp(multi.data(), text.data()) != 0)
        koafuzz::fail("the one-line form does not map back");

    long len = -7;
    if (b64.B2D(text.data(), nullptr, &len) != 0) return;
    if (len < 0 || static_cast<size_t>(len) > 3 * ((n + 3) / 4)) koafuzz::fail("B2D's length query is out of bounds");
    Bytes decoded(static_cast<size_t>(len));
    long got = -7;
    if (len > 0) {
        if (b64.B2D(text.data(), decoded.data(), &got) != 0 || got != len) koafuzz::fail("B2D disagrees with its length query");
    }
    std::vector<char> encoded(4 * ((decoded.size() + 2) / 3) + (decoded.size() + 47) / 48 + 1);
    if (b64.D2B(decoded.data(), static_cast<long>(decoded.size()), encoded.data()) != 0) koafuzz::fail("D2B failed");
    if (decoded.empty()) return;
    Bytes again(decoded.size());
    long again_len = 0;
    if (b64.B2D(encoded.data(), again.data(), &again_len) != 0 || again_len != len || again != decoded)
        koafuzz::fail("D2B's text does not read back to the bytes");
}

// The input as a file: the size query, then the read into an area of that
// size; whatever comes out must be within the bound.
void certificate_file(const Bytes& input) {
    static std::string path;
    if (path.empty()) {
        char name[] = "/tmp/koafuzz-file-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        close(fd);
        path = name;
        std::atexit([] { std::remove(path.c_str()); });
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    if (!input.empty()) std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    C_KOA_Base64 b64;
    long bound = -7;
    if (b64.ReadCertificateFile(&path[0], nullptr, &bound) != 0) return;
    if (bound < 0) koafuzz::fail("negative size from the size query");
    Bytes out(static_cast<size_t>(bound) + (bound == 0 ? 1 : 0));
    long got = -7;
    if (b64.ReadCertificateFile(&path[0], out.data(), &got) != 0) return;
    if (got < 0 || got > bound) koafuzz::fail("ReadCertificateFile wrote more than its size query promised");
    // What a file hands back goes on to the certificate reader, as callers do.
    out.resize(static_cast<size_t>(got));
    koafuzz::round_trip<C_KOA_Cert>(out.data(), out.size());
}

// A bundle, and each certificate in it through the certificate reader.
void p7b(const Bytes& input) {
    koafuzz::round_trip<C_KOA_FILE_P7B>(input.data(), input.size());
    Bytes in(input);
    C_KOA_FILE_P7B bundle;
    if (bundle.Decode(static_cast<long>(in.size()), in.data()) != 0) return;
    for (long i = 1; i <= bundle.GetCertCount(); ++i) {
        const buffer_struct* c = bundle.GetCert(i);
        if (c != nullptr && c->data != nullptr) koafuzz::round_trip<C_KOA_Cert>(c->data, static_cast<size_t>(c->length));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    using namespace koafuzz::container;
    const uint8_t which = data[0] % kCount;
    const Bytes input(data + 1, data + size);
    switch (which) {
        case kBase64: base64(input); break;
        case kCertificateFile: certificate_file(input); break;
        case kP7b: p7b(input); break;
        case kPair: koafuzz::round_trip<C_KOA_CertificatePair>(input.data(), input.size()); break;
        case kPath: koafuzz::round_trip<C_KOA_CertificatePath>(input.data(), input.size()); break;
        case kSet:
            koafuzz::round_trip_made<C_KOA_Set>([] { return C_KOA_Set(17, 64); }, input.data(), input.size());
            break;
        default:
            koafuzz::round_trip_made<C_KOA_Set>([] { return C_KOA_Set(16, 8); }, input.data(), input.size());
            break;
    }
    return 0;
}
