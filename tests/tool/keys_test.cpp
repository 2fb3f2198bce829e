// Every key kind and digest of --key and --digest, through the CA's whole
// road: ca init, req, sign and crl, each result judged by OpenSSL (at
// -auth_level 2), Python cryptography and GnuTLS certtool where they know the
// algorithm.
#include <cctype>

#include "tool_run.h"

using namespace koatest;

namespace {

// One combination of key kind and digest, with the signature name to expect in the leaf
// certificate. The two flags narrow the judges for that row: false skips the outside verifier,
// while the OpenSSL checks run for every row.
struct Row {
    const char* key;
    const char* digest;     // "" for the key's default
    const char* algorithm;  // as openssl names the signature
    bool python;            // Python cryptography verifies it
    bool gnutls;            // certtool verifies it
};

// The pair of key and digest must stay unique, because the test names are built from it and
// GoogleTest rejects duplicate parameter names. rsa:2048 may appear twice since one row is
// "default" and the other sha512. The keys must also satisfy security level 2 of OpenSSL, which
// asks for 112 bits, so an rsa:1024 row would fail at the verify step.
const Row kRows[] = {
    {"rsa:2048", "", "sha256WithRSAEncryption", true, true},
    {"rsa:3072", "sha384", "sha384WithRSAEncryption", true, true},
    {"rsa:2048", "sha512", "sha512WithRSAEncryption", true, true},
    {"ec:P-256", "", "ecdsa-with-SHA256", true, true},
    {"ec:P-384", "", "ecdsa-with-SHA384", true, true},
    {"ec:P-521", "", "ecdsa-with-SHA512", true, true},
    {"ec:P-256", "sha512", "ecdsa-with-SHA512", true, true},
    {"ed25519", "", "ED25519", true, true},
    {"ed448", "", "ED448", true, true},
    {"sm2", "", "SM2-with-SM3", false, false},
};

// Verifies the certificate, request and CRL signatures with the issuer's key.
const char kPythonCheck[] = R"(
import sys
from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
ca, leaf, req, crl = (open(p, 'rb').read() for p in sys.argv[1:5])
ca = x509.load_pem_x509_certificate(ca)
leaf = x509.load_pem_x509_certificate(leaf)
key = ca.public_key()
if isinstance(key, rsa.RSAPublicKey):
    key.verify(leaf.signature, leaf.tbs_certificate_bytes, padding.PKCS1v15(), leaf.signature_hash_algorithm)
elif isinstance(key, ec.EllipticCurvePublicKey):
    key.verify(leaf.signature, leaf.tbs_certificate_bytes, ec.ECDSA(leaf.signature_hash_algorithm))
else:
    key.verify(leaf.signature, leaf.tbs_certificate_bytes)
assert x509.load_pem_x509_csr(req).is_signature_valid
assert x509.load_pem_x509_crl(crl).is_signature_valid(key)
print('verified', leaf.signature_algorithm_oid.dotted_string)
)";

// Tries the import itself, so an installed python3 without the module also counts as absent.
bool have_python_cryptography() {
    int rc = -1;
    run("python3 -c 'import cryptography' 2>/dev/null", &rc);
    return rc == 0;
}

bool have_certtool() {
    int rc = -1;
    run("certtool --version >/dev/null 2>&1", &rc);
    return rc == 0;
}

// One row per test, so that CTest runs the rows side by side.
class ToolKeys : public ::testing::TestWithParam<Row> {};

// Each step feeds the next: ca init makes the folder that sign and crl use, and req makes the
// request that sign turns into leaf.pem. The tool runs are therefore ASSERTs, which end the row at
// the first failure, while the judges use EXPECT so that one rejection does not hide the verdict
// of another.
TEST_P(ToolKeys, CaRoundThatEveryPeerAccepts) {
    const Row& row = GetParam();
    const bool python = have_python_cryptography();
    const bool gnutls = have_certtool();
    TempDir t;
    const std::string pass = t.file("pw");
    write_text(pass, "kinds\n");
    write_text(t.file("check.py"), kPythonCheck);
    {
        const std::string tag = std::string(row.key) + "/" + (row.digest[0] ? row.digest : "default");
        const std::string dir = t.path;
        const std::string ca = dir + "/ca";
        // Shared by ca init and req, so root and leaf have the same kind of key. sign and crl are
        // given neither option. An empty digest leaves --digest out altogether, which is how the
        // default gets tested.
        std::vector<std::string> kind = {"--key", row.key};
        if (row.digest[0]) kind.insert(kind.end(), {"--digest", row.digest});

        std::vector<std::string> args = {"ca", "init", "--pass-file", pass, "--subject", "CN=Root " + tag};
        args.insert(args.end(), kind.begin(), kind.end());
        args.push_back(ca);
        Result r = tool(args);
        ASSERT_EQ(0, r.status) << r.err;
        args = {"req", "--pass-file", pass, "--subject", "CN=leaf.example", "--dns", "leaf.example"};
        args.insert(args.end(), kind.begin(), kind.end());
        args.push_back(dir + "/leaf.csr");
        r = tool(args);
        ASSERT_EQ(0, r.status) << r.err;
        r = tool({"sign", "--ca", ca, "--pass-file", pass, dir + "/leaf.csr", dir + "/leaf.pem"});
        ASSERT_EQ(0, r.status) << r.err;
        r = tool({"crl", "--ca", ca, "--pass-file", pass, dir + "/crl.pem"});
        ASSERT_EQ(0, r.status) << r.err;

        int rc = -1;
        // With -crl_check a missing or unacceptable CRL fails the verification too, so this one
        // call covers the leaf, the root and the CRL together.
        std::string out = run("openssl verify -auth_level 2 -crl_check -CAfile " + quote(ca + "/ca.pem") +
                                  " -CRLfile " + quote(dir + "/crl.pem") + " " + quote(dir + "/leaf.pem") + " 2>&1",
                              &rc);
        EXPECT_EQ(0, rc) << out;
        out = run("openssl x509 -in " + quote(dir + "/leaf.pem") + " -noout -text 2>&1");
        EXPECT_TRUE(contains(out, std::string("Signature Algorithm: ") + row.algorithm)) << out;
        EXPECT_TRUE(contains(out, "DNS:leaf.example")) << out;
        out = run("openssl req -in " + quote(dir + "/leaf.csr") + " -verify -noout 2>&1", &rc);
        EXPECT_EQ(0, rc) << out;
        // The verdict is read from the text, which openssl prints on stderr, hence the 2>&1.
        out = run("openssl crl -in " + quote(dir + "/crl.pem") + " -CAfile " + quote(ca + "/ca.pem") + " -noout 2>&1",
                  &rc);
        EXPECT_TRUE(contains(out, "verify OK")) << out;
        // The key file opens with the password, as PKCS#8 under PBES2.
        EXPECT_EQ(run("openssl req -in " + quote(dir + "/leaf.csr") + " -noout -pubkey"),
                  run("openssl pkey -in " + quote(dir + "/leaf.key.pem") + " -passin file:" + quote(pass) +
                      " -pubout 2>&1"));

        // The argument order must match the unpacking in the script: CA, leaf, request, CRL. A
        // failed verify or assert there raises, which makes python3 exit non-zero.
        if (python && row.python) {
            out = run("python3 " + quote(t.file("check.py")) + " " + quote(ca + "/ca.pem") + " " +
                          quote(dir + "/leaf.pem") + " " + quote(dir + "/leaf.csr") + " " + quote(dir + "/crl.pem") +
                          " 2>&1",
                      &rc);
            EXPECT_EQ(0, rc) << out;
        }
        if (gnutls && row.gnutls) {
            // certtool expects an ordered chain, each certificate followed by its issuer, so the
            // leaf goes first and the self-signed root last.
            run("cat " + quote(dir + "/leaf.pem") + " " + quote(ca + "/ca.pem") + " > " + quote(dir + "/chain.pem"));
            out = run("certtool --verify-chain --infile " + quote(dir + "/chain.pem") + " 2>&1", &rc);
            EXPECT_EQ(0, rc) << out;
            EXPECT_TRUE(contains(out, "Chain verification output: Verified.")) << out;
        }
    }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so the rest become
// underscores: ec:P-256 with sha512 gives ec_P_256_sha512, and ed25519 without a digest gives
// ed25519_default.
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
    std::string n = std::string(info.param.key) + "_" + (info.param.digest[0] ? info.param.digest : "default");
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ToolKeys, ::testing::ValuesIn(kRows), row_name);

// issue takes the same kinds: an EC PKI whose PKCS#12 files hold the EC keys.
TEST(ToolIssueKeys, IssueWithAnEcKey) {
    TempDir t;
    write_text(t.file("pw"), "ec\n");
    const Result r = tool({"issue", "--key", "ec:P-256", "--pass-file", t.file("pw"), t.file("pki")});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u, entries(t.file("pki")).count("leaf.wtls")) << "WTLS holds RSA keys only";
    int rc = -1;
    std::string out = run("openssl verify -auth_level 2 -CAfile " + quote(t.file("pki/ca.pem")) + " " +
                              quote(t.file("pki/leaf.pem")) + " 2>&1",
                          &rc);
    EXPECT_EQ(0, rc) << out;
    out = run("openssl x509 -in " + quote(t.file("pki/leaf.pem")) + " -noout -text 2>&1");
    EXPECT_TRUE(contains(out, "ecdsa-with-SHA256")) << out;
    EXPECT_FALSE(contains(out, "Key Encipherment")) << "an EC key does not encipher";
    // Pulls only the private key out of the PKCS#12 file, unencrypted, and derives its public
    // half. stderr of the first command is dropped so that only the PEM text from the second is
    // left to compare.
    out = run("openssl pkcs12 -in " + quote(t.file("pki/leaf.p12")) + " -passin file:" + quote(t.file("pw")) +
                  " -nodes -nocerts 2>/dev/null | openssl pkey -pubout 2>&1",
              &rc);
    // Equal public keys show that the private key in leaf.p12 belongs to the certificate in
    // leaf.pem.
    EXPECT_EQ(run("openssl x509 -in " + quote(t.file("pki/leaf.pem")) + " -noout -pubkey"), out);
}

}  // namespace
