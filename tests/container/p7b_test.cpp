// PKCS#7 bundles of certificates and CRLs against OpenSSL's PKCS7 and the openssl
// command.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "foundation/der.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

// Seventeen certificates are made once and shared by the tests, which only read them. They
// alternate between an RSA key (even index) and an EC key (odd index). cert(i) has serial number i
// + 1 and the name "Bundle i+1", so cert(0) is "Bundle 1" and matches index 1 of GetCert.
class P7b : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        certs_ = new std::vector<Bytes>;
        // The keys are needed just while the certificates are made; the list keeps finished DER
        // and no reference to them.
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

    // Adds the first n shared certificates in order, so n can be at most 17. A failing ASSERT
    // leaves this helper but not the test that called it.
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
        // The content type is set directly on the inner record, with no content object behind it.
        // This gives the bare type field of a bundle that signs nothing.
        p7->d.sign->contents->type = OBJ_nid2obj(NID_pkcs7_data);
        for (size_t i = 0; i < n; ++i) {
            const unsigned char* p = cert(i).data();
            X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert(i).size()));
            PKCS7_add_certificate(p7, x);
            // PKCS7_add_certificate takes its own reference, so the one from d2i_X509 must be
            // released here.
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

// Equal bytes mean that the order, the optional fields and the lengths all agree with OpenSSL.
// Size 16 is the largest that the old fixed slots could hold.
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
    // Comparing the offsets in the printed text shows the order. The line feed in the search text
    // ends the name, so "Bundle 1" can't match a longer number such as "Bundle 10".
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
    // GetCert counts from 1 and cert() from 0, hence the i - 1.
    for (long i = 1; i <= 5; ++i) EXPECT_EQ(cert(static_cast<size_t>(i - 1)), bytes_of(p7b.GetCert(i))) << i;
    EXPECT_EQ(theirs, encoded(p7b)) << "written back byte for byte";

    // Seventeen certificates (past the 16 slots the bundle once had) read.
    std::string all;
    for (size_t i = 0; i < 17; ++i) {
        write_certificate_pem(file("c" + std::to_string(i) + ".pem"), cert(i));
        all += " -certfile '" + file("c" + std::to_string(i) + ".pem") + "'";
    }
    run("openssl crl2pkcs7 -nocrl" + all + " -outform DER -out '" + file("big.p7b") + "'", &status);
    ASSERT_EQ(0, status);
    const Bytes big = read_file(file("big.p7b"));
    // Decodes into the object that still holds five certificates. The count must become 17 and not
    // 22, since Decode replaces the list.
    ASSERT_EQ(0, decode(p7b, big));
    EXPECT_EQ(17, p7b.GetCertCount());
    EXPECT_EQ(cert(16), bytes_of(p7b.GetCert(17)));
    EXPECT_EQ(big, encoded(p7b));
}

// The smallest item of the signed shape: SEQUENCE { SEQUENCE {}, SEQUENCE {},
// BIT STRING }.
const Bytes kTinySigned = hex("30 07 30 00 30 00 03 01 00");

// The degenerate SignedData around hand-written fields: version,
// digestAlgorithms and contentInfo (head), then signerInfos.
Bytes signed_data_with(const Bytes& head, const Bytes& signers) {
    // Nests three levels: the outer SEQUENCE with the signedData type, the [0] wrapper and the
    // SignedData SEQUENCE. They are closed from the inside out, because the length of an outer
    // level includes the inner ones. head and signers go in unchecked, which lets the tests put
    // malformed fields there.
    koa::DerWriter w;
    const Bytes type = hex("2A 86 48 86 F7 0D 01 07 02");
    const size_t info = w.begin(koa::DER_SEQUENCE);
    w.put_element(koa::DER_OID, type.data(), type.size());
    const size_t content = w.begin(0xA0);
    const size_t sd = w.begin(koa::DER_SEQUENCE);
    w.put_raw(head.data(), head.size());
    w.put_raw(signers.data(), signers.size());
    w.end(sd);
    w.end(content);
    w.end(info);
    return Bytes(w.data(), w.data() + w.size());
}

// A bundle of n copies of a certificate and m of a CRL, written by hand.
Bytes bundle_of(size_t n, const Bytes& cert, size_t m, const Bytes& crl) {
    // Starts with version 1, an empty set of digest algorithms and a data content type without
    // content. The loop then appends the certificates under tag A0 and the CRLs under A1, in the
    // order in which SignedData has them.
    Bytes head = hex("02 01 01 31 00 30 0B 06 09 2A 86 48 86 F7 0D 01 07 01");
    for (auto [tag, count, item] : {std::tuple<unsigned char, size_t, const Bytes*>{0xA0, n, &cert}, {0xA1, m, &crl}}) {
        // A list of zero items leaves out its field entirely. An empty field, A0 00, would be
        // different bytes, and the comparison with the encoder's output would then test something
        // else.
        if (count == 0) continue;
        koa::DerWriter w;
        const size_t set = w.begin(tag);
        for (size_t i = 0; i < count; ++i) w.put_raw(item->data(), item->size());
        w.end(set);
        head.insert(head.end(), w.data(), w.data() + w.size());
    }
    return signed_data_with(head, hex("31 00"));
}

// The lists grow to their bounds (65,536 certificates, 4,096 CRLs) and stop
// there, in Decode and in the adders alike. An item that is a signed object
// but no certificate (CRL) is refused by Decode.
TEST_F(P7b, ListsGrowToTheirBounds) {
    // The first case stands exactly on both bounds, the next two go one past each of them and
    // expect -6, and the last is a bundle with a CRL and no certificates.
    Pkey rsa = load_key("rsa1024");
    const Bytes crl = make_crl(rsa.get(), "Bundle 1", Bytes());
    struct Case {
        size_t certs, crls;
        long rc;
    } cases[] = {{65536, 4096, 0}, {65537, 0, -6}, {0, 4097, -6}, {0, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.certs) + " certificates, " + std::to_string(c.crls) + " CRLs");
        C_KOA_FILE_P7B p7b;
        // Two certificates are put in beforehand, so a refused bundle can be seen to leave the old
        // content in place, and an accepted one to replace it.
        fill(p7b, 2);
        const Bytes bundle = bundle_of(c.certs, cert(0), c.crls, crl);
        ASSERT_EQ(c.rc, decode(p7b, bundle));
        if (c.rc == 0) {
            EXPECT_EQ(static_cast<long>(c.certs), p7b.GetCertCount());
            EXPECT_EQ(static_cast<long>(c.crls), p7b.GetCRLCount());
            EXPECT_EQ(bundle, encoded(p7b));
        } else {
            EXPECT_EQ(2, p7b.GetCertCount()) << "a refused bundle changes nothing";
            EXPECT_EQ(0, p7b.GetCRLCount());
        }
    }
    // Each pair has one or both items in a field where they don't belong: the tiny object as
    // certificate or as CRL, a CRL among the certificates, a certificate among the CRLs. All have
    // the outer shape of a signed object, so Decode must look inside them to answer -1.
    for (const auto& [certs, crls] : {std::pair<const Bytes*, const Bytes*>{&kTinySigned, &crl}, {&cert(0), &kTinySigned},
                                      {&crl, &crl}, {&cert(0), &cert(0)}}) {
        C_KOA_FILE_P7B p7b;
        EXPECT_EQ(-1, decode(p7b, bundle_of(1, *certs, 1, *crls)));
    }
    C_KOA_FILE_P7B p7b;
    View tiny(kTinySigned);
    // The adders accept the tiny object although Decode refuses it, since they do not parse what
    // they store. At 9 bytes each, 65,536 items come to less than 600,000 bytes, which keeps the
    // test small.
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(0, p7b.AddCertCode(tiny));
    EXPECT_EQ(-6, p7b.AddCertCode(tiny));
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(0, p7b.AddCRLCode(tiny));
    EXPECT_EQ(-6, p7b.AddCRLCode(tiny));
    EXPECT_EQ(65536, p7b.GetCertCount());
    EXPECT_EQ(4096, p7b.GetCRLCount());
}

TEST_F(P7b, CapacityAndIndexes) {
    C_KOA_FILE_P7B p7b;
    fill(p7b, 17);
    EXPECT_EQ(17, p7b.GetCertCount());
    // Valid indexes run from 1 to the count. 0, count + 1 and an index into an empty list give
    // null.
    EXPECT_EQ(nullptr, p7b.GetCert(0));
    EXPECT_EQ(nullptr, p7b.GetCert(18));
    EXPECT_EQ(cert(16), bytes_of(p7b.GetCert(17)));
    EXPECT_EQ(nullptr, p7b.GetCRL(1));

    C_KOA_FILE_P7B other;
    Bytes none;
    View empty(none);
    // A null record and a record of length zero are both argument errors, -5, and leave the counts
    // at zero.
    EXPECT_EQ(-5, other.AddCertCode(nullptr));
    EXPECT_EQ(-5, other.AddCertCode(empty));
    EXPECT_EQ(-5, other.AddCRLCode(nullptr));
    EXPECT_EQ(-5, other.AddCRLCode(empty));
    EXPECT_EQ(0, other.GetCertCount());
    EXPECT_EQ(0, other.GetCRLCount());
}

TEST_F(P7b, EmptyBundleHasNoCertificatesField) {
    C_KOA_FILE_P7B p7b;
    const Bytes der = encoded(p7b);
    // The outer length 0x23 is 35: 11 bytes for the type and 24 for the [0] element. Inside, 0x14
    // is 20: 3 for the version, 2 for the empty digest set, 13 for the content type and 2 for the
    // empty signer set. No byte is left for a certificates field.
    EXPECT_EQ(hex("30 23 06 09 2A 86 48 86 F7 0D 01 07 02 A0 16 30 14 02 01 01 31 00"
                  "30 0B 06 09 2A 86 48 86 F7 0D 01 07 01 31 00"),
              der);
    EXPECT_EQ(openssl_bundle(0), der);
    // Our own empty bundle reads back as empty (it once was refused).
    C_KOA_FILE_P7B back;
    // One certificate is put in first, so that a count of 0 after decoding shows a replaced list
    // and not an untouched object.
    fill(back, 1);
    EXPECT_EQ(0, decode(back, der));
    EXPECT_EQ(0, back.GetCertCount());
    EXPECT_EQ(der, encoded(back));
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
    // The object held seven certificates before decoding, so null at index 5 shows that nothing of
    // the longer list is left behind.
    EXPECT_EQ(nullptr, back.GetCert(5));
    EXPECT_EQ(der, encoded(back));
}

// AddCertCode takes these items without complaint, and the fault comes out in Encode, which
// returns 0 for the whole bundle even though its first certificate is good. The items are a
// SEQUENCE without the signed shape, a certificate followed by one more byte, and an OCTET STRING.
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
    // Cuts the bundle after each possible byte. Each shortened form must give -1, whether the cut
    // falls in a header, a length or a value. Length 0 is not among them because it is an argument
    // error, tested at the end.
    for (size_t n = 1; n < der.size(); ++n) {
        C_KOA_FILE_P7B back;
        EXPECT_EQ(-1, back.Decode(static_cast<long>(n), const_cast<unsigned char*>(der.data()))) << n;
    }
    C_KOA_FILE_P7B back;
    EXPECT_EQ(-1, decode(back, concat({der, hex("00")}))) << "a trailing byte";
    Bytes wrong_type = der;
    // The bundle is longer than 255 bytes, so its header is 30 82 and two length bytes. Then come
    // 06 09 and the nine bytes of the type, the last of them at index 4 + 2 + 8 = 14.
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
    // The same object went through all the failing calls above and still holds nothing, so a
    // failed Decode leaves no partial list.
    EXPECT_EQ(0, back.GetCertCount());
    // A length of zero or below, or a null pointer, is an argument error with -5, apart from the
    // -1 for malformed bytes.
    EXPECT_EQ(-5, back.Decode(0, const_cast<unsigned char*>(der.data())));
    EXPECT_EQ(-5, back.Decode(-4, const_cast<unsigned char*>(der.data())));
    EXPECT_EQ(-5, back.Decode(10, nullptr));
}

TEST_F(P7b, CopiesAreIndependent) {
    // The original lives on the heap so that it can be deleted before the copies are read. A copy
    // that still pointed into it would then fail, most clearly under a memory checker.
    auto* original = new C_KOA_FILE_P7B;
    fill(*original, 3);
    const Bytes der = encoded(*original);
    C_KOA_FILE_P7B copy(*original);
    C_KOA_FILE_P7B assigned;
    // The target of the assignment holds five certificates, which must give way to the three
    // assigned ones.
    fill(assigned, 5);
    assigned = *original;
    delete original;
    EXPECT_EQ(der, encoded(copy));
    EXPECT_EQ(der, encoded(assigned));
    View v(cert(3));
    // Adding to one copy must leave the other at three, which shows that the two do not share a
    // list.
    EXPECT_EQ(0, copy.AddCertCode(v));
    EXPECT_EQ(3, assigned.GetCertCount());
}

// CRLs in a bundle, as `openssl crl2pkcs7 -in x.crl -certfile c.pem` writes
// it: read, kept and written back; ours are printed by `openssl pkcs7`.
TEST_F(P7b, CarriesCrls) {
    Pkey rsa = load_key("rsa1024");
    // The bytes 05 and 07 are the revoked serial numbers. crl_b has an empty list, so a CRL that
    // revokes nothing is covered too.
    const Bytes crl_a = make_crl(rsa.get(), "Bundle 1", hex("05 07"));
    const Bytes crl_b = make_crl(rsa.get(), "Bundle 3", Bytes());
    write_crl_pem(file("a.crl"), crl_a);
    write_crl_pem(file("b.crl"), crl_b);
    write_certificate_pem(file("c0.pem"), cert(0));
    // The same CRL comes once with a certificate and once alone, so each list has to be read
    // without relying on the other being there.
    struct Case {
        std::string args;
        std::vector<Bytes> certs, crls;
    } cases[] = {
        {"-in '" + file("a.crl") + "' -certfile '" + file("c0.pem") + "'", {cert(0)}, {crl_a}},
        {"-in '" + file("a.crl") + "'", {}, {crl_a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        int status = 0;
        run("openssl crl2pkcs7 " + c.args + " -outform DER -out '" + file("crls.p7b") + "'", &status);
        ASSERT_EQ(0, status);
        const Bytes theirs = read_file(file("crls.p7b"));
        C_KOA_FILE_P7B p7b;
        ASSERT_EQ(0, decode(p7b, theirs));
        ASSERT_EQ(static_cast<long>(c.certs.size()), p7b.GetCertCount());
        ASSERT_EQ(static_cast<long>(c.crls.size()), p7b.GetCRLCount());
        // GetCRL counts from 1, as GetCert does.
        for (size_t i = 0; i < c.crls.size(); ++i) EXPECT_EQ(c.crls[i], bytes_of(p7b.GetCRL(static_cast<long>(i + 1))));
        for (size_t i = 0; i < c.certs.size(); ++i)
            EXPECT_EQ(c.certs[i], bytes_of(p7b.GetCert(static_cast<long>(i + 1))));
        EXPECT_EQ(theirs, encoded(p7b)) << "written back byte for byte";
    }

    // Ours with two CRLs and two certificates, read by openssl.
    C_KOA_FILE_P7B ours;
    fill(ours, 2);
    View a(crl_a), b(crl_b);
    ASSERT_EQ(0, ours.AddCRLCode(a));
    ASSERT_EQ(0, ours.AddCRLCode(b));
    write_file(file("ours-crls.p7b"), encoded(ours));
    int status = 0;
    const std::string out =
        run("openssl pkcs7 -inform DER -print_certs -noout -in '" + file("ours-crls.p7b") + "' 2>&1", &status);
    ASSERT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("subject=CN = Bundle 2")) << out;
    const size_t first = out.find("issuer=CN = Bundle 1");
    // The certificates in this bundle are named Bundle 1 and Bundle 2, so the issuer Bundle 3 can
    // come from crl_b alone.
    const size_t second = out.find("issuer=CN = Bundle 3");
    ASSERT_NE(std::string::npos, first) << out;
    EXPECT_LT(first, second);
    // A CRL that is not a signed object is refused by Encode as a
    // certificate is.
    Bytes bad = hex("30 03 02 01 05");
    // The adder accepts this SEQUENCE with a single INTEGER. The refusal comes from Encode, as 0
    // for the whole bundle.
    View v(bad);
    ASSERT_EQ(0, ours.AddCRLCode(v));
    EXPECT_EQ(0, ours.Encode(nullptr));
}

// Every certificate of the system root store in one bundle, as
// `openssl crl2pkcs7 -nocrl -certfile ca-certificates.crt` makes it.
TEST_F(P7b, ReadsTheSystemRootsInOneBundle) {
    const std::string store = "/etc/ssl/certs/ca-certificates.crt";
    // The store belongs to the machine and not to the tests, so without it the test is skipped and
    // does not fail.
    if (read_file(store).empty()) GTEST_SKIP() << "no system root store";
    int status = 0;
    run("openssl crl2pkcs7 -nocrl -certfile " + store + " -outform DER -out '" + file("roots.p7b") + "'", &status);
    ASSERT_EQ(0, status);
    // Counts the BEGIN lines with grep, which gives a number that depends neither on the class nor
    // on openssl.
    const std::string pem = run("grep -c 'BEGIN CERTIFICATE' " + store);
    const long expected = std::stol(pem);
    // A nearly empty store would let the test pass without trying a large bundle.
    ASSERT_GT(expected, 100);
    const Bytes theirs = read_file(file("roots.p7b"));
    C_KOA_FILE_P7B p7b;
    ASSERT_EQ(0, decode(p7b, theirs));
    EXPECT_EQ(expected, p7b.GetCertCount());
    EXPECT_EQ(theirs, encoded(p7b));
}

// What the class does not model is kept and written back as it came, and
// what is no SignedData field is refused rather than dropped.
TEST_F(P7b, KeepsTheFieldsItDoesNotModel) {
    // The content type alone, with no content: 13 bytes in all. The cases below either use this
    // string or write a contentInfo of their own.
    const std::string data = "30 0B 06 09 2A 86 48 86 F7 0D 01 07 01";
    // One algorithm identifier of 15 bytes, which is why the sets holding it begin with 31 0F.
    const std::string sha256 = "30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00";
    // SignerInfo { 1, { Name CN=A, 5 }, sha256, [0] { contentType attr },
    // rsaEncryption, signature 00 }
    const std::string signer = "30 47 02 01 01 30 10 30 0B 31 09 30 07 06 03 55 04 03 0C 00 02 01 05 " + sha256 +
                               " A0 0F 30 0D 06 09 2A 86 48 86 F7 0D 01 09 03 31 00"
                               " 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 04 01 00";
    // A case gives the head and signer fields for signed_data_with, the code expected from Decode
    // and, for accepted input, the number of signers. The accepted ones must come back byte for
    // byte. They include versions 1 and 3, while 0 and 6 are refused.
    struct Case {
        const char* what;
        std::string head, signers;
        long rc;
        long signer_count;
    } cases[] = {
        // the fuzz finding: empty data content after the type, once dropped
        {"data content A0 02 04 00", "02 01 01 31 00 30 0F 06 09 2A 86 48 86 F7 0D 01 07 01 A0 02 04 00", "31 00", 0, 0},
        {"a digest algorithm", "02 01 01 31 0F " + sha256 + " " + data, "31 00", 0, 0},
        // present but empty lists, once written back without them
        {"empty certificates and CRLs fields", "02 01 01 31 00 " + data + " A0 00 A1 00", "31 00", 0, 0},
        {"a signer", "02 01 01 31 0F " + sha256 + " " + data, "31 49 " + signer, 0, 1},
        {"CMS version 3, other content type",
         "02 01 03 31 00 30 15 06 0B 2A 86 48 86 F7 0D 01 09 10 01 04 A0 06 04 04 01 02 03 04", "31 00", 0, 0},
        {"version 0", "02 01 00 31 00 " + data, "31 00", -1, 0},
        {"version 6", "02 01 06 31 00 " + data, "31 00", -1, 0},
        {"version 1 as 02 02 00 01", "02 02 00 01 31 00 " + data, "31 00", -1, 0},
        {"a digest algorithm that is an INTEGER", "02 01 01 31 03 02 01 05 " + data, "31 00", -1, 0},
        {"NULL parameters with content", "02 01 01 31 10 30 0E 06 09 60 86 48 01 65 03 04 02 01 05 01 00 " + data,
         "31 00", -1, 0},
        {"data content not an OCTET STRING", "02 01 01 31 00 30 0F 06 09 2A 86 48 86 F7 0D 01 07 01 A0 02 05 00",
         "31 00", -1, 0},
        {"two elements in the content", "02 01 01 31 00 30 11 06 09 2A 86 48 86 F7 0D 01 07 01 A0 04 04 00 04 00",
         "31 00", -1, 0},
        {"nested signed content",
         "02 01 01 31 00 30 11 06 09 2A 86 48 86 F7 0D 01 07 02 A0 04 30 02 02 00", "31 00", -1, 0},
        {"a signer that is an INTEGER", "02 01 01 31 00 " + data, "31 03 02 01 01", -1, 0},
        {"a signer named by key identifier (CMS)", "02 01 03 31 00 " + data,
         "31 2D 30 2B 02 01 03 80 01 07 " + sha256 + " 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 04 01 00", -1, 0},
            {"a signer issuer holding a NULL value", "02 01 01 31 00 " + data,
         "31 49 " + signer.substr(0, 3 * 18) + "05 00" + signer.substr(3 * 20 - 1), -1, 0},
        // found by the differential fuzz target: OpenSSL refuses it in a Name
        {"a signer issuer in VideotexString", "02 01 01 31 00 " + data,
         "31 49 " + signer.substr(0, 3 * 18) + "15 00" + signer.substr(3 * 20 - 1), -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes in = signed_data_with(hex(c.head), hex(c.signers));
        C_KOA_FILE_P7B p7b;
        // One certificate from before makes a difference visible: it must still be there after a
        // refusal and be gone after a success.
        fill(p7b, 1);
        ASSERT_EQ(c.rc, decode(p7b, in)) << to_hex(in);
        if (c.rc != 0) {
            EXPECT_EQ(1, p7b.GetCertCount()) << "a refused bundle changes nothing";
            // What follows holds for accepted input: a bundle that Decode takes must be readable
            // for OpenSSL as well. The opposite is not asked of the refused cases.
            continue;
        }
        const unsigned char* p = in.data();
        PKCS7* peer = d2i_PKCS7(nullptr, &p, static_cast<long>(in.size()));
        EXPECT_NE(nullptr, peer) << "OpenSSL reads it too";
        // d2i_PKCS7 returns null on failure, and PKCS7_free accepts that, so a failed expectation
        // above does no further harm.
        PKCS7_free(peer);
        EXPECT_EQ(in, encoded(p7b));
        EXPECT_EQ(c.signer_count, p7b.GetSignerCount());
        // The copy has to carry the kept fields too, such as signers and digest algorithms, and
        // not just the two lists.
        C_KOA_FILE_P7B copy(p7b);
        EXPECT_EQ(in, encoded(copy));
    }
}

// Signed messages from the openssl command (PKCS#7 and CMS SignedData):
// read and written back byte for byte; a certificate added keeps the
// signature, which openssl still verifies.
TEST_F(P7b, SignedMessagesFromOpenSsl) {
    // cert(0) has an even index and so was made with this RSA key. Signing needs a key that
    // matches the certificate.
    Pkey rsa = load_key("rsa1024");
    write_key_pem(file("signer.key"), rsa.get());
    write_certificate_pem(file("signer.pem"), cert(0));
    write_file(file("message.txt"), bytes_of(std::string("a message to sign\n")));
    const std::string common = " -in '" + file("message.txt") + "' -signer '" + file("signer.pem") + "' -inkey '" +
                               file("signer.key") + "' -outform DER -out '" + file("signed.der") + "'";
    // The three commands cover PKCS#7 and CMS with the message inside, and a detached signature
    // without it. -binary stops openssl from converting line ends, so the signed bytes are those
    // of the file.
    for (const std::string& command :
         {"openssl smime -sign -nodetach -binary" + common, "openssl cms -sign -nodetach -binary" + common,
          "openssl smime -sign -binary" + common /* detached: no content */}) {
        SCOPED_TRACE(command);
        int status = 0;
        const std::string out = run(command + " 2>&1", &status);
        ASSERT_EQ(0, status) << out;
        const Bytes theirs = read_file(file("signed.der"));
        C_KOA_FILE_P7B p7b;
        ASSERT_EQ(0, decode(p7b, theirs));
        EXPECT_EQ(1, p7b.GetCertCount());
        EXPECT_EQ(cert(0), bytes_of(p7b.GetCert(1)));
        EXPECT_EQ(1, p7b.GetSignerCount());
        EXPECT_EQ(theirs, encoded(p7b)) << "written back byte for byte";

        // The signature covers the message and the signer's attributes but not the list of
        // certificates. Adding one therefore must not break it, provided that the other fields are
        // written back unchanged.
        View extra(cert(1));
        ASSERT_EQ(0, p7b.AddCertCode(extra));
        write_file(file("more.der"), encoded(p7b));
        // Detachment is read from the command text: without -nodetach the message is missing from
        // the output, and verifying then needs it through -content.
        const bool detached = command.find("-nodetach") == std::string::npos;
        // -noverify turns off the check of the signer's certificate chain, which a self-signed
        // test certificate would not pass. The signature itself is still checked.
        const std::string verify = "openssl smime -verify -noverify -binary -inform DER -in '" + file("more.der") +
                                   "' -out /dev/null" + (detached ? " -content '" + file("message.txt") + "'" : "") +
                                   " 2>&1";
        const std::string said = run(verify, &status);
        EXPECT_EQ(0, status) << said;
        C_KOA_FILE_P7B back;
        ASSERT_EQ(0, decode(back, encoded(p7b)));
        EXPECT_EQ(2, back.GetCertCount());
        // The added certificate comes second, after the signer's own, so the encoder appends and
        // does not reorder the list.
        EXPECT_EQ(cert(1), bytes_of(back.GetCert(2)));
    }
}
