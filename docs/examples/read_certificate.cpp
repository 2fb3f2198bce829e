// The reading road: a certificate file (PEM, Base64 or DER) to its fields,
// each extension handed to the class its number names.
//   read_certificate CERT
// Build: c++ -std=c++17 read_certificate.cpp -o read_certificate $(pkg-config --cflags --libs koaenc)
#include <koaenc.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CERT\n", argv[0]);
        return 2;
    }

    // [guide: reading]
    // 1. The DER from the file: NULL first for the size, then the bytes.
    C_KOA_Base64 b64;
    long len = 0;
    if (b64.ReadCertificateFile(argv[1], nullptr, &len) != 0 || len <= 0) {
        std::fprintf(stderr, "%s: not a certificate file\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> der(static_cast<size_t>(len));
    if (b64.ReadCertificateFile(argv[1], der.data(), &len) != 0) return 1;

    // 2. The certificate splits into the signed bytes and the signature.
    C_KOA_Cert cert;
    if (cert.Decode(len, der.data()) != 0) {
        std::fprintf(stderr, "%s: not a certificate\n", argv[1]);
        return 1;
    }
    buffer_struct* tbs = cert.GetCertInfo();  // owned by cert: never freed here

    // 3. The fields of the to-be-signed part.
    C_KOA_CertInfo info;
    if (info.Decode(tbs->length, tbs->data) != 0) return 1;
    std::printf("version: v%ld, signature algorithm: %ld\n", info.GetVersion() + 1, info.GetSignAlgo());

    // Names come back as text; GBK values (from BMPString) stay GBK, and
    // C_KOA_ENC_String turns them into UTF-8 for a terminal.
    C_KOA_DN_STRING subject;
    buffer_struct* name = info.GetSubject();
    if (subject.Decode(name->length, name->data) == 0) {
        char* gbk = subject.Get_DN_String();
        C_KOA_ENC_String s;
        s.SetStr(reinterpret_cast<unsigned char*>(gbk), static_cast<long>(std::strlen(gbk)), 12);
        std::vector<unsigned char> utf8(static_cast<size_t>(s.Encode(nullptr)));
        s.Encode(utf8.data());  // a UTF8String element: tag, length, then the text
        const size_t header = utf8[1] < 0x80 ? 2 : 2 + (utf8[1] & 0x7F);
        std::printf("subject: %.*s\n", static_cast<int>(utf8.size() - header), utf8.data() + header);
    }
    validity_struct* v = info.GetValidity();
    std::printf("not after: %04ld-%02ld-%02ld %02ld:%02ld:%02ld UTC\n", v->notAfter.year, v->notAfter.month,
                v->notAfter.day, v->notAfter.hour, v->notAfter.minute, v->notAfter.second);

    // 4. Each extension record goes to the class that its number names.
    for (long i = 1; i <= info.GetExsCount(); ++i) {
        certextension_struct* ext = info.GetExsion(i);
        if (ext->type == KOA_EXT_KEY_USAGE) {
            C_KOA_KeyUsage usage;
            usage.Decode(ext->value->length, ext->value->data);
            std::printf("key usage: digitalSignature=%ld keyCertSign=%ld%s\n", usage.GetUsage(1), usage.GetUsage(6),
                        ext->critical ? " (critical)" : "");
        } else if (ext->type == KOA_EXT_BASIC_CONSTRAINTS) {
            C_KOA_BasicConst bc;
            bc.Decode(ext->value->length, ext->value->data);
            std::printf("basic constraints: CA=%ld\n", bc.GetCAFlag());
        } else {
            std::printf("extension number %ld, %ld bytes\n", ext->type, ext->value->length);
        }
    }
    // [guide: end]
    return 0;
}
