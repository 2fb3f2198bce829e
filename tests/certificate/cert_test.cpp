// C_KOA_Cert: joining a TBS and a signature, and splitting certificates
// that OpenSSL made.
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <string>
#include <vector>

#include "certificate/cert_fixtures.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

const Bytes kSha1Rsa = hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 05 05 00");

class CertTest : public ::testing::Test {
protected:
    CertTest() : key(load_key("rsa1024")) {
        plan.issuer = name_der({{"CN", "Issuer"}});
        plan.subject = name_der({{"CN", "Subject"}});
        plan.subject_key = key.get();
        plan.signer = key.get();
        plan.extensions = {{"basicConstraints", true, ext_value("basicConstraints", "critical,CA:TRUE")}};
        der = openssl_cert(plan);
    }
    Pkey key;
    CertPlan plan;
    Bytes der;
};

// The signatureValue of a certificate as OpenSSL reads it.
Bytes signature_of(X509* x) {
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, nullptr, x);
    return Bytes(sig->data, sig->data + sig->length);
}


}  // namespace

TEST_F(CertTest, SplitsAndJoinsAnOpenSslCertificate) {
    C_KOA_Cert cert;
    ASSERT_EQ(0, decode(cert, der));
    EXPECT_EQ(6, cert.GetSignAlgo());
    EXPECT_EQ(signed_body(der), bytes_of(cert.GetCertInfo()));
    X509Ptr x = parse_cert(der);
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(signature_of(x.get()), bytes_of(cert.GetSigned()));
    EXPECT_TRUE(verify_sha1(key.get(), bytes_of(cert.GetCertInfo()), bytes_of(cert.GetSigned())));
    EXPECT_EQ(der, encoded(cert));

    // Decode reads exactly one certificate: bytes after it are refused,
    // and the object keeps what it held.
    C_KOA_Cert again;
    EXPECT_EQ(-1, decode(again, concat({der, hex("30 00")})));
    EXPECT_EQ(nullptr, again.GetCertInfo());

    // Copies are deep.
    C_KOA_Cert copy(cert);
    C_KOA_Cert assigned;
    assigned = copy;
    copy.SetSigned(View(hex("01")));
    EXPECT_EQ(der, encoded(assigned));
    EXPECT_EQ(der, encoded(cert));
}

TEST_F(CertTest, EncodeNeedsBothPartsAndAWritableAlgorithm) {
    const Bytes tbs = signed_body(der);
    const Bytes sig = hex("01 02 03");
    C_KOA_Cert cert;
    EXPECT_EQ(0, cert.Encode(nullptr));
    cert.SetCertInfo(View(tbs));
    cert.SetSignAlgo(6);
    EXPECT_EQ(0, cert.Encode(nullptr));  // no signature yet
    cert.SetSigned(View(sig));
    const Bytes out = encoded(cert);
    EXPECT_EQ(seq(concat({tbs, kSha1Rsa, hex("03 04 00 01 02 03")})), out);

    for (long bad : {0L, 7L, 17L, 255L}) {
        cert.SetSignAlgo(bad);
        EXPECT_EQ(-2, cert.Encode(nullptr)) << bad;
    }
    // The outer algorithm must be the one the TBS names (RFC 5280
    // 4.1.1.2): another writable one is refused rather than written.
    cert.SetSignAlgo(18);
    EXPECT_EQ(-1, cert.Encode(nullptr));
    cert.SetSignAlgo(6);

    // TBS bytes that are not a TBSCertificate.
    for (const char* junk : {"30 00", "04 02 30 00", "30 03 02 01 01"}) {
        C_KOA_Cert bad;
        bad.SetSignAlgo(6);
        Bytes b = hex(junk);
        bad.SetCertInfo(View(b));
        bad.SetSigned(View(sig));
        EXPECT_EQ(-1, bad.Encode(nullptr)) << junk;
    }
    // Bytes after the TBS element: not a TBS.
    C_KOA_Cert trailing;
    trailing.SetSignAlgo(6);
    Bytes longer = concat({tbs, hex("05 00")});
    trailing.SetCertInfo(View(longer));
    trailing.SetSigned(View(sig));
    EXPECT_EQ(-1, trailing.Encode(nullptr));
}

TEST_F(CertTest, WritesAMinimalSerialFromAPaddedOne) {
    // A serial set with superfluous leading zeros is written in DER's
    // shortest form (a padded INTEGER would make a TBS no reader takes),
    // and the signed certificate round-trips.
    C_KOA_CertInfo info;
    info.SetVersion(2);
    info.SetSignAlgo(6);
    const Bytes serial = hex("00 00 05");
    info.SetSerialNumber(View(serial));
    info.SetIssuer(View(plan.issuer));
    info.SetSubject(View(plan.subject));
    validity_struct v{};
    v.notBefore.year = 2024;
    v.notBefore.month = v.notBefore.day = 1;
    v.notAfter = v.notBefore;
    v.notAfter.year = 2030;
    info.SetValidity(&v);
    KeyView k(key.get());
    info.SetPublicKey(k.get());
    const Bytes tbs = encoded(info);
    ASSERT_NE(std::string::npos, to_hex(tbs).find("02 01 05 30 0D"));
    const Bytes sig = sign_sha1(key.get(), tbs);

    C_KOA_Cert cert;
    cert.SetSignAlgo(6);
    cert.SetCertInfo(View(tbs));
    cert.SetSigned(View(sig));
    const Bytes out = encoded(cert);
    C_KOA_Cert read;
    ASSERT_EQ(0, decode(read, out));
    EXPECT_EQ(tbs, bytes_of(read.GetCertInfo()));
    EXPECT_TRUE(verify_sha1(key.get(), bytes_of(read.GetCertInfo()), bytes_of(read.GetSigned())));
    EXPECT_EQ(out, encoded(read));
    X509Ptr x = parse_cert(out);
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(5, ASN1_INTEGER_get(X509_get0_serialNumber(x.get())));
}

TEST_F(CertTest, OuterAndInnerAlgorithmsAgree) {
    // TBS and signature naming the same algorithm by the OIW identifier:
    // it reads as 6 and is written back with the same identifier.
    const Bytes pkcs1 = kSha1Rsa;
    const Bytes oiw_alg = hex("30 09 06 05 2B 0E 03 02 1D 05 00");
    const Bytes other_alg = hex("30 08 06 03 2A 03 04 02 01 00");  // outside the table
    const Bytes sha256_rsa = hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00");
    Bytes tbs = signed_body(der);
    auto with_inner = [&](const Bytes& alg) {
        const std::string t = to_hex(tbs);
        const size_t at = t.find(to_hex(pkcs1));
        std::string changed = t.substr(0, at) + to_hex(alg) + t.substr(at + to_hex(pkcs1).size());
        Bytes body = hex(changed);
        // Fix the TBS length (short changes only: 82 xx xx).
        const size_t n = body.size() - 4;
        body[2] = static_cast<unsigned char>(n >> 8);
        body[3] = static_cast<unsigned char>(n);
        return body;
    };
    const Bytes sig = hex("01 02 03");
    const Bytes bits = hex("03 04 00 01 02 03");
    struct Case {
        const char* what;
        Bytes inner;
        Bytes outer;
        long rc;
        long algorithm;
    };
    const Case cases[] = {
        {"both PKCS#1 sha1WithRSA", pkcs1, pkcs1, 0, 6},
        {"both OIW sha1WithRSA", oiw_alg, oiw_alg, 0, 6},
        {"both an algorithm without number", other_alg, other_alg, 0, 255},
        {"OIW inside, PKCS#1 outside", oiw_alg, pkcs1, -1, 0},
        {"both sha256WithRSA", sha256_rsa, sha256_rsa, 0, 33},
        {"PKCS#1 inside, another outside", pkcs1, sha256_rsa, -1, 0},
        {"unknown inside, another unknown outside", other_alg, hex("30 08 06 03 2A 03 05 02 01 00"), -1, 0},
        {"same identifier, parameters absent outside", pkcs1, hex("30 0B 06 09 2A 86 48 86 F7 0D 01 01 05"), -1, 0},
    };
    for (const Case& c : cases) {
        const Bytes body = with_inner(c.inner);
        const Bytes whole = seq(concat({body, c.outer, bits}));
        C_KOA_Cert cert;
        ASSERT_EQ(c.rc, decode(cert, whole)) << c.what;
        if (c.rc != 0) continue;
        EXPECT_EQ(c.algorithm, cert.GetSignAlgo()) << c.what;
        EXPECT_EQ(to_hex(whole), to_hex(encoded(cert))) << c.what;
    }
    // Encode: the TBS's algorithm is the one written outside.
    C_KOA_Cert cert;
    const Bytes body = with_inner(oiw_alg);
    cert.SetCertInfo(View(body));
    cert.SetSigned(View(sig));
    cert.SetSignAlgo(6);
    EXPECT_EQ(to_hex(seq(concat({body, oiw_alg, bits}))), to_hex(encoded(cert)));
    cert.SetSignAlgo(5);
    EXPECT_EQ(-1, cert.Encode(nullptr));
    cert.SetSignAlgo(7);
    EXPECT_EQ(-2, cert.Encode(nullptr));
}

TEST_F(CertTest, DecodeRefusesBadInput) {
    C_KOA_Cert cert;
    unsigned char* p = der.data();
    EXPECT_EQ(-5, cert.Decode(0, p));
    EXPECT_EQ(-5, cert.Decode(-4, p));
    EXPECT_EQ(-5, cert.Decode(5, nullptr));
    ASSERT_EQ(0, decode(cert, der));

    // Every truncation is refused and leaves the held certificate alone.
    for (size_t n = 1; n < der.size(); ++n)
        ASSERT_EQ(-1, cert.Decode(static_cast<long>(n), p)) << n;
    EXPECT_EQ(der, encoded(cert));

    const Bytes tbs = signed_body(der);
    const std::vector<std::pair<const char*, Bytes>> bad = {
        {"indefinite length", concat({hex("30 80"), tbs, kSha1Rsa, hex("03 01 00 00 00")})},
        {"not a SEQUENCE", concat({hex("31 03 02 01 00")})},
        {"length past the end", hex("30 84 7F FF FF FF 30 00")},
        {"no signature", seq(concat({tbs, kSha1Rsa}))},
        {"empty BIT STRING", seq(concat({tbs, kSha1Rsa, hex("03 00")}))},
        {"signature not a BIT STRING", seq(concat({tbs, kSha1Rsa, hex("04 01 00")}))},
        {"trailing element", seq(concat({tbs, kSha1Rsa, hex("03 01 00 05 00")}))},
        {"algorithm not an identifier", seq(concat({tbs, hex("30 02 05 00"), hex("03 01 00")}))},
        {"TBS not a TBSCertificate", seq(concat({hex("30 03 02 01 05"), kSha1Rsa, hex("03 01 00")}))},
        {"TBS of the wrong tag", seq(concat({hex("31 00"), kSha1Rsa, hex("03 01 00")}))},
        // One behaviour for the three signed objects: an empty signature,
        // or one with unused bits, is refused (the CRL once kept its old one).
        {"empty signature", seq(concat({tbs, kSha1Rsa, hex("03 01 00")}))},
        {"signature with unused bits", seq(concat({tbs, kSha1Rsa, hex("03 03 04 AB C0")}))},
        {"bytes after the certificate", concat({der, hex("00")})},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(-1, decode(cert, c.second)) << c.first;
        EXPECT_EQ(der, encoded(cert)) << c.first;
    }

    // Flipping any single byte never crashes, and whatever decodes can be
    // written again.
    for (size_t i = 0; i < der.size(); ++i) {
        Bytes flipped = der;
        flipped[i] ^= 0xA5;
        C_KOA_Cert any;
        if (decode(any, flipped) == 0) {
            long rc = 0;
            encoded(any, &rc);
            EXPECT_TRUE(rc > 0 || rc == -2) << i;
        }
    }
}
