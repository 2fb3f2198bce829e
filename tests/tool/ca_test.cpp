// The CA that koaenc keeps in a folder, run as its operator runs it: init,
// requests (ours and OpenSSL's), sign, revoke, crl, list, against a real
// SQLite file, with the openssl command judging every certificate, request
// and CRL; eight signers at once; and the refusals that keep its state sound.
#include <sys/stat.h>

#include <set>

#include "tool_run.h"

using namespace koatest;

namespace {

// The serial number as `openssl x509 -serial` prints it, without "serial=".
std::string openssl_serial(const std::string& cert) {
    std::string s = run("openssl x509 -in " + quote(cert) + " -noout -serial 2>&1");
    if (s.compare(0, 7, "serial=") == 0) s.erase(0, 7);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string base_name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string sql(const std::string& db, const std::string& query) {
    std::string out = run("sqlite3 " + quote(db) + " " + quote(query) + " 2>&1");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// One CA for the whole suite, made by ca init with the defaults.
class CaRound : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new TempDir();
        pass = root->file("pass");
        write_text(pass, "operator secret\n");
        ca = root->file("ca");
        init = new Result(tool({"ca", "init", "--pass-file", pass, "--subject", "CN=Test Root,O=Koaenc Tests,C=CN", ca}));
    }
    static void TearDownTestSuite() {
        delete init;
        delete root;
    }
    void SetUp() override { ASSERT_EQ(0, init->status) << init->err; }

    static Result ca_tool(const std::string& command, std::vector<std::string> args) {
        args.insert(args.begin(), {command, "--ca", ca});
        return tool(args);
    }
    static Result sign(std::vector<std::string> args) {
        args.insert(args.begin(), {"--pass-file", pass});
        return ca_tool("sign", args);
    }
    static Result crl(const std::string& out) { return ca_tool("crl", {"--pass-file", pass, out}); }
    static std::string verify(const std::string& leaf, const std::string& crl_file = std::string(), int* rc = nullptr) {
        std::string cmd = "openssl verify -CAfile " + quote(ca + "/ca.pem");
        if (!crl_file.empty()) cmd += " -crl_check -CRLfile " + quote(crl_file);
        return run(cmd + " " + quote(leaf) + " 2>&1", rc);
    }
    static long rows() { return std::stol(sql(ca + "/ca.db", "SELECT COUNT(*) FROM certificates")); }

    static TempDir* root;
    static std::string pass;
    static std::string ca;
    static Result* init;
    TempDir t;
};

TempDir* CaRound::root = nullptr;
std::string CaRound::pass;
std::string CaRound::ca;
Result* CaRound::init = nullptr;

// A CA certificate of thirty years ends after 2049: its notAfter is a
// GeneralizedTime, which OpenSSL reads as the right year.
TEST(CaLifetime, ThirtyYearRootEndsInTheRightCentury) {
    TempDir t;
    write_text(t.file("pass"), "operator secret\n");
    const Result r = tool({"ca", "init", "--pass-file", t.file("pass"), "--days", "10958", t.file("ca")});
    ASSERT_EQ(0, r.status) << r.err;
    const std::string end = run("openssl x509 -in " + quote(t.file("ca") + "/ca.pem") + " -noout -enddate 2>&1");
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    gmtime_r(&now, &today);
    EXPECT_TRUE(contains(end, std::to_string(1900 + today.tm_year + 30))) << end;
    int rc = -1;
    const std::string text = run("openssl verify -CAfile " + quote(t.file("ca") + "/ca.pem") + " " + quote(t.file("ca") + "/ca.pem") + " 2>&1", &rc);
    EXPECT_EQ(0, rc) << text;
}

TEST_F(CaRound, InitWritesACertificateAnEncryptedKeyAndTheDatabase) {
    EXPECT_EQ((std::set<std::string>{"ca.pem", "ca.key.pem", "ca.db"}), entries(ca));
    EXPECT_TRUE(contains(init->out, "CA certificate: " + ca + "/ca.pem")) << init->out;
    struct stat st;
    for (const char* secret : {"ca.key.pem", "ca.db"}) {
        ASSERT_EQ(0, stat((ca + "/" + secret).c_str(), &st));
        EXPECT_EQ(0u, st.st_mode & 077) << secret;
    }
    EXPECT_FALSE(contains(init->out + init->err, "operator secret"));

    // Self-signed, a CA, signed with SHA-256 by default.
    int rc = -1;
    std::string out = verify(ca + "/ca.pem", std::string(), &rc);
    EXPECT_EQ(0, rc) << out;
    out = run("openssl x509 -in " + quote(ca + "/ca.pem") + " -noout -text 2>&1");
    for (const std::string& w : {"Signature Algorithm: " + std::string(kDefaultRsaSignature), std::string("CN = Test Root"), std::string("CA:TRUE"),
                          std::string("Certificate Sign, CRL Sign"), std::string("Public-Key: (2048 bit)"), std::string("X509v3 Subject Key Identifier")})
        EXPECT_TRUE(contains(out, w)) << w << "\n" << out;
    EXPECT_FALSE(contains(out, "pathlen")) << "a root should be able to certify sub-CAs";

    // The key is PKCS#8 under PBES2 and opens with the password only.
    const std::string key = ca + "/ca.key.pem";
    EXPECT_EQ(0u, text_of(key).find("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    out = run("openssl pkey -in " + quote(key) + " -passin file:" + quote(pass) + " -pubout 2>&1", &rc);
    EXPECT_EQ(0, rc) << out;
    EXPECT_EQ(run("openssl x509 -in " + quote(ca + "/ca.pem") + " -noout -pubkey"), out);
    run("openssl pkey -in " + quote(key) + " -passin pass:wrong -noout 2>&1", &rc);
    EXPECT_NE(0, rc);
    out = run("openssl asn1parse -in " + quote(key) + " 2>&1");
    for (const char* w : {"PBES2", "PBKDF2", "aes-256-cbc", "hmacWithSHA256"}) EXPECT_TRUE(contains(out, w)) << w << out;

    // A real SQLite database that records the CA's own certificate.
    EXPECT_EQ("ok", sql(ca + "/ca.db", "PRAGMA integrity_check"));
    EXPECT_EQ(openssl_serial(ca + "/ca.pem") + "|root",
              sql(ca + "/ca.db", "SELECT serial, profile FROM certificates"));
    EXPECT_EQ(32u, openssl_serial(ca + "/ca.pem").size());  // 16 octets
}

// The whole round: a request of ours and one of OpenSSL's, signed; a CRL
// that OpenSSL accepts; a revocation it then refuses; the list.
TEST_F(CaRound, SignRevokeAndCrlAsOpensslSeesThem) {
    // Our request, its names in its extensionRequest.
    const std::string req = t.file("www.csr");
    Result r = tool({"req", "--pass-file", pass, "--subject", "CN=www.example.cn,O=示例,C=CN", "--dns", "www.example.cn",
                     "--ip", "192.0.2.7", "--email", "ops@example.cn", "--upn", "张三@example.cn", req});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(contains(r.out, t.file("www.key.pem"))) << r.out;
    int rc = -1;
    std::string out = run("openssl req -in " + quote(req) + " -verify -noout -text 2>&1", &rc);
    EXPECT_EQ(0, rc) << out;
    for (const std::string& w : {std::string("verify OK"), std::string("Requested Extensions:"),
                                 std::string("DNS:www.example.cn"), std::string("IP Address:192.0.2.7"),
                                 std::string("email:ops@example.cn"), std::string("UPN::张三@example.cn"),
                                 "Signature Algorithm: " + std::string(kDefaultRsaSignature)})
        EXPECT_TRUE(contains(out, w)) << w << "\n" << out;
    // The request's key is encrypted, and is the key of the request.
    out = run("openssl pkey -in " + quote(t.file("www.key.pem")) + " -passin file:" + quote(pass) + " -pubout 2>&1");
    EXPECT_EQ(run("openssl req -in " + quote(req) + " -noout -pubkey"), out);

    const std::string leaf = t.file("www.pem");
    r = sign({req, leaf});
    ASSERT_EQ(0, r.status) << r.err;
    out = verify(leaf, std::string(), &rc);
    EXPECT_EQ(0, rc) << out;
    out = run("openssl x509 -in " + quote(leaf) + " -noout -text -nameopt utf8 2>&1");
    for (const std::string& w : {"Signature Algorithm: " + std::string(kDefaultRsaSignature),
                                 std::string("CN=www.example.cn"), std::string("O=示例"), std::string("CA:FALSE"),
                                 std::string("Digital Signature, Key Encipherment"),
                                 std::string("TLS Web Server Authentication"),
                                 std::string("DNS:www.example.cn, IP Address:192.0.2.7, email:ops@example.cn, "
                                             "othername: UPN::张三@example.cn"),
                                 std::string("X509v3 Authority Key Identifier")})
        EXPECT_TRUE(contains(out, w)) << w << "\n" << out;
    const std::string serial = openssl_serial(leaf);
    EXPECT_EQ(32u, serial.size());
    EXPECT_TRUE(contains(r.out, serial)) << r.out;

    // OpenSSL's request, names given on the command line in place of its own.
    const std::string peer_req = t.file("peer.csr");
    run("openssl req -new -newkey rsa:2048 -nodes -keyout " + quote(t.file("peer.key")) +
            " -subj /CN=alice/O=Peer -addext subjectAltName=DNS:asked.example -out " + quote(peer_req) + " 2>&1",
        &rc);
    ASSERT_EQ(0, rc);
    const std::string client = t.file("alice.pem");
    r = sign({"--profile", "client", "--days", "30", "--email", "alice@example.cn", peer_req, client});
    ASSERT_EQ(0, r.status) << r.err;
    out = run("openssl x509 -in " + quote(client) + " -noout -text 2>&1");
    for (const char* w : {"TLS Web Client Authentication, E-mail Protection", "email:alice@example.cn"})
        EXPECT_TRUE(contains(out, w)) << w << "\n" << out;
    EXPECT_FALSE(contains(out, "asked.example")) << out;
    // Without names on the command line, those OpenSSL's request asks for.
    r = sign({peer_req, t.file("asked.pem")});
    ASSERT_EQ(0, r.status) << r.err;
    out = run("openssl x509 -in " + quote(t.file("asked.pem")) + " -noout -ext subjectAltName 2>&1");
    EXPECT_TRUE(contains(out, "DNS:asked.example")) << out;
    run("openssl x509 -in " + quote(client) + " -noout -checkend " + std::to_string(31 * 86400), &rc);
    EXPECT_EQ(1, rc) << "--days 30";
    // The key that signed the request is the certificate's.
    EXPECT_EQ(run("openssl pkey -in " + quote(t.file("peer.key")) + " -pubout"),
              run("openssl x509 -in " + quote(client) + " -noout -pubkey"));

    // A CRL before any revocation: OpenSSL accepts the leaf against it.
    const std::string crl1 = t.file("crl1.pem");
    r = crl(crl1);
    ASSERT_EQ(0, r.status) << r.err;
    out = verify(leaf, crl1, &rc);
    EXPECT_EQ(0, rc) << out;
    const long number1 = std::stol(sql(ca + "/ca.db", "SELECT MAX(number) FROM crls"));

    // Revoked (serial as openssl prints it, prefix and all), then refused.
    r = ca_tool("revoke", {"serial=" + serial, "--reason", "keyCompromise", "--invalidity", "2026-01-02T03:04:05Z"});
    ASSERT_EQ(0, r.status) << r.err;
    r = ca_tool("revoke", {openssl_serial(client), "--reason", "superseded"});
    ASSERT_EQ(0, r.status) << r.err;
    const std::string crl2 = t.file("crl2.pem");
    r = crl(crl2);
    ASSERT_EQ(0, r.status) << r.err;
    out = verify(leaf, crl2, &rc);
    EXPECT_NE(0, rc) << out;
    EXPECT_TRUE(contains(out, "certificate revoked")) << out;
    out = run("openssl crl -in " + quote(crl2) + " -CAfile " + quote(ca + "/ca.pem") + " -noout -text 2>&1", &rc);
    EXPECT_EQ(0, rc) << out;
    for (const std::string& w :
         {std::string("verify OK"), "X509v3 CRL Number: \n                " + std::to_string(number1 + 1),
          "Serial Number: " + serial, std::string("Key Compromise"), std::string("Invalidity Date: \n                Jan  2 03:04:05 2026 GMT"),
          "Serial Number: " + openssl_serial(client), std::string("Superseded"),
          std::string("X509v3 Authority Key Identifier"), "Signature Algorithm: " + std::string(kDefaultRsaSignature)})
        EXPECT_TRUE(contains(out, w)) << w << "\n" << out;

    // The list shows both revoked, with their reasons.
    r = ca_tool("list", {});
    ASSERT_EQ(0, r.status) << r.err;
    for (const std::string& w : {serial + "  revoked", std::string("keyCompromise, invalid since 2026-01-02 03:04:05Z"),
                                 std::string("superseded"), std::string("CN=www.example.cn"),
                                 "last CRL number " + std::to_string(number1 + 1)})
        EXPECT_TRUE(contains(r.out, w)) << w << "\n" << r.out;
    EXPECT_EQ("1", sql(ca + "/ca.db", "SELECT COUNT(*) FROM certificates WHERE serial = '" + serial +
                                          "' AND reason = 1 AND revoked IS NOT NULL"));
}

// Eight signers at once on one CA: eight certificates, eight serials, eight
// rows, and none of them told that the database is locked.
TEST_F(CaRound, EightSignersAtOnce) {
    const std::string req = t.file("r.csr");
    int rc = -1;
    // OpenSSL's request, of an EC key: signed like ours by the RSA CA.
    run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null -subj /CN=many -out " +
            quote(req) + " 2>&1",
        &rc);
    ASSERT_EQ(0, rc);
    const long before = rows();
    std::string script;
    for (int i = 0; i < 8; ++i)
        script += tool_command({"sign", "--ca", ca, "--pass-file", pass, req, t.file("c" + std::to_string(i) + ".pem")}) +
                  " >/dev/null 2>>" + quote(t.file("errors")) + " & ";
    script += "wait";
    run("sh -c " + quote(script), &rc);
    EXPECT_EQ("", text_of(t.file("errors")));
    std::set<std::string> serials;
    for (int i = 0; i < 8; ++i) {
        const std::string cert = t.file("c" + std::to_string(i) + ".pem");
        std::string out = verify(cert, std::string(), &rc);
        EXPECT_EQ(0, rc) << cert << ": " << out;
        serials.insert(openssl_serial(cert));
    }
    EXPECT_EQ(8u, serials.size());
    EXPECT_EQ(before + 8, rows());
}

// The ca profile: a CA that certifies leaves only, as OpenSSL sees it when
// it signs a leaf with it.
TEST_F(CaRound, SubordinateCaCertifiesLeavesOnly) {
    const std::string req = t.file("sub.csr");
    Result r = tool({"req", "--pass-file", pass, "--key", "ec:P-384", "--subject", "CN=Issuing CA,O=Koaenc Tests", req});
    ASSERT_EQ(0, r.status) << r.err;
    const std::string sub = t.file("sub.pem");
    r = sign({"--profile", "ca", req, sub});
    ASSERT_EQ(0, r.status) << r.err;
    std::string out = run("openssl x509 -in " + quote(sub) + " -noout -text 2>&1");
    for (const char* w : {"CA:TRUE, pathlen:0", "Certificate Sign, CRL Sign", "X509v3 Authority Key Identifier"})
        EXPECT_TRUE(contains(out, w)) << w << "\n" << out;
    EXPECT_FALSE(contains(out, "Extended Key Usage")) << out;
    // OpenSSL signs a leaf with the sub-CA's key (our encrypted key file) and
    // accepts the chain up to our root.
    const std::string leaf = t.file("leaf");
    int rc = -1;
    write_text(t.file("leaf.ext"), "basicConstraints=critical,CA:FALSE\n");
    out = run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null -subj /CN=leaf"
              " -out " + quote(leaf + ".csr") + " 2>&1 && openssl x509 -req -in " + quote(leaf + ".csr") + " -CA " +
                  quote(sub) + " -CAkey " + quote(t.file("sub.key.pem")) + " -passin file:" + quote(pass) +
                  " -CAcreateserial -days 2 -extfile " + quote(t.file("leaf.ext")) + " -out " + quote(leaf + ".pem") +
                  " 2>&1",
              &rc);
    ASSERT_EQ(0, rc) << out;
    out = run("openssl verify -auth_level 2 -CAfile " + quote(ca + "/ca.pem") + " -untrusted " + quote(sub) + " " +
                  quote(leaf + ".pem") + " 2>&1",
              &rc);
    EXPECT_EQ(0, rc) << out;
}

// A signer killed at any moment leaves the certificate file and its row,
// or neither.
TEST_F(CaRound, AKilledSignerLeavesFileAndRowOrNeither) {
    const std::string req = t.file("k.csr");
    int rc = -1;
    run("openssl req -new -newkey rsa:2048 -nodes -keyout /dev/null -subj /CN=killed -out " + quote(req) + " 2>&1", &rc);
    ASSERT_EQ(0, rc);
    const std::string db = ca + "/ca.db";
    for (const char* after : {"0.01", "0.03", "0.05", "0.07", "0.09", "0.12", "0.2"}) {
        const std::string out = t.file(std::string("k") + after + ".pem");
        const long before = rows();
        tool({"sign", "--ca", ca, "--pass-file", pass, req, out}, std::string("timeout -s TERM ") + after);
        const bool file = entries(t.path).count(base_name_of(out)) == 1;
        EXPECT_EQ(before + (file ? 1 : 0), rows()) << after;
        if (file) {
            EXPECT_EQ("1", sql(db, "SELECT COUNT(*) FROM certificates WHERE serial = '" + openssl_serial(out) + "'"));
        }
        for (const std::string& n : entries(t.path)) EXPECT_NE('.', n[0]) << after << ": " << n;
    }
    EXPECT_EQ("ok", sql(db, "PRAGMA integrity_check"));
}

// What the CA refuses, and that a refusal changes neither the database nor
// the files.
TEST_F(CaRound, RefusalsLeaveTheStateAsItWas) {
    const std::string req = t.file("req.csr");
    int rc = -1;
    run("openssl req -new -newkey rsa:2048 -nodes -keyout /dev/null -subj /CN=bob -out " + quote(req) + " 2>&1", &rc);
    ASSERT_EQ(0, rc);
    // A request whose signature no longer matches: one bit of its subject.
    std::string text = run("openssl req -in " + quote(req) + " -outform DER | od -An -v -tx1");
    Bytes der = hex(text);
    for (size_t i = 0; i + 4 < der.size(); ++i)
        if (der[i] == 'b' && der[i + 1] == 'o' && der[i + 2] == 'b') der[i] = 'B';
    write_file(t.file("tampered.der"), der);
    write_file(t.file("garbage.csr"), bytes_of(std::string("-----BEGIN CERTIFICATE REQUEST-----\nAAAA\n")));
    write_text(t.file("wrong"), "not the password\n");
    write_text(t.file("taken.pem"), "keep me\n");

    const long before = rows();
    const std::string db_before = sql(ca + "/ca.db", "SELECT serial, revoked FROM certificates ORDER BY serial");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"sign", "--ca", ca, "--pass-file", pass, t.file("tampered.der"), t.file("o.pem")}, "does not verify"},
        {{"sign", "--ca", ca, "--pass-file", pass, t.file("garbage.csr"), t.file("o.pem")}, "garbage.csr"},
        {{"sign", "--ca", ca, "--pass-file", t.file("wrong"), req, t.file("o.pem")}, "wrong password"},
        {{"sign", "--ca", ca, "--pass-file", pass, req, t.file("taken.pem")}, "exists"},
        {{"sign", "--ca", ca, "--pass-file", pass, "--profile", "admin", req, t.file("o.pem")}, "unknown profile"},
        {{"sign", "--ca", ca, "--pass-file", pass, "--days", "36000", req, t.file("o.pem")}, "past the CA"},
        {{"sign", "--ca", t.path, "--pass-file", pass, req, t.file("o.pem")}, "no CA database"},
        {{"sign", "--ca", ca, req, t.file("o.pem")}, "no terminal"},
        {{"revoke", "--ca", ca, "0123456789ABCDEF"}, "issued no certificate"},
        {{"revoke", "--ca", ca, "xyz"}, "not hex"},
        {{"revoke", "--ca", ca, openssl_serial(ca + "/ca.pem")}, "its own certificate"},
        {{"revoke", "--ca", ca, "--reason", "removeFromCRL", "01"}, "delta CRLs"},
        {{"revoke", "--ca", ca, "--reason", "lostIt", "01"}, "unknown reason"},
        {{"revoke", "--ca", ca, "--invalidity", "2999-01-01", "01"}, "future"},
        {{"revoke", "--ca", ca, "--invalidity", "2026-02-30", "01"}, "takes a date"},
        {{"crl", "--ca", ca, "--pass-file", pass, t.file("taken.pem")}, "exists"},
        {{"crl", "--ca", ca, "--pass-file", t.file("wrong"), t.file("x.crl")}, "wrong password"},
        {{"ca", "init", "--pass-file", pass, ca}, "not empty"},
        {{"ca", "init", "--pass-file", pass, "--key", "rsa:512", t.file("new")}, "unknown key kind"},
        {{"ca", "init", "--pass-file", pass, "--key", "ed25519", "--digest", "sha256", t.file("new")}, "hash on their own"},
        {{"ca", "init", "--pass-file", pass, "--digest", "sm3", t.file("new")}, "does not sign with"},
    };
    for (const Case& c : cases) {
        const Result r = tool(c.args);
        EXPECT_EQ(1, r.status) << c.args[0] << " " << c.message << ": " << r.out << r.err;
        EXPECT_EQ(1, r.err_lines()) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.message << ": " << r.err;
    }
    EXPECT_EQ(before, rows());
    EXPECT_EQ(db_before, sql(ca + "/ca.db", "SELECT serial, revoked FROM certificates ORDER BY serial"));
    EXPECT_EQ("keep me\n", text_of(t.file("taken.pem")));
    EXPECT_EQ((std::set<std::string>{"req.csr", "tampered.der", "garbage.csr", "wrong", "taken.pem"}), entries(t.path));

    // Revoking twice is refused; a certificate on hold may be revoked for good.
    Result r = sign({req, t.file("held.pem")});
    ASSERT_EQ(0, r.status) << r.err;
    const std::string serial = openssl_serial(t.file("held.pem"));
    EXPECT_EQ(0, ca_tool("revoke", {"--reason", "certificateHold", serial}).status);
    EXPECT_EQ(0, ca_tool("revoke", {"--reason", "keyCompromise", serial}).status);
    r = ca_tool("revoke", {serial});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(contains(r.err, "revoked already")) << r.err;
    // --force replaces an output file.
    r = sign({"--force", req, t.file("taken.pem")});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u, text_of(t.file("taken.pem")).find("-----BEGIN CERTIFICATE-----"));
}

}  // namespace
