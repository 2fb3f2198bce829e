// koaenc show on files that the openssl command makes in the shapes of real
// ones: Chinese names in UTF8String and BMPString (shown as openssl shows
// them), the extensions of CA-issued certificates, CRLs in a PKCS#7 bundle,
// a PKCS#12 file with its chain, and a file larger than 16 MiB.
#include <gtest/gtest.h>

#include <string>

#include "tool/tool_run.h"

using namespace koatest;

namespace {

// Has openssl make certificates, CRLs and bundles, runs the tool's show on them as a child
// process, and compares the text with openssl's own or with fixed pieces. GoogleTest builds the
// fixture anew for each test, so SetUp makes a new P-256 key in a new folder. make_cert signs each
// certificate with that key, so its issuer is its own subject. The tests pass the file's path to
// tool() and search its standard output.
class Show : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip inside SetUp also keeps the test body from running, so no test goes on without
        // openssl.
        if (run("command -v openssl").empty()) GTEST_SKIP() << "no openssl command";
        key = t.file("k.pem");
        int rc = -1;
        run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + key + " 2>&1", &rc);
        ASSERT_EQ(0, rc);
    }
    // openssl's own subject line with -nameopt utf8, without "subject=".
    std::string openssl_subject(const std::string& cert) {
        std::string s = run("openssl x509 -in " + cert + " -noout -subject -nameopt utf8");
        if (s.compare(0, 8, "subject=") == 0) s = s.substr(8);
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // Returns the path of the new file; a name used twice overwrites the earlier certificate.
    // subject is quoted here, but extra goes to the shell as it stands, so the caller must quote
    // what is special in it. EXPECT is used because ASSERT cannot return from a function with a
    // result.
    std::string make_cert(const std::string& name, const std::string& subject, const std::string& extra = "") {
        const std::string out = t.file(name);
        int rc = -1;
        const std::string msg = run("openssl req -x509 -utf8 -key " + key + " -subj " + quote(subject) +
                                        " -days 3 " + extra + " -out " + out + " 2>&1",
                                    &rc);
        EXPECT_EQ(0, rc) << msg;
        return out;
    }
    TempDir t;
    std::string key;
};

}  // namespace

TEST_F(Show, ChineseNamesAsOpenSslShowsThem) {
    // Mask 0x800 leaves BMPString as the only string type openssl may choose for the name.
    write_text(t.file("bmp.cnf"), "[req]\ndistinguished_name=dn\nstring_mask=MASK:0x800\n[dn]\n");
    // The emoji lies above U+FFFF, which a two-octet BMPString character cannot hold, so only the
    // UTF8String certificate has it. The comma and the plus sign are special in a printed name.
    const std::string utf8 = make_cert("utf8.pem", "/C=CN/ST=北京/O=中文机构, 有限公司/OU=研发部+UID=7/CN=张三 E-Tuğra 😀");
    const std::string bmp = make_cert("bmp.pem", "/C=CN/O=中文机构/CN=张三 Ǳ", "-config " + t.file("bmp.cnf"));
    for (const std::string& cert : {utf8, bmp}) {
        const std::string want = openssl_subject(cert);
        ASSERT_FALSE(want.empty());
        const Result r = tool({"show", cert});
        EXPECT_EQ(0, r.status) << r.err;
        // The closing newline is part of the search, so extra text after the name fails the test
        // too.
        EXPECT_TRUE(contains(r.out, "Subject: " + want + "\n")) << want << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, "Issuer: " + want + "\n")) << want << "\n" << r.out;
    }
}

// Negative serial numbers (seen in the wild) are shown as openssl shows
// them, short and long.
TEST_F(Show, NegativeSerialsAsOpenSslShowsThem) {
    for (const char* serial : {"-5", "-0x0102030405060708090a"}) {
        const std::string cert = make_cert("neg.pem", "/CN=Negative", std::string("-set_serial ") + serial);
        const std::string text = run("openssl x509 -in " + cert + " -noout -text");
        const size_t at = text.find("Serial Number:");
        ASSERT_NE(std::string::npos, at) << text;
        const size_t end = text.find("Signature Algorithm", at);
        // Cuts from the label up to the next field, line breaks and indentation included, so show
        // must match the layout as well as the digits. The second serial has ten octets, too long
        // for a 64-bit integer.
        const std::string want = text.substr(at, end - at);
        const Result r = tool({"show", cert});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_TRUE(contains(r.out, want)) << want << "\n" << r.out;
    }
}

TEST_F(Show, ExtensionsOfCaIssuedCertificates) {
    // The single quotes keep the shell from ending the command at the semicolons, since make_cert
    // does not quote this argument.
    const std::string cert = make_cert(
        "web.pem", "/CN=web.example",
        "-addext 'authorityInfoAccess=OCSP;URI:http://ocsp.example/,caIssuers;URI:http://x/ca.cer' "
        "-addext 'certificatePolicies=2.23.140.1.2.1,1.3.6.1.4.1.311.21.8.8871305.11305645.6588543.8926558.1403919.120' "
        "-addext 'subjectAltName=DNS:web.example,IP:2001:db8::1' "
        "-addext 'extendedKeyUsage=serverAuth,clientAuth,OCSPSigning,timeStamping,1.2.3.4' "
        "-addext 'basicConstraints=critical,CA:FALSE'");
    const Result r = tool({"show", cert});
    EXPECT_EQ(0, r.status) << r.err;
    for (const char* w : {"Authority Information Access:", "OCSP - URI:http://ocsp.example/",
                          "CA Issuers - URI:http://x/ca.cer", "Policy: 2.23.140.1.2.1",
                          "Policy: 1.3.6.1.4.1.311.21.8.8871305.11305645.6588543.8926558.1403919.120",
                          "IP Address:2001:db8::1",
                          "TLS Web Server Authentication, TLS Web Client Authentication, OCSP Signing, Time Stamping, "
                          "1.2.3.4",
                          "CA:FALSE"})
        EXPECT_TRUE(contains(r.out, w)) << w << "\n" << r.out;
    // show writes "not readable" for an extension value it cannot decode, so this catches a
    // failure in any extension, also one not listed above.
    EXPECT_FALSE(contains(r.out, "not readable")) << r.out;
}

TEST_F(Show, BundlesWithCrlsAndPkcs12WithItsChain) {
    const std::string ca = make_cert("ca.pem", "/CN=Bundle CA");
    const std::string leaf = make_cert("leaf.pem", "/CN=Bundle leaf");
    // openssl ca needs a database file even when it only makes a CRL; the empty one written next
    // gives a CRL without revoked entries.
    write_text(t.file("ca.cnf"), "[ca]\ndefault_ca=d\n[d]\ndatabase=" + t.file("index.txt") +
                                     "\ndefault_md=sha256\ndefault_crl_days=1\n");
    write_text(t.file("index.txt"), "");
    int rc = -1;
    std::string msg = run("openssl ca -gencrl -keyfile " + key + " -cert " + ca + " -config " + t.file("ca.cnf") +
                              " -out " + t.file("crl.pem") + " 2>&1",
                          &rc);
    ASSERT_EQ(0, rc) << msg;
    msg = run("openssl crl2pkcs7 -in " + t.file("crl.pem") + " -certfile " + ca + " -out " + t.file("b.p7b") + " 2>&1",
              &rc);
    ASSERT_EQ(0, rc) << msg;
    Result r = tool({"show", t.file("b.p7b")});
    EXPECT_EQ(0, r.status) << r.err;
    for (const char* w : {"PKCS#7 certificate bundle: 1 certificate, 1 CRL", "CRL 1 of 1:",
                          "Certificate Revocation List (CRL):", "Issuer: CN=Bundle CA"})
        EXPECT_TRUE(contains(r.out, w)) << w << "\n" << r.out;

    // The file ends in a newline but the password given to openssl does not, so the tool must
    // leave the line end out of the password.
    write_text(t.file("pw"), "secret12\n");
    msg = run("openssl pkcs12 -export -in " + leaf + " -inkey " + key + " -certfile " + ca +
                  " -passout pass:secret12 -out " + t.file("x.p12") + " 2>&1",
              &rc);
    ASSERT_EQ(0, rc) << msg;
    r = tool({"show", "--pass-file", t.file("pw"), t.file("x.p12")});
    EXPECT_EQ(0, r.status) << r.err;
    for (const char* w : {"Private key: EC private key (not shown)", "Subject: CN=Bundle leaf",
                          "Chain certificate 1 of 1:", "Subject: CN=Bundle CA"})
        EXPECT_TRUE(contains(r.out, w)) << w << "\n" << r.out;
}

TEST_F(Show, ReadsFilesLargerThan16MiB) {
    const std::string cert = make_cert("c.pem", "/CN=large");
    std::string text = text_of(cert);
    // 17 << 20 is 17825792 newlines, which alone exceed the 16777216 bytes of 16 MiB.
    text.append((17u << 20), '\n');  // after the END line, as the PEM reader allows
    write_text(t.file("large.pem"), text);
    const Result r = tool({"show", t.file("large.pem")});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(contains(r.out, "Subject: CN=large")) << r.out.substr(0, 200);
}
