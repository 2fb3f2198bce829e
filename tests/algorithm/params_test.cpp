// The six classes that carry a signature algorithm keep its parameters as
// read, write them back, copy them, and drop them when the number changes.
#include <gtest/gtest.h>

#include "support/der_builder.h"
#include "support/signers.h"

using namespace koatest;

namespace {

// RSASSA-PSS with SHA-256 but MGF1 over SHA-1 and a salt of 20: valid, not
// what the number alone writes.
Bytes unusual_pss() {
    return hex("30 1E 06 09 2A 86 48 86 F7 0D 01 01 0A 30 11 A0 0F 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00");
}
Bytes params_of(const Bytes& algorithm) { return Bytes(algorithm.begin() + 13, algorithm.end()); }
const Bytes kName = hex("30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 6B 6F 61 65");
const Bytes kSignature = hex("03 03 00 AB CD");

Bytes tbs_cert(const Bytes& algorithm) {
    const Bytes validity = seq({hex("17 0D 32 34 30 31 30 31 30 30 30 30 30 30 5A"),
                                hex("17 0D 33 34 30 31 30 31 30 30 30 30 30 30 5A")});
    return seq({hex("A0 03 02 01 02 02 01 07"), algorithm, kName, validity, kName, spki_der(test_key("rsa2048"))});
}
Bytes tbs_list(const Bytes& algorithm) {
    return seq({hex("02 01 01"), algorithm, kName, hex("17 0D 32 34 30 31 30 31 30 30 30 30 30 30 5A")});
}
Bytes request_info() { return seq({hex("02 01 00"), kName, spki_der(test_key("rsa2048")), hex("A0 00")}); }

// Decodes, checks the parameters and the bytes written back, then copies,
// assigns, and changes the number. A certificate or CRL whose TBS names the
// algorithm read refuses another one outright (-1).
template <class T>
void check(const Bytes& der, const Bytes& params, long number, bool body_names_it = false) {
    T obj;
    ASSERT_EQ(0, decode(obj, der));
    EXPECT_EQ(number, obj.GetSignAlgo());
    EXPECT_EQ(params, bytes_of(obj.GetSignAlgoParams()));
    EXPECT_EQ(to_hex(der), to_hex(encoded(obj)));
    T copy(obj);
    EXPECT_EQ(to_hex(der), to_hex(encoded(copy)));
    T assigned;
    assigned = obj;
    EXPECT_EQ(params, bytes_of(assigned.GetSignAlgoParams()));
    ASSERT_EQ(0, obj.SetSignAlgo(number));  // the same number keeps them
    EXPECT_EQ(params, bytes_of(obj.GetSignAlgoParams()));
    ASSERT_EQ(0, obj.SetSignAlgo(KOA_ALG_SHA256_RSA));  // another drops them
    EXPECT_EQ(nullptr, obj.GetSignAlgoParams());
    if (body_names_it) {
        EXPECT_EQ(-1, obj.Encode(nullptr));
    } else {
        EXPECT_GT(obj.Encode(nullptr), 0);
        View v(params);
        ASSERT_EQ(0, obj.SetSignAlgoParams(v.get()));  // PSS parameters do not fit that number
        EXPECT_EQ(-5, obj.Encode(nullptr));
    }
    ASSERT_EQ(0, obj.SetSignAlgoParams(nullptr));
    EXPECT_EQ(nullptr, obj.GetSignAlgoParams());
}

}  // namespace

TEST(SignAlgoParams, EveryClassKeepsWhatItRead) {
    const Bytes pss = unusual_pss();
    const Bytes params = params_of(pss);
    check<C_KOA_CertInfo>(tbs_cert(pss), params, KOA_ALG_RSA_PSS_SHA256);
    check<C_KOA_Cert>(seq({tbs_cert(pss), pss, kSignature}), params, KOA_ALG_RSA_PSS_SHA256, true);
    check<C_KOA_TBSCertList>(tbs_list(pss), params, KOA_ALG_RSA_PSS_SHA256);
    check<C_KOA_CRL>(seq({tbs_list(pss), pss, kSignature}), params, KOA_ALG_RSA_PSS_SHA256, true);
    check<C_KOA_CertReq>(seq({request_info(), pss, kSignature}), params, KOA_ALG_RSA_PSS_SHA256);

    // An algorithm outside the table comes back whole, on every class.
    const Bytes unknown = hex("30 07 06 03 2A 03 04 05 00");
    check<C_KOA_CertInfo>(tbs_cert(unknown), unknown, KOA_ALG_UNKNOWN);
    check<C_KOA_Cert>(seq({tbs_cert(unknown), unknown, kSignature}), unknown, KOA_ALG_UNKNOWN, true);
    check<C_KOA_CRL>(seq({tbs_list(unknown), unknown, kSignature}), unknown, KOA_ALG_UNKNOWN, true);

    // The request info only carries the pair for its caller.
    C_KOA_CertReqInfo info;
    View v(params);
    ASSERT_EQ(0, info.SetSignAlgo(KOA_ALG_RSA_PSS_SHA256));
    ASSERT_EQ(0, info.SetSignAlgoParams(v.get()));
    C_KOA_CertReqInfo copy(info);
    EXPECT_EQ(params, bytes_of(copy.GetSignAlgoParams()));
    ASSERT_EQ(0, info.SetSignAlgo(KOA_ALG_ECDSA_SHA256));
    EXPECT_EQ(nullptr, info.GetSignAlgoParams());
}

TEST(SignAlgoParams, ARequestNamesAnAlgorithmItsOwnKeyMakes) {
    // The request is signed with the key it carries: ECDSA over an RSA key,
    // PKCS#1 v1.5 over an RSA-PSS key and SM2 over a P-256 key are refused.
    struct Case {
        const char* key;
        long algorithm;
        long rc;  // 0: written
    } cases[] = {
        {"rsa2048", KOA_ALG_SHA256_RSA, 0},     {"rsa2048", KOA_ALG_ECDSA_SHA256, -5},
        {"rsa-pss", KOA_ALG_RSA_PSS_SHA256, 0}, {"rsa-pss", KOA_ALG_SHA256_RSA, -5},
        {"sm2", KOA_ALG_SM2_SM3, 0},            {"p256", KOA_ALG_SM2_SM3, -5},
        {"ed25519", KOA_ALG_ED25519, 0},        {"ed25519", KOA_ALG_ED448, -5},
        {"x25519", KOA_ALG_ECDSA_SHA256, 0},  // a key of unknown kind is not judged
    };
    for (const Case& c : cases) {
        PublicKey key(test_key(c.key));
        C_KOA_CertReqInfo info;
        View name(kName);
        ASSERT_EQ(0, info.SetName(name.get()));
        ASSERT_EQ(0, info.SetPublicKey(key.get()));
        const Bytes body = encoded(info);
        ASSERT_FALSE(body.empty()) << c.key;
        C_KOA_CertReq req;
        const Bytes sig = hex("01 02 03");
        View body_v(body), sig_v(sig);
        req.SetCertReqInfo(body_v);
        req.SetSigned(sig_v);
        req.SetSignAlgo(c.algorithm);
        long rc = 0;
        encoded(req, &rc);
        if (c.rc == 0)
            EXPECT_GT(rc, 0) << c.key << " " << c.algorithm;
        else
            EXPECT_EQ(c.rc, rc) << c.key << " " << c.algorithm;
    }
}
