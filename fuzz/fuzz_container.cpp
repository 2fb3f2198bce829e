// Container decoders: Base64 text, certificate files (through a temporary
// file), PKCS#12, PKCS#7, certificate pairs and paths, SET OF and SEQUENCE OF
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

// PKCS#12 under the seeds' password. Encodings differ by their random
// salts, so the check is on what they decode to, not on their bytes.
void pfx(const Bytes& input) {
    char password[] = "fuzz";
    Bytes in(input);
    C_KOA_FILE_PFX file;
    file.SetPassWord(password);
    if (file.Decode(static_cast<long>(in.size()), in.data()) != 0) return;
    C_KOA_FILE_PFX copy(file);
    C_KOA_FILE_PFX assigned;
    assigned = copy;
    const long n = assigned.Encode(nullptr);
    if (n <= 0) return;
    Bytes out(static_cast<size_t>(n));
    if (assigned.Encode(out.data()) != n) koafuzz::fail("PFX Encode(NULL) and Encode(out) disagree");
    C_KOA_FILE_PFX back;
    back.SetPassWord(password);
    if (back.Decode(static_cast<long>(out.size()), out.data()) != 0) koafuzz::fail("the library's PFX does not decode");
    const key_struct* a = file.GetPrivateKey();
    const key_struct* b = back.GetPrivateKey();
    auto same = [](const buffer_struct* x, const buffer_struct* y) {
        if (x == nullptr || y == nullptr) return x == y;
        return x->length == y->length && std::memcmp(x->data, y->data, static_cast<size_t>(x->length)) == 0;
    };
    if (a == nullptr || b == nullptr || a->type != b->type || !same(a->key.buffer, b->key.buffer))
        koafuzz::fail("the PFX key changed on the way");
    if (!same(file.GetCertCode(), back.GetCertCode())) koafuzz::fail("the PFX certificate changed on the way");
}

// A PKCS#12 file built from hostile fields: the first byte picks the key
// type (2 or 8), the next two give the length of the key octets, the rest is
// the certificate. What Encode writes must decode to the same fields.
void pfx_build(const Bytes& input) {
    if (input.size() < 3) return;
    const long type = (input[0] & 1) ? 8 : 2;
    const size_t key_len = std::min<size_t>(static_cast<size_t>(input[1]) << 8 | input[2], input.size() - 3);
    Bytes key_octets(input.begin() + 3, input.begin() + 3 + static_cast<long>(key_len));
    Bytes cert(input.begin() + 3 + static_cast<long>(key_len), input.end());
    buffer_struct kb{static_cast<long>(key_octets.size()), key_octets.data()};
    buffer_struct cb{static_cast<long>(cert.size()), cert.data()};
    key_struct key{};
    key.type = type;
    key.key.buffer = &kb;
    char password[] = "fuzz";
    C_KOA_FILE_PFX file;
    file.SetPassWord(password);
    if (file.SetPrivateKey(&key) != 0 || file.SetCertCode(&cb) != 0) return;
    const long n = file.Encode(nullptr);
    if (n <= 0) return;
    Bytes out(static_cast<size_t>(n));
    if (file.Encode(out.data()) != n) koafuzz::fail("PFX Encode(NULL) and Encode(out) disagree");
    C_KOA_FILE_PFX back;
    back.SetPassWord(password);
    if (back.Decode(static_cast<long>(out.size()), out.data()) != 0) koafuzz::fail("the library's PFX does not decode");
    const key_struct* k = back.GetPrivateKey();
    if (k == nullptr || k->type != type || k->key.buffer == nullptr ||
        Bytes(k->key.buffer->data, k->key.buffer->data + k->key.buffer->length) != key_octets)
        koafuzz::fail("the PFX key changed on the way");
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
        case kPfx: pfx(input); break;
        case kP7b: p7b(input); break;
        case kPair: koafuzz::round_trip<C_KOA_CertificatePair>(input.data(), input.size()); break;
        case kPath: koafuzz::round_trip<C_KOA_CertificatePath>(input.data(), input.size()); break;
        case kPfxBuild: pfx_build(input); break;
        case kSet:
            koafuzz::round_trip_made<C_KOA_Set>([] { return C_KOA_Set(17, 64); }, input.data(), input.size());
            break;
        default:
            koafuzz::round_trip_made<C_KOA_Set>([] { return C_KOA_Set(16, 8); }, input.data(), input.size());
            break;
    }
    return 0;
}
