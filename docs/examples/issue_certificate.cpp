// The issuing road: a self-signed v3 certificate with a Chinese subject and
// a key usage extension, written as PEM.
//   issue_certificate OUT.pem
// Build: c++ -std=c++17 issue_certificate.cpp -o issue_certificate $(pkg-config --cflags --libs koaenc libcrypto)
#include <koaenc.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

// [guide: helpers]
using Bytes = std::vector<unsigned char>;

// Every class: Encode(NULL) gives the length, Encode(out) writes the bytes.
template <class T>
Bytes der_of(T& obj) {
    const long n = obj.Encode(nullptr);
    Bytes der(n > 0 ? static_cast<size_t>(n) : 0);
    if (n <= 0 || obj.Encode(der.data()) != n) der.clear();
    return der;
}

// Setters take buffer_struct records and copy them.
buffer_struct view(Bytes& b) { return buffer_struct{static_cast<long>(b.size()), b.data()}; }

datetime_struct utc(std::time_t t) {
    std::tm tm = {};
    gmtime_r(&t, &tm);
    return datetime_struct{1, 0, tm.tm_year + 1900L, tm.tm_mon + 1L, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}
// [guide: end]

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.pem\n", argv[0]);
        return 2;
    }

    // [guide: issuing]
    // 0. The caller's key, made and used with OpenSSL: the library signs nothing.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    unsigned char* bits = nullptr;
    const int bits_len = i2d_PublicKey(key, &bits);  // RSAPublicKey: key type 1
    Bytes public_key(bits, bits + bits_len);
    OPENSSL_free(bits);

    // 1. The subject Name from text; GBK values are written as BMPString.
    //    (GBK for 张三 and 示例; the issuer of a self-signed certificate is
    //    the same Name.)
    C_KOA_DN_STRING dn;
    char text[] = "CN=\xD5\xC5\xC8\xFD,O=\xCA\xBE\xC0\xFD,C=CN";
    dn.Set_DN_String(text);
    Bytes name = der_of(dn);

    // 2. An extension: the value class's DER in a certextension_struct.
    C_KOA_KeyUsage usage;
    usage.SetUsage(1);  // digitalSignature
    usage.SetUsage(6);  // keyCertSign
    Bytes usage_der = der_of(usage);
    buffer_struct usage_buf = view(usage_der);
    certextension_struct ext = {KOA_EXT_KEY_USAGE, 1, &usage_buf};

    // 3. The to-be-signed certificate.
    C_KOA_CertInfo info;
    info.SetVersion(2);  // v3
    info.SetSignAlgo(6);  // sha1WithRSAEncryption
    Bytes serial = {0x01, 0x02, 0x03};
    buffer_struct serial_buf = view(serial), name_buf = view(name), key_buf = view(public_key);
    info.SetSerialNumber(&serial_buf);
    info.SetIssuer(&name_buf);
    info.SetSubject(&name_buf);
    const std::time_t now = std::time(nullptr);
    validity_struct validity = {utc(now), utc(now + 30 * 86400)};
    info.SetValidity(&validity);
    key_struct pub = {KOA_KEY_RSA_PUBLIC, {&key_buf}, nullptr, nullptr};  // no extra block, no parameters
    info.SetPublicKey(&pub);
    info.AddExsion(&ext);
    Bytes tbs = der_of(info);

    // 4. The caller signs the TBS bytes (RSA with SHA-1, algorithm 6).
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t sig_len = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key);
    EVP_DigestSign(ctx, nullptr, &sig_len, tbs.data(), tbs.size());
    Bytes sig(sig_len);
    EVP_DigestSign(ctx, sig.data(), &sig_len, tbs.data(), tbs.size());
    sig.resize(sig_len);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);

    // 5. The signed certificate.
    C_KOA_Cert cert;
    buffer_struct tbs_buf = view(tbs), sig_buf = view(sig);
    cert.SetSignAlgo(6);
    cert.SetCertInfo(&tbs_buf);
    cert.SetSigned(&sig_buf);
    Bytes der = der_of(cert);
    // [guide: end]
    if (tbs.empty() || der.empty()) {
        std::fputs("the certificate could not be encoded\n", stderr);
        return 1;
    }

    // 6. Base64 in lines of 64, inside the PEM armour.
    C_KOA_Base64 b64;
    std::vector<char> body(4 * ((der.size() + 2) / 3) + (der.size() + 47) / 48 + 1);
    b64.D2B(der.data(), static_cast<long>(der.size()), body.data());
    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "-----BEGIN CERTIFICATE-----\n%s-----END CERTIFICATE-----\n", body.data());
    std::fclose(out);
    std::printf("wrote %s: %zu bytes of DER\n", argv[1], der.size());
    return 0;
}
