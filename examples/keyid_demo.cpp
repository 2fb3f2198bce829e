// Builds an authority key identifier and a self-defined extension, prints
// their DER in hex, and decodes them back.
#include <koaenc.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void print_hex(const char* label, const std::vector<unsigned char>& der) {
    std::printf("%s (%zu bytes):", label, der.size());
    for (unsigned char b : der) std::printf(" %02X", b);
    std::printf("\n");
}

// Encodes in two passes: the call with a null pointer returns the length that sizes the vector,
// and the second call fills it. A length of zero or less yields an empty vector, so a failed
// encoding shows up as size 0.
template <class T>
std::vector<unsigned char> encode(T& obj) {
    const long n = obj.Encode(nullptr);
    if (n <= 0) return {};
    std::vector<unsigned char> der(static_cast<size_t>(n));
    obj.Encode(der.data());
    return der;
}

void print_buffer(const char* label, const buffer_struct* b) {
    std::printf("  %s:", label);
    if (b == nullptr) std::printf(" (absent)");
    // The null test is repeated in the loop condition, so an absent record prints its label and
    // "(absent)" and is never read through. A present record of length 0 prints the label alone.
    for (long i = 0; b != nullptr && i < b->length; ++i) std::printf(" %02X", b->data[i]);
    std::printf("\n");
}

}  // namespace

int main() {
    // An authority key identifier with a key identifier and a serial number.
    unsigned char key_id[20];
    // Gives the bytes A0 to B3, a run that is easy to spot in the hex output.
    for (int i = 0; i < 20; ++i) key_id[i] = static_cast<unsigned char>(0xA0 + i);
    // The leading 80 has its high bit set; a DER INTEGER with that first byte reads as negative
    // unless a 00 precedes it.
    unsigned char serial[] = {0x80, 0x01};
    // These records only point at the local arrays above, which must outlive every use of them.
    buffer_struct id = {sizeof(key_id), key_id};
    buffer_struct sn = {sizeof(serial), serial};

    C_KOA_AuthKeyID aki;
    aki.SetKeyID(&id);
    aki.SetAuthCertSN(&sn);
    const std::vector<unsigned char> aki_der = encode(aki);
    print_hex("authorityKeyIdentifier value", aki_der);

    C_KOA_AuthKeyID read_back;
    // Zero means success. The cast is there because Decode takes a non-const pointer while the
    // vector is const.
    if (read_back.Decode(static_cast<long>(aki_der.size()), const_cast<unsigned char*>(aki_der.data())) != 0) {
        std::fprintf(stderr, "decoding the key identifier failed\n");
        return 1;
    }
    std::printf("decoded:\n");
    print_buffer("key identifier", read_back.GetKeyID());
    print_buffer("serial number", read_back.GetAuthCertSN());

    // A self-defined extension: identifier 1.2.3.4, critical, value NULL.
    char oid_text[] = "1.2.3.4";
    unsigned char value[] = {0x05, 0x00};
    // The identifier goes in as its dotted text, not as DER OID bytes; strlen gives 7 here,
    // leaving out the terminator.
    buffer_struct oid = {static_cast<long>(std::strlen(oid_text)), reinterpret_cast<unsigned char*>(oid_text)};
    buffer_struct val = {sizeof(value), value};
    selfdefext_struct rec = {&oid, 1, &val};

    C_KOA_SELFDEFEXT ext;
    ext.SetExt(&rec);
    const std::vector<unsigned char> ext_der = encode(ext);
    print_hex("self-defined Extension", ext_der);

    C_KOA_SELFDEFEXT ext_back;
    if (ext_back.Decode(static_cast<long>(ext_der.size()), const_cast<unsigned char*>(ext_der.data())) != 0) {
        std::fprintf(stderr, "decoding the extension failed\n");
        return 1;
    }
    selfdefext_struct* got = ext_back.GetExt();
    std::printf("decoded: identifier %s, critical %ld\n", reinterpret_cast<char*>(got->oid->data), got->critical);
    print_buffer("value", got->value);
    return 0;
}
