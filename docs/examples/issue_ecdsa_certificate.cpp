// Issuing with a modern algorithm: a self-signed v3 certificate for an EC
// key on P-256, signed with ECDSA and SHA-256, written as DER.
//   issue_ecdsa_certificate OUT.der
// Build: c++ -std=c++17 issue_ecdsa_certificate.cpp -o issue_ecdsa_certificate $(pkg-config --cflags --libs koaenc libcrypto)
#include <koaenc.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdio>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Encode(NULL) gives the length, Encode(out) writes the bytes.
template <class T>
Bytes der_of(T& obj) {
    const long n = obj.Encode(nullptr);
    Bytes der(n > 0 ? static_cast<size_t>(n) : 0);
    if (n <= 0 || obj.Encode(der.data()) != n) der.clear();
    return der;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.der\n", argv[0]);
        return 2;
    }

    // [guide: ecdsa]
    // 0. The caller's EC key on P-256. Its public key, as a certificate
    //    carries it, is the encoded point (04 X Y).
    EVP_PKEY* key = EVP_EC_gen("P-256");
    size_t point_len = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &point_len);
    Bytes point(point_len);
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                    &point_len);

    // 1. The key record: type KOA_KEY_EC_PUBLIC holds the point, its params
    //    the curve. SetCurve fills them in a record the library owns (here
    //    a copy from Dup_KEY), which FREE_KEY releases.
    C_KOA_KEY keys;
    buffer_struct point_buf = {static_cast<long>(point.size()), point.data()};
    key_struct point_only = {KOA_KEY_EC_PUBLIC, {&point_buf}, nullptr, nullptr};
    key_struct* pub = keys.Dup_KEY(&point_only);
    keys.SetCurve(pub, KOA_CURVE_P256);

    // 2. The to-be-signed certificate names the signature algorithm by its
    //    number: ecdsa-with-SHA256, written without parameters.
    C_KOA_DN_STRING dn;
    char text[] = "CN=ECDSA example,O=koaenc,C=CN";
    dn.Set_DN_String(text);
    Bytes name = der_of(dn);
    Bytes serial = {0x0E, 0xC0};
    buffer_struct name_buf = {static_cast<long>(name.size()), name.data()};
    buffer_struct serial_buf = {static_cast<long>(serial.size()), serial.data()};
    validity_struct validity = {{1, 0, 2026, 1, 1, 0, 0, 0}, {1, 0, 2036, 1, 1, 0, 0, 0}};
    C_KOA_CertInfo info;
    info.SetVersion(2);
    info.SetSignAlgo(KOA_ALG_ECDSA_SHA256);
    info.SetSerialNumber(&serial_buf);
    info.SetIssuer(&name_buf);
    info.SetSubject(&name_buf);
    info.SetValidity(&validity);
    info.SetPublicKey(pub);  // copied, with its curve
    keys.FREE_KEY(&pub);
    Bytes tbs = der_of(info);

    // 3. The caller signs the TBS bytes: ECDSA over SHA-256.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t sig_len = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(ctx, nullptr, &sig_len, tbs.data(), tbs.size());
    Bytes sig(sig_len);
    EVP_DigestSign(ctx, sig.data(), &sig_len, tbs.data(), tbs.size());
    sig.resize(sig_len);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);

    // 4. The signed certificate, with the same algorithm number.
    C_KOA_Cert cert;
    buffer_struct tbs_buf = {static_cast<long>(tbs.size()), tbs.data()};
    buffer_struct sig_buf = {static_cast<long>(sig.size()), sig.data()};
    cert.SetSignAlgo(KOA_ALG_ECDSA_SHA256);
    cert.SetCertInfo(&tbs_buf);
    cert.SetSigned(&sig_buf);
    Bytes der = der_of(cert);
    // [guide: end]
    if (tbs.empty() || der.empty()) {
        std::fputs("the certificate could not be encoded\n", stderr);
        return 1;
    }
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(der.data(), 1, der.size(), out) != der.size()) {
        std::perror(argv[1]);
        return 1;
    }
    std::fclose(out);
    std::printf("wrote %s: %zu bytes of DER\n", argv[1], der.size());
    return 0;
}
