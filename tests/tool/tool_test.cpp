// The koaenc command-line tool, run as a user runs it: `issue` writes every
// file and the openssl command accepts them; `show` prints the fields of each
// kind of file; bad input and folders that cannot be written give one clear
// line and a non-zero exit, never a crash or a partial result.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "tool_run.h"

using namespace koatest;

namespace {

// Starts the tool as a child process and judges it by exit status, its two output streams and the
// files it leaves behind. IssuedTree issues one folder for its whole suite; its tests first assert
// that this worked, then only read the folder and put files of their own into a separate TempDir.
// Issue gives each test a new folder, because those tests create and replace output. The list here
// is what a default run writes: 14 names, compared as a set, so their order does not matter.
const std::vector<std::string> kIssued = {"ca.der",   "ca.pem",     "ca.p12",     "leaf.der",  "leaf.pem",
                                          "leaf.p12", "req.der",    "req.pem",
                                          "crl.der",  "crl.pem",
                                          "bundle.p7b", "bundle.pem", "leaf.wtls", "handset.p12"};

// One issued folder (default options, 2048-bit keys) shared by the tests
// that only read it.
class IssuedTree : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The result is stored and not judged here, so
    // each test that depends on the folder starts by asserting that its status is 0.
    static void SetUpTestSuite() {
        root = new TempDir();
        pass = root->file("pass");
        // The temporary stream is closed at the end of the statement, so the password is on disk
        // before the tool starts.
        std::ofstream(pass) << "correct horse\n";
        // The password file lies beside pki and not in it, so a listing of pki shows just what the
        // tool wrote.
        dir = root->file("pki");
        issue_result = new Result(tool({"issue", "--pass-file", pass, dir}));
    }
    static void TearDownTestSuite() {
        delete issue_result;
        delete root;
    }
    static std::string file(const std::string& name) { return dir + "/" + name; }

    static TempDir* root;
    static std::string pass;
    static std::string dir;
    static Result* issue_result;
};

// These are set in SetUpTestSuite, so they hold no usable value before the suite starts.
TempDir* IssuedTree::root = nullptr;
std::string IssuedTree::pass;
std::string IssuedTree::dir;
Result* IssuedTree::issue_result = nullptr;

TEST_F(IssuedTree, IssueWritesEveryFileAndOneLineEach) {
    ASSERT_EQ(0, issue_result->status) << issue_result->err;
    EXPECT_EQ("", issue_result->err);
    const std::set<std::string> names = entries(dir);
    // Comparing whole sets catches a file that is missing as well as one that should not be there.
    EXPECT_EQ(std::set<std::string>(kIssued.begin(), kIssued.end()), names);
    for (const std::string& n : kIssued) {
        EXPECT_FALSE(read_file(file(n)).empty()) << n;
        EXPECT_TRUE(contains(issue_result->out, dir + "/" + n + ":")) << n;
    }
    // With the loop above this means one line for each file and nothing else: 14 names, 14
    // newlines. A summary line added to the output would break the count.
    EXPECT_EQ(static_cast<long>(kIssued.size()),
              std::count(issue_result->out.begin(), issue_result->out.end(), '\n'));
    // The staging folder is gone; key files are private.
    EXPECT_EQ((std::set<std::string>{"pass", "pki"}), entries(root->path));
    struct stat st;
    ASSERT_EQ(0, stat(file("leaf.p12").c_str(), &st));
    // 077 covers the permission bits of group and others: mode 0600 gives 0, while 0644 would give
    // 044 and fail.
    EXPECT_EQ(0u, st.st_mode & 077);
    // The password appears nowhere in what the tool printed.
    EXPECT_FALSE(contains(issue_result->out, "correct horse"));
}

TEST_F(IssuedTree, OpensslAcceptsEveryFile) {
    ASSERT_EQ(0, issue_result->status) << issue_result->err;
    int rc = -1;
    std::string out = run("openssl verify -CAfile " + file("ca.pem") + " " + file("leaf.pem") + " 2>&1", &rc);
    EXPECT_EQ(0, rc) << out;
    EXPECT_TRUE(contains(out, "leaf.pem: OK")) << out;
    // With -crl_check openssl also needs a valid CRL from the leaf's issuer, so this run tests the
    // CRL's signature and dates along with the certificate.
    out = run("openssl verify -CAfile " + file("ca.pem") + " -crl_check -CRLfile " + file("crl.pem") + " " +
                  file("leaf.pem") + " 2>&1",
              &rc);
    EXPECT_EQ(0, rc) << out;  // the leaf is not among the revoked serial numbers
    // openssl writes its verdict to standard error, so the 2>&1 is needed for the text search
    // below.
    out = run("openssl crl -in " + file("crl.der") + " -inform DER -CAfile " + file("ca.pem") + " -noout 2>&1", &rc);
    EXPECT_EQ(0, rc) << out;
    EXPECT_TRUE(contains(out, "verify OK")) << out;
    out = run("openssl req -in " + file("req.der") + " -inform DER -verify -noout 2>&1", &rc);
    EXPECT_EQ(0, rc) << out;
    EXPECT_TRUE(contains(out, "verify OK")) << out;
    for (const char* p12 : {"leaf.p12", "ca.p12", "handset.p12"}) {
        // OpenSSL 3's own suite: no -legacy needed.
        out = run("openssl pkcs12 -info -noout -in " + file(p12) + " -passin file:" + pass + " 2>&1", &rc);
        EXPECT_EQ(0, rc) << p12 << ": " << out;
        EXPECT_TRUE(contains(out, "MAC: sha256")) << out;
        EXPECT_TRUE(contains(out, "Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC")) << out;
    }
    // The key in leaf.p12 is the key of the leaf certificate.
    out = run("openssl pkcs12 -in " + file("leaf.p12") + " -passin file:" + pass +
                  " -nodes -nocerts 2>/dev/null | openssl pkey -pubout 2>&1",
              &rc);
    // Both commands print the public key as the same kind of PEM block, so equal text means equal
    // keys.
    const std::string cert_key = run("openssl x509 -in " + file("leaf.pem") + " -noout -pubkey 2>&1");
    EXPECT_EQ(cert_key, out);
    // bundle.p7b holds DER and needs -inform DER; bundle.pem below is read in openssl's default
    // form, PEM.
    out = run("openssl pkcs7 -in " + file("bundle.p7b") + " -inform DER -print_certs -noout 2>&1", &rc);
    EXPECT_EQ(0, rc) << out;
    EXPECT_TRUE(contains(out, "Koaenc Demo Root CA")) << out;
    out = run("openssl pkcs7 -in " + file("bundle.pem") + " -print_certs -noout 2>&1", &rc);
    EXPECT_EQ(0, rc) << out;
}

TEST_F(IssuedTree, OpensslReadsTheLeafFieldsAsIssued) {
    ASSERT_EQ(0, issue_result->status) << issue_result->err;
    int rc = -1;
    const std::string out =
        run("openssl x509 -in " + file("leaf.der") + " -inform DER -noout -text -nameopt utf8,sep_comma_plus 2>&1", &rc);
    ASSERT_EQ(0, rc) << out;
    for (const char* want : {"Version: 3 (0x2)", "Signature Algorithm: sha256WithRSAEncryption",
                             "CN=张三", "O=示例科技有限公司", "C=CN", "Public-Key: (2048 bit)",
                             "X509v3 Key Usage: critical", "Digital Signature, Key Encipherment",
                             "TLS Web Server Authentication, TLS Web Client Authentication, E-mail Protection",
                             "X509v3 Basic Constraints: critical", "CA:FALSE", "X509v3 Subject Key Identifier",
                             "X509v3 Authority Key Identifier", "DNS:www.example.cn", "DNS:example.cn",
                             "IP Address:192.0.2.10", "email:zhangsan@example.cn", "UPN::张三@example.cn",
                             "URI:http://ca.example.cn/crl.der", "CA Issuers - URI:http://ca.example.cn/ca.der",
                             "Policy: X509v3 Any Policy", "CPS: http://ca.example.cn/cps",
                             "Explicit Text: Demonstration certificate, not for production use"})
        EXPECT_TRUE(contains(out, want)) << want << "\n" << out;
    // The Chinese values are BMPStrings.
    const std::string parsed =
        run("openssl asn1parse -in " + file("leaf.der") + " -inform DER 2>&1 | grep -c BMPSTRING");
    // asn1parse prints one line for each element and grep -c counts those that match. When none
    // match, grep still prints 0, so std::stoi gets a number and the comparison fails in the
    // normal way.
    EXPECT_GE(std::stoi(parsed), 4);
}

TEST_F(IssuedTree, ShowPrintsTheFieldsOfEveryKind) {
    ASSERT_EQ(0, issue_result->status) << issue_result->err;
    const std::string ca_text = run("openssl x509 -in " + file("ca.pem") + " -noout -ext subjectKeyIdentifier");
    // The identifier is the last word of openssl's text, so it starts after the last space. 20
    // octets take 40 hex digits and 19 colons, 59 characters, which leaves out the final newline.
    const std::string ca_key_id = ca_text.substr(ca_text.rfind(' ') + 1, 59);  // 20 octets as AA:BB:...

    // file is a name inside the issued folder, and want lists pieces that must each occur
    // somewhere in the output. Their order is not checked.
    struct Case {
        std::string file;
        std::vector<std::string> want;
    };
    // Where a piece contains ca_key_id, the value comes from openssl's reading of ca.pem. So these
    // cases also check that the leaf, the CRL and the WTLS certificate point to the key of that
    // CA.
    const std::vector<Case> cases = {
        {"leaf.der",
         {"(DER):", "Certificate:", "Version: 3 (0x2)", "Signature Algorithm: sha256WithRSAEncryption",
          "Issuer: C=CN, O=Koaenc Demo, CN=Koaenc Demo Root CA", "Subject: C=CN, ST=北京, L=北京, O=示例科技有限公司, OU=研发部, CN=张三",
          "Public-Key: (2048 bit)", "Exponent: 65537 (0x10001)", "X509v3 Key Usage: critical",
          "Digital Signature, Key Encipherment", "TLS Web Server Authentication", "CA:FALSE",
          "keyid:" + ca_key_id, "DNS:www.example.cn, DNS:example.cn, IP Address:192.0.2.10, "
                                "email:zhangsan@example.cn, othername: UPN::张三@example.cn",
          "Full Name:", "URI:http://ca.example.cn/crl.der", "CA Issuers - URI:http://ca.example.cn/ca.der",
          "Policy: 2.5.29.32.0", "CPS: http://ca.example.cn/cps", "Organization: Koaenc Demo",
          "Explicit Text: Demonstration certificate", "Signature Value:"}},
        {"leaf.pem", {"(PEM):", "OU=研发部, CN=张三"}},
        {"ca.der", {"CA:TRUE, pathlen:0", "Certificate Sign, CRL Sign", "X509v3 Subject Key Identifier"}},
        {"crl.der",
         {"Certificate Revocation List (CRL):", "Version 2 (0x1)", "Issuer: C=CN, O=Koaenc Demo, CN=Koaenc Demo Root CA",
          "Next Update:", "X509v3 CRL Number:", "keyid:" + ca_key_id, "Serial Number: 4097 (0x1001)",
          "Key Compromise", "Invalidity Date:", "Serial Number: 4098 (0x1002)", "Superseded"}},
        {"crl.pem", {"(PEM):", "Certificate Revocation List (CRL):"}},
        {"req.pem",
         {"Certificate Request:", "Version: 1 (0x0)", "OU=研发部, CN=张三", "Public-Key: (2048 bit)",
          "unstructuredName         :koaenc demo request"}},
        {"bundle.p7b", {"PKCS#7 certificate bundle: 2 certificates", "Certificate 2 of 2:", "CA:TRUE"}},
        {"bundle.pem", {"(PEM):", "PKCS#7 certificate bundle: 2 certificates"}},
        {"leaf.wtls",
         {"WTLS Certificate:", "Issuer: key hash " + ca_key_id, "OU=研发部, CN=张三", "Public-Key: (1024 bit)"}},
        {"leaf.p12", {"PKCS#12 file (MAC checked):", "RSA private key (2048 bit) (not shown)", "OU=研发部, CN=张三"}},
        {"handset.p12", {"RSA private key (1024 bit)", "Certificate: none"}},
    };
    // The password file goes along with each kind of file, also those that need no password; show
    // must accept it there without a word on standard error.
    for (const Case& c : cases) {
        const Result r = tool({"show", "--pass-file", pass, file(c.file)});
        EXPECT_EQ(0, r.status) << c.file << ": " << r.err;
        EXPECT_EQ("", r.err) << c.file;
        for (const std::string& w : c.want) EXPECT_TRUE(contains(r.out, w)) << c.file << ": " << w << "\n" << r.out;
    }
    // Several files at once, and the password never printed.
    const Result all = tool({"show", "--pass-file", pass, file("leaf.der"), file("req.der"), file("leaf.p12")});
    EXPECT_EQ(0, all.status);
    // Only leaf.p12 needs the password here, but the search covers the output for all three files.
    EXPECT_FALSE(contains(all.out, "correct horse"));
}

TEST_F(IssuedTree, ShowReadsBase64AndPairsAndPeerFiles) {
    ASSERT_EQ(0, issue_result->status) << issue_result->err;
    TempDir t;
    // Bare Base64 text, in lines and in the one-line form.
    const Bytes leaf = read_file(file("leaf.der"));
    C_KOA_Base64 b64;
    // Room for 4 characters for each started group of 3 octets, one line break for each started 48
    // octets, and the closing zero. For 100 octets that is 4 * 34 + 3 + 1 = 140.
    std::string text(4 * ((leaf.size() + 2) / 3) + (leaf.size() + 47) / 48 + 1, '\0');
    ASSERT_EQ(0, b64.D2B(const_cast<unsigned char*>(leaf.data()), static_cast<long>(leaf.size()), &text[0]));
    // Cuts the buffer at the first zero, so that unused room does not end up in the file as zero
    // bytes.
    text.resize(strlen(text.c_str()));
    write_file(t.file("leaf.b64"), bytes_of(text));
    std::string one_line(text.size() + 1, '\0');
    b64.MultiLine2SingleLine(&text[0], &one_line[0]);
    write_file(t.file("leaf.line"), bytes_of(std::string(one_line.c_str())));
    for (const char* name : {"leaf.b64", "leaf.line"}) {
        const Result r = tool({"show", t.file(name)});
        EXPECT_EQ(0, r.status) << name << ": " << r.err;
        EXPECT_TRUE(contains(r.out, "(Base64):")) << r.out;
        EXPECT_TRUE(contains(r.out, "OU=研发部, CN=张三")) << r.out;
    }

    // A cross-certificate pair made with the library.
    const Bytes ca = read_file(file("ca.der"));
    C_KOA_CertificatePair pair;
    // The CA certificate goes in forward and the leaf in reverse, so finding both CA:TRUE and
    // CA:FALSE in the output shows that both halves were printed.
    ASSERT_EQ(0, pair.SetForward(View(ca)));
    ASSERT_EQ(0, pair.SetReverse(View(leaf)));
    write_file(t.file("pair.der"), encoded(pair));
    Result r = tool({"show", t.file("pair.der")});
    EXPECT_EQ(0, r.status) << r.err;
    for (const char* w : {"Certificate pair:", "Forward certificate:", "Reverse certificate:", "CA:TRUE", "CA:FALSE"})
        EXPECT_TRUE(contains(r.out, w)) << w << "\n" << r.out;

    // A certification path: the leaf, then the CA certificate and the pair.
    C_KOA_CertificatePath path;
    ASSERT_EQ(0, path.SetUserCert(View(leaf)));
    ASSERT_EQ(0, path.SetCACert(View(ca)));
    const Bytes pair_der = encoded(pair);
    // This second call must add an entry and not replace the first: the output is expected to
    // count 2 CA entries, with the pair as entry 2.
    ASSERT_EQ(0, path.SetCACert(View(pair_der)));
    write_file(t.file("path.der"), encoded(path));
    r = tool({"show", t.file("path.der")});
    EXPECT_EQ(0, r.status) << r.err;
    for (const char* w : {"Certification path: the user certificate and 2 CA entries", "CA entry 2 of 2:",
                          "Certificate pair:", "OU=研发部, CN=张三"})
        EXPECT_TRUE(contains(r.out, w)) << w << "\n" << r.out;

    // Files that OpenSSL wrote: a SHA-256 certificate with an EC key, a CRL
    // and a request of its own, and a PKCS#12 file of its default scheme.
    const std::string key = t.file("peer.key");
    int rc = -1;
    // The subject has CN before O, the reverse of the issued files, and show must keep the order
    // stored in the certificate: "CN=peer, O=Peer".
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + key + " -out " +
            t.file("peer.pem") + " -subj /CN=peer/O=Peer -days 2 -addext subjectAltName=DNS:peer.test 2>&1",
        &rc);
    ASSERT_EQ(0, rc);
    r = tool({"show", t.file("peer.pem")});
    EXPECT_EQ(0, r.status) << r.err;
    for (const char* w : {"Subject: CN=peer, O=Peer", "Signature Algorithm: ecdsa-with-SHA256", "DNS:peer.test",
                          "X509v3 Subject Key Identifier", "Public Key Algorithm: id-ecPublicKey",
                          "Public-Key: (256 bit)", "ASN1 OID: prime256v1", "NIST CURVE: P-256"})
        EXPECT_TRUE(contains(r.out, w)) << w << "\n" << r.out;
    // Uses the peer key made above. The key usage asked for here is what must appear under
    // "Requested Extensions:".
    run("openssl req -new -key " + key + " -subj /CN=peer -addext keyUsage=digitalSignature -out " +
            t.file("peer.csr") + " 2>&1",
        &rc);
    ASSERT_EQ(0, rc);
    r = tool({"show", t.file("peer.csr")});
    EXPECT_EQ(0, r.status) << r.err;
    for (const char* w : {"Certificate Request:", "Subject: CN=peer", "Requested Extensions:", "X509v3 Key Usage"})
        EXPECT_TRUE(contains(r.out, w)) << w << "\n" << r.out;
    run("openssl pkcs12 -export -in " + t.file("peer.pem") + " -inkey " + key + " -out " + t.file("peer.p12") +
            " -passout file:" + pass + " 2>&1",
        &rc);
    ASSERT_EQ(0, rc);
    r = tool({"show", "--pass-file", pass, t.file("peer.p12")});
    // An EC key file is shown (or, without EC keys, refused with a line);
    // never a crash.
    if (r.status == 0) EXPECT_TRUE(contains(r.out, "Subject: CN=peer, O=Peer")) << r.out;
    else EXPECT_EQ(1, r.err_lines()) << r.err;
}

// A certificate whose extension values do not read: each gets a note and its
// bytes in hex, a self-defined one its identifier and hex; the rest of the
// certificate is still shown.
TEST(ToolShow, ExtensionsThatDoNotReadAreShownInHex) {
    Pkey key = load_key("rsa1024");
    const Bytes bits = public_key_bits(key.get());
    // The lengths are nested: 0F counts the 15 octets after it, 0D the 13 of the set and 0B the 11
    // of the type and value. A different name needs all of them changed, and the 04 before the
    // text as well.
    const Bytes name = hex("30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 74 65 73 74");  // CN=test
    C_KOA_CertInfo info;
    ASSERT_EQ(0, info.SetVersion(2));
    // X.509 requires the algorithm inside the signed part to equal the one outside it, so this
    // value and the one given to cert.SetSignAlgo below must change together, and with them the
    // signing call.
    info.SetSignAlgo(6);
    const Bytes serial = {0x05};
    info.SetSerialNumber(View(serial));
    info.SetIssuer(View(name));
    info.SetSubject(View(name));
    validity_struct validity = {{1, 0, 2026, 1, 1, 0, 0, 0}, {1, 0, 2027, 1, 1, 0, 0, 0}};
    info.SetValidity(&validity);
    View key_view(bits);
    key_struct pub = {KOA_KEY_RSA_PUBLIC, {key_view.get()}, nullptr, nullptr};
    ASSERT_EQ(0, info.SetPublicKey(&pub));
    // Key usage should be a BIT STRING, tag 03. These octets start with tag 01 and announce two
    // octets of content where only one follows.
    const Bytes bad_usage = hex("01 02 03");
    // The outer SEQUENCE is sound: length 3, and three octets follow. The name inside it claims 5
    // octets but has only one, 61, so the fault shows only when the list of names is read.
    const Bytes bad_names = hex("30 03 82 05 61");
    View usage_view(bad_usage), names_view(bad_names);
    // The 1 marks the extension critical, which the output must still say although the value
    // cannot be read; the alternative name below has 0.
    certextension_struct usage = {KOA_EXT_KEY_USAGE, 1, usage_view.get()};
    certextension_struct names = {KOA_EXT_SUBJECT_ALT_NAME, 0, names_view.get()};
    ASSERT_EQ(0, info.AddExsion(&usage));
    ASSERT_EQ(0, info.AddExsion(&names));
    const std::string oid = "1.2.3.4";
    // This value is well-formed DER, an OCTET STRING of two octets. It is shown in hex because of
    // its self-defined identifier, not because it fails to read.
    const Bytes own_value = hex("04 02 CA FE");
    View oid_view(oid), own_view(own_value);
    selfdefext_struct own = {oid_view.get(), 0, own_view.get()};
    ASSERT_EQ(0, info.AddSelfExt(&own));
    // The signature is made over exactly these octets and the same octets go into the certificate,
    // so each setter on info has to run before this line.
    const Bytes tbs = encoded(info);
    ASSERT_FALSE(tbs.empty());
    const Bytes sig = sign_sha1(key.get(), tbs);
    C_KOA_Cert cert;
    cert.SetSignAlgo(6);
    cert.SetCertInfo(View(tbs));
    cert.SetSigned(View(sig));
    TempDir t;
    write_file(t.file("odd.der"), encoded(cert));

    const Result r = tool({"show", t.file("odd.der")});
    EXPECT_EQ(0, r.status) << r.err;
    // The pieces pair each note with the octets set above, now in lower case with colons: 30 03 82
    // 05 61 becomes 30:03:82:05:61.
    for (const char* w : {"Subject: CN=test", "X509v3 Key Usage: critical", "<key usage not readable (code -1)>",
                          "01:02:03", "X509v3 Subject Alternative Name:", "<alternative name not readable",
                          "30:03:82:05:61", "1.2.3.4:", "04:02:ca:fe"})
        EXPECT_TRUE(contains(r.out, w)) << w << "\n" << r.out;
}

// ---- bad input -------------------------------------------------------------------

TEST_F(IssuedTree, BadFilesGetOneLineAndAFailingExit) {
    ASSERT_EQ(0, issue_result->status) << issue_result->err;
    TempDir t;
    const Bytes leaf = read_file(file("leaf.der"));
    const Bytes crl = read_file(file("crl.der"));
    const Bytes p12 = read_file(file("leaf.p12"));
    const Bytes wtls = read_file(file("leaf.wtls"));
    // The fixed seed gives the same octets on each run and platform, since the C++ standard
    // defines the output of mt19937. A failure can therefore be repeated.
    std::mt19937 rng(20261222);
    Bytes random(4096);
    for (auto& b : random) b = static_cast<unsigned char>(rng());
    random[0] = 0x30;  // start like DER, so that every decoder gets a look
    Bytes random_text(2000);
    // The alphabet has 26 letters, 10 digits and 2 signs, 38 in all, so the index never reaches
    // the closing zero of the literal. The result looks like Base64 but holds no known structure.
    for (auto& b : random_text) b = static_cast<unsigned char>("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/"[rng() % 38]);

    Bytes bad_length = leaf;
    // Octet 2 is the high octet of the two-octet length. A header of 30 82 05 00, for instance,
    // would become 30 82 45 00, and the length would go from 1280 to 17664.
    bad_length[2] ^= 0x40;  // the outer length now runs past the file
    Bytes bad_inner = leaf;
    // The outer header takes octets 0 to 3, so octet 4 is the tag of the part inside; 31 is the
    // tag of a SET.
    bad_inner[4] = 0x31;  // the TBS is no longer a SEQUENCE
    Bytes bad_crl = crl;
    // The outer header takes octets 0 to 3 and the inner one 4 to 7, so octet 7 is the low octet
    // of the inner length. Flipping its lowest bit makes that length wrong by one while the outer
    // one still fits.
    bad_crl[7] ^= 0x01;  // the to-be-signed list's length no longer fits its content
    Bytes bad_wtls = wtls;
    bad_wtls[2] = 0x77;  // an identifier type that does not exist
    const Bytes pem_bytes = read_file(file("leaf.pem"));
    std::string pem(pem_bytes.begin(), pem_bytes.end());
    // The BEGIN line is 27 characters long, so index 40 falls in the first line of Base64 text,
    // where an exclamation mark is not allowed.
    pem[40] = '!';

    // The name is used both for the file and in the failure messages, so it must be unique. The
    // cut files end in the middle, one octet early or right after the outer header.
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"empty", {}},
        {"random", random},
        {"random.txt", random_text},
        {"text", bytes_of(std::string("hello, world\n"))},
        {"leaf-half", Bytes(leaf.begin(), leaf.begin() + leaf.size() / 2)},
        {"leaf-one-short", Bytes(leaf.begin(), leaf.end() - 1)},
        {"leaf-header", Bytes(leaf.begin(), leaf.begin() + 4)},
        {"leaf-length", bad_length},
        {"leaf-inner", bad_inner},
        {"crl-half", Bytes(crl.begin(), crl.begin() + crl.size() / 2)},
        {"crl-flipped", bad_crl},
        {"p12-half", Bytes(p12.begin(), p12.begin() + p12.size() / 2)},
        {"wtls-half", Bytes(wtls.begin(), wtls.begin() + wtls.size() / 2)},
        {"wtls-type", bad_wtls},
        {"pem-bad-body", bytes_of(pem)},
        {"pem-no-end", bytes_of(std::string("-----BEGIN CERTIFICATE-----\nMIIB\n"))},
        {"pem-empty", bytes_of(std::string("-----BEGIN X509 CRL-----\n-----END X509 CRL-----\n"))},
        {"zeros", Bytes(300, 0)},
    };
    for (const auto& f : files) {
        write_file(t.file(f.first), f.second);
        // The right password is given for each file, so p12-half has to fail because of its
        // content and not for want of a password.
        const Result r = tool({"show", "--pass-file", pass, t.file(f.first)});
        EXPECT_EQ(1, r.status) << f.first << ": " << r.out << r.err;
        // Nothing may reach standard output, so a decoder that fails halfway must not leave the
        // fields it has already read there.
        EXPECT_EQ("", r.out) << f.first;
        EXPECT_EQ(1, r.err_lines()) << f.first << ": " << r.err;
        EXPECT_TRUE(contains(r.err, t.file(f.first) + ": ")) << r.err;
    }
    EXPECT_TRUE(contains(tool({"show", t.file("empty")}).err, "empty file"));

    // A missing file, and a good file among bad ones: the good one is shown,
    // the exit says that one failed.
    Result r = tool({"show", t.file("missing")});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(1, r.err_lines()) << r.err;
    // The bad file comes first on purpose: the certificate can only appear if show goes on after a
    // failure.
    r = tool({"show", t.file("random"), file("leaf.der")});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(contains(r.out, "Certificate:"));
    EXPECT_EQ(1, r.err_lines()) << r.err;
}

TEST_F(IssuedTree, Pkcs12WithTheWrongPasswordOrNoneIsOneLine) {
    ASSERT_EQ(0, issue_result->status) << issue_result->err;
    TempDir t;
    // Differs from the real password only in the case of the first letter, so a comparison that
    // ignored case would be noticed.
    std::ofstream(t.file("wrong")) << "Correct horse\n";
    Result r = tool({"show", "--pass-file", t.file("wrong"), file("leaf.p12")});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(1, r.err_lines()) << r.err;
    EXPECT_TRUE(contains(r.err, "wrong password")) << r.err;
    // Without a terminal and without --pass-file there is nobody to ask.
    r = tool({"show", file("leaf.p12")});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(1, r.err_lines()) << r.err;
    // The message has to name the option that supplies the password, as tool() gives the program
    // neither a terminal nor any input.
    EXPECT_TRUE(contains(r.err, "--pass-file")) << r.err;
    r = tool({"show", "--pass-file", t.file("none"), file("leaf.p12")});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(1, r.err_lines()) << r.err;
}

// ---- issue: options and folders that cannot be written ------------------------------

class Issue : public ::testing::Test {
protected:
    // The password file lies in t.path itself, which is why "pass" appears in each listing of that
    // folder below.
    void SetUp() override { std::ofstream(t.file("pass")) << "pw\n"; }
    // Puts the shared arguments in front, so a test's own options come later and may repeat --bits
    // or --pass-file. args is a copy, so the caller's list stays as it was.
    Result issue(std::vector<std::string> args) {
        args.insert(args.begin(), {"issue", "--bits", "1024", "--pass-file", t.file("pass")});
        return tool(args);
    }
    TempDir t;
};

TEST_F(Issue, OptionsReachTheCertificate) {
    // The subject is given with CN first and must come out the other way round, as "C=CN, O=测试,
    // CN=李四".
    const Result r = issue({"--legacy-p12", "--subject", "CN=李四,O=测试,C=CN", "--serial", "0x1234", "--days", "10", "--dns",
                            "a.example", "--upn", "李四@example.cn", t.file("out")});
    ASSERT_EQ(0, r.status) << r.err;
    // 1024-bit keys fit the WTLS format: no separate handset key.
    EXPECT_EQ(0u, entries(t.file("out")).count("handset.p12"));
    const Result s = tool({"show", t.file("out/leaf.der")});
    for (const char* w : {"Serial Number: 4660 (0x1234)", "Subject: C=CN, O=测试, CN=李四", "Public-Key: (1024 bit)",
                          "DNS:a.example, othername: UPN::李四@example.cn"})
        EXPECT_TRUE(contains(s.out, w)) << w << "\n" << s.out;
    // The default host name must be gone: a name given with --dns replaces the defaults and is not
    // added to them.
    EXPECT_FALSE(contains(s.out, "www.example.cn"));
    int rc = -1;
    // checkend exits with 0 if the certificate is still valid after that many seconds and with 1
    // if not. 777600 is 9 * 86400 and 950400 is 11 * 86400, so the two calls enclose the ten days
    // asked for with a day to spare on either side.
    const std::string dates = run("openssl x509 -in " + t.file("out/leaf.pem") + " -noout -checkend 777600", &rc);
    EXPECT_EQ(0, rc) << dates;  // valid nine days from now
    run("openssl x509 -in " + t.file("out/leaf.pem") + " -noout -checkend 950400", &rc);
    EXPECT_EQ(1, rc);  // but not eleven
    // --legacy-p12: the old suite, which OpenSSL 3 opens only with -legacy.
    std::string p12 = run("openssl pkcs12 -legacy -info -noout -in " + t.file("out/leaf.p12") + " -passin file:" +
                              t.file("pass") + " 2>&1",
                          &rc);
    EXPECT_EQ(0, rc) << p12;
    // The default folder shows "MAC: sha256" at this place, so the option really changes what is
    // written.
    EXPECT_TRUE(contains(p12, "MAC: sha1")) << p12;
    EXPECT_TRUE(contains(p12, "pbeWithSHA1And3-KeyTripleDES-CBC")) << p12;
    const std::string wtls = tool({"show", t.file("out/leaf.wtls")}).out;
    EXPECT_TRUE(contains(wtls, "Subject: C=CN, O=测试, CN=李四")) << wtls;

    // Issuing again into the same folder is refused without --force, and
    // with it replaces the files and leaves no staging folder.
    const Bytes before = read_file(t.file("out/ca.der"));
    Result again = issue({t.file("out")});
    EXPECT_EQ(1, again.status);
    EXPECT_TRUE(contains(again.err, "is not empty")) << again.err;
    // The refusal must come before any writing: the CA certificate still has the same octets.
    EXPECT_EQ(before, read_file(t.file("out/ca.der")));
    ASSERT_EQ(0, issue({"--force", t.file("out")}).status);
    // A forced run issues a new CA certificate, so equal octets would mean that the old file was
    // left in place.
    EXPECT_NE(before, read_file(t.file("out/ca.der")));
    // The 14 names of kIssued without handset.p12, which is not written for 1024-bit keys.
    EXPECT_EQ(13u, entries(t.file("out")).size());
    EXPECT_EQ((std::set<std::string>{"out", "pass"}), entries(t.path));
}

// Subject texts whose UTF-8 runs to 128..255 bytes need a two-octet DER
// length (81 xx), the form the tool once wrote as 82 00 xx.
TEST_F(Issue, SubjectTextsOfEveryLengthClass) {
    // The values lie on both sides of the points where the DER length grows: 127 fits one octet,
    // 128 to 255 need two and 256 needs three. The names around the text add to it, so values
    // further away are included too.
    for (size_t n : {91u, 127u, 128u, 129u, 200u, 255u, 256u, 280u}) {
        // CN and O of 40 letters, then organisational units of up to 50.
        std::string subject = "CN=" + std::string(40, 'a') + ",O=" + std::string(40, 'b');
        // Adds units of at most 50 letters, each after the 4 characters ",OU=", until the text has
        // n characters. CN and O take 86, so n = 200 goes 86, 140, 194 and ends with a unit of 2
        // letters. The last unit needs at least 5 characters: 91 is the smallest n that works, and
        // a value that leaves less overshoots and stops at the assertion below.
        for (char c = 'c'; subject.size() < n; ++c)
            subject += ",OU=" + std::string(std::min<size_t>(50, std::max<size_t>(1, n - subject.size() - 4)), c);
        ASSERT_EQ(n, subject.size());
        const std::string out = t.file("s" + std::to_string(n) + ".csr");
        // Calls tool directly, because issue() would put the issue command and --bits in front.
        const Result r = tool({"req", "--key", "ec:P-256", "--pass-file", t.file("pass"), "--subject", subject, out});
        ASSERT_EQ(0, r.status) << n << ": " << r.err;
        int rc = -1;
        // Checking the request's own signature makes openssl parse the whole request, so a wrong
        // length in the subject would show up here.
        const std::string text = run("openssl req -in " + out + " -noout -verify -subject 2>&1", &rc);
        EXPECT_EQ(0, rc) << text;
        EXPECT_TRUE(contains(text, std::string(40, 'a'))) << text;
    }
}

TEST_F(Issue, BadOptionsAreRefusedBeforeAnythingIsWritten) {
    // Each row follows the arguments that issue() puts in front. 42 hex digits make a serial of 21
    // octets, one more than RFC 5280 allows; the octets FF FE are not valid UTF-8. The last two
    // rows have no value for --subject and no folder.
    const std::vector<std::vector<std::string>> cases = {
        {"--days", "0", t.file("out")},
        {"--days", "ten", t.file("out")},
        {"--days", "40000", t.file("out")},  // over a hundred years
        {"--bits", "512", t.file("out")},
        {"--serial", "-5", t.file("out")},
        {"--serial", "0", t.file("out")},
        {"--serial", "0x" + std::string(42, 'f'), t.file("out")},
        {"--subject", "\xff\xfe", t.file("out")},
        {"--subject", "X=unknown", t.file("out")},
        {"--ip", "300.1.1.1", t.file("out")},
        {"--pass-file", t.file("missing"), t.file("out")},
        {"--unknown", "x", t.file("out")},
        {"--subject"},
        {},
    };
    for (const auto& c : cases) {
        const Result r = issue(c);
        EXPECT_NE(0, r.status) << c.size();
        EXPECT_GT(r.err_lines(), 0) << r.err;
        // Only the password file may be left, so neither the target nor a staging folder was
        // created for a refused call.
        EXPECT_EQ((std::set<std::string>{"pass"}), entries(t.path)) << r.err;
    }
    // An empty password, and no terminal to ask on.
    std::ofstream(t.file("empty"));
    // Uses tool directly, since issue() would add a password file that works. Opening the stream
    // above was enough to create a file of length zero.
    Result r = tool({"issue", "--pass-file", t.file("empty"), t.file("out")});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(contains(r.err, "empty")) << r.err;
    r = tool({"issue", t.file("out")});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(contains(r.err, "no terminal")) << r.err;
    EXPECT_EQ((std::set<std::string>{"pass", "empty"}), entries(t.path));
}

TEST_F(Issue, FolderThatCannotBeWrittenLeavesNothing) {
    // A path under a regular file: even root cannot write there.
    write_file(t.file("file"), bytes_of(std::string("keep")));
    Result r = issue({t.file("file/out")});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(1, r.err_lines()) << r.err;
    EXPECT_TRUE(contains(r.err, "cannot write into " + t.file("file/out"))) << r.err;
    // The target is a regular file.
    r = issue({t.file("file")});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(1, r.err_lines()) << r.err;
    EXPECT_TRUE(contains(r.err, "is not a folder")) << r.err;
    // The refused target must still hold its four characters, neither replaced nor emptied.
    EXPECT_EQ(Bytes({'k', 'e', 'e', 'p'}), read_file(t.file("file")));
    // A parent that does not exist.
    r = issue({t.file("no/such/out")});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(1, r.err_lines()) << r.err;
    // The missing parent folders must not have been created on the way.
    EXPECT_EQ((std::set<std::string>{"file", "pass"}), entries(t.path));

    if (geteuid() != 0) {  // permissions do not stop root
        // Mode 0555 allows listing and entering but not creating, so entries() still works on the
        // folder while the tool cannot write there.
        ASSERT_EQ(0, mkdir(t.file("ro").c_str(), 0555));
        r = issue({t.file("ro/out")});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(1, r.err_lines()) << r.err;
        EXPECT_TRUE(entries(t.file("ro")).empty());
        // This time the folder itself is the target. It exists and is empty, so it cannot be
        // refused as "not empty"; the write itself has to fail and leave nothing.
        r = issue({t.file("ro")});
        EXPECT_EQ(1, r.status);
        EXPECT_TRUE(entries(t.file("ro")).empty());
        chmod(t.file("ro").c_str(), 0755);
    }
}

TEST(Tool, UsageAndUnknownCommands) {
    Result r = tool({});
    // Status 2 stands for a wrong command line, while the tests above expect 1 for files that
    // cannot be read or written. Help that was asked for gives 0 and goes to standard output;
    // usage after a mistake goes to standard error.
    EXPECT_EQ(2, r.status);
    EXPECT_TRUE(contains(r.err, "koaenc issue DIR")) << r.err;
    r = tool({"frobnicate"});
    EXPECT_EQ(2, r.status);
    EXPECT_TRUE(contains(r.err, "unknown command frobnicate"));
    r = tool({"help", "issue"});
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(contains(r.out, "--pass-file FILE"));
    r = tool({"show"});
    EXPECT_EQ(2, r.status);
    r = tool({"help", "frobnicate"});
    EXPECT_EQ(2, r.status);
    EXPECT_TRUE(contains(r.err, "unknown command frobnicate"));
    // The option stands last, so there is no argument left to serve as its value.
    r = tool({"sign", "--ca"});
    EXPECT_EQ(2, r.status);
    EXPECT_TRUE(contains(r.err, "--ca needs a value")) << r.err;
    r = tool({"revoke", "--ca", "x", "--colour", "red", "01"});
    EXPECT_EQ(2, r.status);
    EXPECT_TRUE(contains(r.err, "unknown option --colour")) << r.err;
}

TEST(Tool, VersionHelpAndManPage) {
    Result r = tool({"--version"});
    EXPECT_EQ(0, r.status);
    // Equality, not a search: the version line must be the whole output.
    EXPECT_EQ(std::string("koaenc ") + KOAENC_VERSION_STRING + "\n", r.out);
    // Every command has its help, by `help COMMAND` and by `COMMAND --help`.
    const std::string all = tool({"help"}).out;
    for (const char* c : {"ca", "req", "sign", "revoke", "crl", "list", "issue", "show"}) {
        const std::string usage = std::string("usage: koaenc ") + c;
        r = tool({"help", c});
        EXPECT_EQ(0, r.status) << c;
        // Position 0 means that the help starts with its usage line. A result of npos, when the
        // text is absent, fails the same check.
        EXPECT_EQ(0u, r.out.find(usage)) << c << ": " << r.out;
        EXPECT_EQ(r.out, tool({c, "--help"}).out) << c;
        EXPECT_TRUE(contains(all, r.out)) << "the full help holds the help of " << c;
    }
    // The man page made from that help text at build time.
    const std::string man = text_of(std::string(KOAENC_BINARY_DIR) + "/tools/koaenc.1");
    int rc = -1;
    run("command -v help2man >/dev/null", &rc);
    // Skips only if help2man is absent and there is no page either. With help2man installed an
    // empty page is a failure, and a page that exists is checked in any case.
    if (rc != 0 && man.empty()) GTEST_SKIP() << "no help2man, no man page";
    EXPECT_TRUE(contains(man, ".TH KOAENC \"1\"")) << man.substr(0, 200);
    // The page is roff source, where a literal hyphen is written as a backslash and a minus sign;
    // hence the doubled backslashes in the option name.
    for (const char* w : {"koaenc ca init DIR", "usage: koaenc revoke", "\\-\\-legacy\\-p12", "keyCompromise"})
        EXPECT_TRUE(contains(man, w)) << w;
}

}  // namespace
