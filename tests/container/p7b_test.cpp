// Certificates-only PKCS#7 bundles against OpenSSL's PKCS7 and the openssl
// command.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

class P7b : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        certs_ = new std::vector<Bytes>;
        Pkey rsa = load_key("rsa1024"), ec = load_key("ec256");
        for (int i = 0; i < 17; ++i)
            certs_->push_back(make_certificate(i % 2 ? ec.get() : rsa.get(), Bytes{static_cast<unsigned char>(i + 1)},
                                               "Bundle " + std::to_string(i + 1)));
    }
    static void TearDownTestSuite() {
        delete certs_;
        delete dir_;
    }
    static const Bytes& cert(size_t i) { return (*certs_)[i]; }
    static std::string file(const std::string& name) { return dir_->file(name); }

    static void fill(C_KOA_FILE_P7B& p7b, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            View v(cert(i));
            ASSERT_EQ(0, p7b.AddCertCode(v));
        }
    }

    // The same bundle built by OpenSSL's PKCS7 routines, as crl2pkcs7 does.
    static Bytes openssl_bundle(size_t n) {
        PKCS7* p7 = PKCS7_new();
        PKCS7_set_type(p7, NID_pkcs7_signed);
        p7->d.sign->contents->type = OBJ_nid2obj(NID_pkcs7_data);
        for (size_t i = 0; i < n; ++i) {
            const unsigned char* p = cert(i).data();
            X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert(i).size()));
            PKCS7_add_certificate(p7, x);
            X509_free(x);
        }
        unsigned char* out = nullptr;
        const int len = i2d_PKCS7(p7, &out);
        Bytes der(out, out + len);
        OPENSSL_free(out);
        PKCS7_free(p7);
        return der;
    }

    static TempDir* dir_;
    static std::vector<Bytes>* certs_;
};

TempDir* P7b::dir_ = nullptr;
std::vector<Bytes>* P7b::certs_ = nullptr;

}  // namespace

TEST_F(P7b, WritesWhatOpenSslWrites) {
    for (size_t n : {1, 3, 16}) {
        SCOPED_TRACE(n);
        C_KOA_FILE_P7B p7b;
        fill(p7b, n);
        EXPECT_EQ(openssl_bundle(n), encoded(p7b));
    }
}

TEST_F(P7b, OpenSslPrintsTheCertificatesInOrder) {
    C_KOA_FILE_P7B p7b;
    fill(p7b, 3);
    write_file(file("ours.p7b"), encoded(p7b));
    int status = 0;
    const std::string out =
        run("openssl pkcs7 -inform DER -print_certs -noout -in '" + file("ours.p7b") + "' 2>&1", &status);
    ASSERT_EQ(0, status) << out;
    const size_t one = out.find("subject=CN = Bundle 1\n");
    const size_t two = out.find("subject=CN = Bundle 2\n");
    const size_t three = out.find("subject=CN = Bundle 3\n");
    ASSERT_NE(std::string::npos, one) << out;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_EQ(std::string::npos, out.find("Bundle 4"));
}

TEST_F(P7b, ReadsBundlesFromCrl2Pkcs7InOrder) {
    std::string args;
    for (size_t i = 0; i < 5; ++i) {
        write_certificate_pem(file("c" + std::to_string(i) + ".pem"), cert(i));
        args += " -certfile '" + file("c" + std::to_string(i) + ".pem") + "'";
    }
    int status = 0;
    run("openssl crl2pkcs7 -nocrl" + args + " -outform DER -out '" + file("theirs.p7b") + "'", &status);
    ASSERT_EQ(0, status);
    C_KOA_FILE_P7B p7b;
    const Bytes theirs = read_file(file("theirs.p7b"));
    ASSERT_EQ(0, decode(p7b, theirs));
    ASSERT_EQ(5, p7b.GetCertCount());
    for (long i = 1; i <= 5; ++i) EXPECT_EQ(cert(static_cast<size_t>(i - 1)), bytes_of(p7b.GetCert(i))) << i;
    EXPECT_EQ(theirs, encoded(p7b)) << "written back byte for byte";

    // Seventeen certificates exceed the bundle: refused, nothing changed.
    std::string all;
    for (size_t i = 0; i < 17; ++i) {
        write_certificate_pem(file("c" + std::to_string(i) + ".pem"), cert(i));
        all += " -certfile '" + file("c" + std::to_string(i) + ".pem") + "'";
    }
    run("openssl crl2pkcs7 -nocrl" + all + " -outform DER -out '" + file("big.p7b") + "'", &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(-6, decode(p7b, read_file(file("big.p7b"))));
    EXPECT_EQ(5, p7b.GetCertCount());
    EXPECT_EQ(cert(0), bytes_of(p7b.GetCert(1)));
}

TEST_F(P7b, CapacityAndIndexes) {
    C_KOA_FILE_P7B p7b;
    fill(p7b, 16);
    View extra(cert(16));
    EXPECT_EQ(-6, p7b.AddCertCode(extra));
    EXPECT_EQ(16, p7b.GetCertCount());
    EXPECT_EQ(nullptr, p7b.GetCert(0));
    EXPECT_EQ(nullptr, p7b.GetCert(17));
    EXPECT_EQ(cert(15), bytes_of(p7b.GetCert(16)));

    C_KOA_FILE_P7B other;
    Bytes none;
    View empty(none);
    EXPECT_EQ(-5, other.AddCertCode(nullptr));
    EXPECT_EQ(-5, other.AddCertCode(empty));
    EXPECT_EQ(0, other.GetCertCount());
}

TEST_F(P7b, EmptyBundleHasNoCertificatesField) {
    C_KOA_FILE_P7B p7b;
    const Bytes der = encoded(p7b);
    EXPECT_EQ(hex("30 23 06 09 2A 86 48 86 F7 0D 01 07 02 A0 16 30 14 02 01 01 31 00"
                  "30 0B 06 09 2A 86 48 86 F7 0D 01 07 01 31 00"),
              der);
    EXPECT_EQ(openssl_bundle(0), der);
    C_KOA_FILE_P7B back;
    EXPECT_EQ(-1, decode(back, der));
}

TEST_F(P7b, RoundTripKeepsOrder) {
    C_KOA_FILE_P7B p7b;
    fill(p7b, 4);
    const Bytes der = encoded(p7b);
    C_KOA_FILE_P7B back;
    fill(back, 7);  // replaced by the decoded list
    ASSERT_EQ(0, decode(back, der));
    ASSERT_EQ(4, back.GetCertCount());
    for (long i = 1; i <= 4; ++i) EXPECT_EQ(cert(static_cast<size_t>(i - 1)), bytes_of(back.GetCert(i)));
    EXPECT_EQ(nullptr, back.GetCert(5));
    EXPECT_EQ(der, encoded(back));
}

TEST_F(P7b, NotACertificateEncodesToZero) {
    C_KOA_FILE_P7B p7b;
    fill(p7b, 1);
    for (const Bytes& bad : {hex("30 03 02 01 05"), concat({cert(1), hex("00")}), hex("04 01 00")}) {
        C_KOA_FILE_P7B with_bad;
        fill(with_bad, 1);
        View v(bad);
        ASSERT_EQ(0, with_bad.AddCertCode(v));
        EXPECT_EQ(0, with_bad.Encode(nullptr)) << to_hex(bad);
    }
}

TEST_F(P7b, HostileInput) {
    C_KOA_FILE_P7B p7b;
    fill(p7b, 2);
    const Bytes der = encoded(p7b);
    for (size_t n = 1; n < der.size(); ++n) {
        C_KOA_FILE_P7B back;
        EXPECT_EQ(-1, back.Decode(static_cast<long>(n), const_cast<unsigned char*>(der.data()))) << n;
    }
    C_KOA_FILE_P7B back;
    EXPECT_EQ(-1, decode(back, concat({der, hex("00")}))) << "a trailing byte";
    Bytes wrong_type = der;
    wrong_type[14] = 0x01;  // signedData -> data
    EXPECT_EQ(-1, decode(back, wrong_type));
    struct Case {
        Bytes input;
    } cases[] = {
        {hex("30 80 06 09 2A 86 48 86 F7 0D 01 07 02 00 00")},
        {hex("30 0B 06 09 2A 86 48 86 F7 0D 01 07 02")},  // no content
        {hex("30 1F 06 09 2A 86 48 86 F7 0D 01 07 02 A0 12 30 10 02 01 01 31 00 30 0B 06 09 2A 86 48 86 F7 0D 01 07 01")},
        // a certificates field holding something that is not a certificate
        {hex("30 28 06 09 2A 86 48 86 F7 0D 01 07 02 A0 1B 30 19 02 01 01 31 00"
             "30 0B 06 09 2A 86 48 86 F7 0D 01 07 01 A0 03 02 01 05 31 00")},
    };
    for (const Case& c : cases) EXPECT_EQ(-1, decode(back, c.input)) << to_hex(c.input);
    EXPECT_EQ(0, back.GetCertCount());
    EXPECT_EQ(-5, back.Decode(0, const_cast<unsigned char*>(der.data())));
    EXPECT_EQ(-5, back.Decode(-4, const_cast<unsigned char*>(der.data())));
    EXPECT_EQ(-5, back.Decode(10, nullptr));
}

TEST_F(P7b, CopiesAreIndependent) {
    auto* original = new C_KOA_FILE_P7B;
    fill(*original, 3);
    const Bytes der = encoded(*original);
    C_KOA_FILE_P7B copy(*original);
    C_KOA_FILE_P7B assigned;
    fill(assigned, 5);
    assigned = *original;
    delete original;
    EXPECT_EQ(der, encoded(copy));
    EXPECT_EQ(der, encoded(assigned));
    View v(cert(3));
    EXPECT_EQ(0, copy.AddCertCode(v));
    EXPECT_EQ(3, assigned.GetCertCount());
}
