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

    // Bytes after the certificate are not read.
    C_KOA_Cert again;
    ASSERT_EQ(0, decode(again, concat({der, hex("30 00")})));
    EXPECT_EQ(der, encoded(again));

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
    cert.SetSignAlgo(18);
    const Bytes dsa = encoded(cert);
    EXPECT_NE(std::string::npos, to_hex(dsa).find("30 0B 06 07 2A 86 48 CE 38 04 03 05 00"));

    // TBS bytes that are not a TBSCertificate.
    for (const char* junk : {"30 00", "04 02 30 00", "30 03 02 01 01"}) {
        C_KOA_Cert bad;
        bad.SetSignAlgo(6);
        Bytes b = hex(junk);
        bad.SetCertInfo(View(b));
        bad.SetSigned(View(sig));
        EXPECT_EQ(-1, bad.Encode(nullptr)) << junk;
    }
    // Bytes after the TBS element are not part of it.
    C_KOA_Cert trailing;
    trailing.SetSignAlgo(6);
    Bytes longer = concat({tbs, hex("05 00")});
    trailing.SetCertInfo(View(longer));
    trailing.SetSigned(View(sig));
    EXPECT_EQ(out, encoded(trailing));
}

TEST_F(CertTest, KeepsTheSignedBytesOfAPaddedSerial) {
    // A TBS whose serial carries a superfluous leading zero: the bytes that
    // were signed go into the certificate unchanged, so the signature still
    // verifies over what a reader takes out of it.
    C_KOA_CertInfo info;
    info.SetVersion(2);
    info.SetSignAlgo(6);
    const Bytes serial = hex("00 05");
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
    // The padded serial buffer is written as the minimal INTEGER.
    ASSERT_NE(std::string::npos, to_hex(tbs).find("02 01 05"));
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
}

TEST_F(CertTest, ReadsTheOiwAlgorithmAsSha1WithRsa) {
    const Bytes tbs = signed_body(der);
    X509Ptr x = parse_cert(der);
    const Bytes sig = signature_of(x.get());
    // A 1024-bit signature needs the long form.
    const Bytes bitstring = concat({hex("03 81"), {static_cast<unsigned char>(sig.size() + 1)}, hex("00"), sig});
    const Bytes oiw = seq(concat({tbs, hex("30 09 06 05 2B 0E 03 02 1D 05 00"), bitstring}));
    C_KOA_Cert cert;
    ASSERT_EQ(0, decode(cert, oiw));
    EXPECT_EQ(6, cert.GetSignAlgo());
    // The identifier is kept as read, so the certificate is written back as
    // it was; with the parameters cleared the number writes its own form.
    EXPECT_EQ(hex("30 09 06 05 2B 0E 03 02 1D 05 00"), bytes_of(cert.GetSignAlgoParams()));
    EXPECT_EQ(oiw, encoded(cert));
    ASSERT_EQ(0, cert.SetSignAlgoParams(nullptr));
    EXPECT_EQ(der, encoded(cert));

    // An algorithm outside the table reads as 255 with its whole
    // AlgorithmIdentifier, and is written back from it; 255 without it
    // cannot be written.
    const Bytes unknown_alg = hex("30 07 06 03 2A 03 04 02 00");
    const Bytes other = seq(concat({tbs, unknown_alg, bitstring}));
    ASSERT_EQ(0, decode(cert, other));
    EXPECT_EQ(255, cert.GetSignAlgo());
    EXPECT_EQ(unknown_alg, bytes_of(cert.GetSignAlgoParams()));
    EXPECT_EQ(other, encoded(cert));
    ASSERT_EQ(0, cert.SetSignAlgoParams(nullptr));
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
