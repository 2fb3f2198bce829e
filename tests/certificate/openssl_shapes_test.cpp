// Certificates, a CRL and a request that the openssl command made, of the
// shapes real issuers write (a negative serial, a serial of 23 octets, a
// date past 2050, 122 names, extensions of every kind and one of a 16-arc
// identifier, v1, entry extensions, an extensionRequest): each reads and
// writes back byte for byte, signed object and to-be-signed part alike.
// Our own request with requested names is read by Python cryptography and
// GnuTLS.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

#include "certificate/cert_fixtures.h"
#include "support/signers.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

const char* const kTemplateOid = "1.3.6.1.4.1.311.21.8.1234567.7654321.1.2.3.4.5.6";

std::string text_of(const buffer_struct* b) {
    return b == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(b->data), b->length);
}

class OpenSslShapes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        int status = 0;
        const std::string out = run(std::string("sh ") + KOAENC_SOURCE_DIR + "/tests/certificate/openssl_shapes.sh " +
                                        dir->path + " " + KOAENC_TEST_DATA_DIR + " 2>&1",
                                    &status);
        ASSERT_EQ(0, status) << out;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static Bytes file(const std::string& name) { return read_file(dir->file(name)); }
    static TempDir* dir;
};

TempDir* OpenSslShapes::dir = nullptr;

// A signed object and its to-be-signed part, each decoded and written
// back (a copy too); the part read is left in *body.
template <class Signed, class Body>
void expect_round_trip(const Bytes& der, buffer_struct* (Signed::*part)(), Body* body) {
    Signed whole;
    ASSERT_EQ(0, decode(whole, der));
    EXPECT_EQ(to_hex(der), to_hex(encoded(whole)));
    const Bytes tbs = bytes_of((whole.*part)());
    EXPECT_EQ(signed_body(der), tbs);
    ASSERT_EQ(0, decode(*body, tbs));
    EXPECT_EQ(to_hex(tbs), to_hex(encoded(*body)));
    Body copy(*body);
    EXPECT_EQ(to_hex(tbs), to_hex(encoded(copy)));
}

void expect_certificate_round_trip(const Bytes& der, C_KOA_CertInfo* info) {
    expect_round_trip(der, &C_KOA_Cert::GetCertInfo, info);
}

}  // namespace

TEST_F(OpenSslShapes, CertificatesComeBackWhole) {
    const Bytes leaf = file("leaf.der");
    C_KOA_CertInfo info;
    expect_certificate_round_trip(leaf, &info);
    X509Ptr x = parse_cert(leaf);
    ASSERT_NE(nullptr, x);
    // The serial -4660 is kept as its two's complement octets.
    EXPECT_EQ(1, info.GetSerialNegative());
    EXPECT_EQ(hex("ED CC"), bytes_of(info.GetSerialNumber()));
    // notAfter lies past 2050 and was a GeneralizedTime.
    ASSERT_NE(nullptr, info.GetValidity());
    EXPECT_GE(info.GetValidity()->notAfter.year, 2050);
    EXPECT_EQ(2, info.GetValidity()->notAfter.timetype);
    EXPECT_EQ(1, info.GetValidity()->notBefore.timetype);
    // Every extension is there, the 16-arc one as a self-defined record.
    EXPECT_EQ(X509_get_ext_count(x.get()), info.GetExsCount() + info.GetSelfExtCont());
    ASSERT_EQ(1, info.GetSelfExtCont());
    EXPECT_EQ(kTemplateOid, text_of(info.GetSelfExt(1)->oid));
    EXPECT_EQ(hex("02 01 64"), bytes_of(info.GetSelfExt(1)->value));
    bool san = false;
    for (long i = 1; i <= info.GetExsCount(); ++i) {
        const certextension_struct* e = info.GetExsion(i);
        if (e->type != 17) continue;
        san = true;
        GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x.get(), NID_subject_alt_name, nullptr, nullptr));
        ASSERT_NE(nullptr, names);
        EXPECT_EQ(122, sk_GENERAL_NAME_num(names));
        GENERAL_NAMES_free(names);
        const int at = X509_get_ext_by_NID(x.get(), NID_subject_alt_name, -1);
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(x.get(), at));
        EXPECT_EQ(Bytes(value->data, value->data + value->length), bytes_of(e->value));
    }
    EXPECT_TRUE(san);

    // Version 1 with a serial of 23 octets (the first 0x00 is its sign).
    C_KOA_CertInfo v1;
    expect_certificate_round_trip(file("v1.der"), &v1);
    EXPECT_EQ(0, v1.GetVersion());
    EXPECT_EQ(0, v1.GetSerialNegative());
    EXPECT_EQ(22, v1.GetSerialNumber()->length);
    EXPECT_EQ(0, v1.GetExsCount());

    // The CA and a certificate that `openssl ca` issued.
    for (const char* name : {"ca.der", "r1.der"}) {
        C_KOA_CertInfo other;
        expect_certificate_round_trip(file(name), &other);
        EXPECT_EQ(48, other.GetSignAlgo()) << name;  // ecdsa-with-SHA256
    }
}

TEST_F(OpenSslShapes, CrlComesBackWhole) {
    C_KOA_TBSCertList list;
    expect_round_trip(file("list.crl.der"), &C_KOA_CRL::GetCRLCertListInfo, &list);
    EXPECT_EQ(1, list.GetVersion());
    ASSERT_EQ(2, list.GetExsCount());
    EXPECT_EQ(35, list.GetExsion(1)->type);  // authorityKeyIdentifier
    EXPECT_EQ(20, list.GetExsion(2)->type);  // cRLNumber
    C_KOA_CRLNumber number;
    ASSERT_EQ(0, number.Decode(list.GetExsion(2)->value->length, list.GetExsion(2)->value->data));
    EXPECT_EQ(4096, number.GetCRLNumber());

    // Three entries: a reason; a reason and an invalidity date; a hold.
    ASSERT_EQ(3, list.GetRevokedCertCount());
    const long types[3][2] = {{21, 0}, {21, 24}, {21, 23}};
    for (long i = 1; i <= 3; ++i) {
        C_KOA_REVOKEDCERT* e = list.GetRevokedCert(i);
        EXPECT_EQ(i, e->GetSerialNumber()->data[0]) << i;
        for (long k = 0; k < 2; ++k) {
            if (types[i - 1][k] == 0) {
                EXPECT_EQ(nullptr, e->GetExsion(k + 1)) << i;
                continue;
            }
            ASSERT_NE(nullptr, e->GetExsion(k + 1)) << i;
            EXPECT_EQ(types[i - 1][k], e->GetExsion(k + 1)->type) << i;
        }
    }
    C_KOA_CRLEntry_INVALIDDATE when;
    const certextension_struct* invalidity = list.GetRevokedCert(2)->GetExsion(2);
    ASSERT_EQ(0, when.Decode(invalidity->value->length, invalidity->value->data));
    EXPECT_EQ(2024, when.GetCRLEntryInvalidDate()->year);
    C_KOA_CRLEntry_HoldCode hold;
    const certextension_struct* hold_ext = list.GetRevokedCert(3)->GetExsion(2);
    ASSERT_EQ(0, hold.Decode(hold_ext->value->length, hold_ext->value->data));
    EXPECT_EQ(3, hold.GetCRLEntryHoldCode());
}

TEST_F(OpenSslShapes, RequestComesBackWhole) {
    C_KOA_CertReqInfo info;
    expect_round_trip(file("ext.req.der"), &C_KOA_CertReq::GetCertReqInfo, &info);
    ASSERT_EQ(1, info.GetAttrCount());
    EXPECT_EQ(1, info.GetAttribute(1)->type);
    EXPECT_EQ("pass word", text_of(info.GetAttribute(1)->value));
    ASSERT_EQ(2, info.GetReqExsCount());
    EXPECT_EQ(17, info.GetReqExsion(1)->type);
    EXPECT_EQ(15, info.GetReqExsion(2)->type);
    EXPECT_EQ(255, info.GetReqExsion(2)->critical);
    ASSERT_EQ(1, info.GetReqSelfExtCount());
    EXPECT_EQ(kTemplateOid, text_of(info.GetReqSelfExt(1)->oid));
    // The names the request asks for, as a CA reads them to sign.
    C_KOA_AltName names;
    ASSERT_EQ(0, names.Decode(info.GetReqExsion(1)->value->length, info.GetReqExsion(1)->value->data));
    EXPECT_EQ(3, names.GetGeneralNameCount());
}

TEST_F(OpenSslShapes, PeersReadTheNamesOurRequestAsksFor) {
    Pkey key = load_key("rsa2048");
    C_KOA_CertReqInfo info;
    const Bytes name = name_der({{"CN", "Ours"}});
    info.SetName(View(name));
    KeyView k(key.get());
    ASSERT_EQ(0, info.SetPublicKey(k.get()));
    const Bytes san = ext_value("subjectAltName", "DNS:ours.example,IP:192.0.2.7,email:a@ours.example");
    View sv(san);
    certextension_struct san_rec = {17, 0, sv};
    ASSERT_EQ(0, info.AddReqExsion(&san_rec));
    const Bytes info_der = encoded(info);
    C_KOA_CertReq req;
    req.SetSignAlgo(KOA_ALG_SHA256_RSA);
    req.SetCertReqInfo(View(info_der));
    const Bytes sig = sign_as(KOA_ALG_SHA256_RSA, key.get(), info_der);
    req.SetSigned(View(sig));
    const Bytes der = encoded(req);
    write_file(dir->file("ours.csr.der"), der);

    int status = 0;
    const std::string py = run(
        "python3 -c \"import sys; from cryptography import x509; "
        "r = x509.load_der_x509_csr(open(sys.argv[1], 'rb').read()); "
        "print(r.is_signature_valid); "
        "n = r.extensions.get_extension_for_class(x509.SubjectAlternativeName).value; "
        "print(n.get_values_for_type(x509.DNSName), [str(a) for a in n.get_values_for_type(x509.IPAddress)], "
        "n.get_values_for_type(x509.RFC822Name))\" " +
            dir->file("ours.csr.der") + " 2>&1",
        &status);
    if (status == 0 || py.find("No module named") == std::string::npos) {
        EXPECT_EQ(0, status) << py;
        EXPECT_NE(std::string::npos, py.find("True")) << py;
        EXPECT_NE(std::string::npos, py.find("['ours.example'] ['192.0.2.7'] ['a@ours.example']")) << py;
    }
    const std::string gnutls = run("certtool --crq-info --inder --infile " + dir->file("ours.csr.der") + " 2>&1", &status);
    if (gnutls.find("not found") == std::string::npos) {
        EXPECT_EQ(0, status) << gnutls;
        EXPECT_NE(std::string::npos, gnutls.find("DNSname: ours.example")) << gnutls;
        EXPECT_NE(std::string::npos, gnutls.find("IPAddress: 192.0.2.7")) << gnutls;
    }
}
