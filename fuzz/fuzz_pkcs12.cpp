// PKCS#12 files: decoding hostile files under the seeds' password, and
// building files from hostile key and certificate fields. The first byte
// picks the target.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cases.h"
#include "fuzz_support.h"
#include "koaenc.h"

namespace {

using Bytes = std::vector<unsigned char>;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Bytes input(data + 1, data + size);
    if (data[0] % koafuzz::pkcs12::kCount == koafuzz::pkcs12::kDecode)
        pfx(input);
    else
        pfx_build(input);
    return 0;
}
