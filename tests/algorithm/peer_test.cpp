// Every signature algorithm of the table, judged by real peers: a CA and a
// leaf certificate, a request and a CRL built through the classes and signed
// with EVP as a caller signs them, then checked by `openssl verify` (at the
// default level and at -auth_level 2), `openssl req -verify`,
// `openssl crl -verify`, Python cryptography and GnuTLS certtool wherever
// the peer knows the algorithm.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>

#include "support/der_builder.h"
#include "support/signers.h"

using namespace koatest;

namespace {

// One table line drives one test instance. weak is used twice: it turns the expected result of
// `openssl verify -auth_level 2` from success into failure, and it tells the Python script to
// check signatures with the issuer's raw key. python and gnutls only choose whether those peers
// run at all; OpenSSL judges every row.
struct Row {
    long algorithm;
    const char* label;
    const char* leaf_kind;  // the leaf's (and the request's) key; NULL: the CA's kind
    bool weak;              // refused at -auth_level 2
    bool python;            // Python cryptography verifies it
    bool gnutls;            // certtool verifies it
};

// The CA key is of the kind key_kind_for gives for the algorithm, and leaf_kind replaces that for
// the leaf and the request alone. So in pss_sha256 a CA key of the usual kind issues for an
// "rsa-pss-sha256" leaf, and that leaf key then signs the request with the same algorithm. A
// leaf_kind must therefore name a key able to sign with the row's algorithm.
const Row kRows[] = {
    {KOA_ALG_MD5_RSA, "md5_rsa", nullptr, true, true, false},
    {KOA_ALG_SHA1_RSA, "sha1_rsa", nullptr, true, true, false},
    {KOA_ALG_DSA_SHA1, "dsa_sha1", nullptr, true, true, false},
    {KOA_ALG_SHA224_RSA, "sha224_rsa", nullptr, false, true, true},
    {KOA_ALG_SHA256_RSA, "sha256_rsa", nullptr, false, true, true},
    {KOA_ALG_SHA384_RSA, "sha384_rsa", nullptr, false, true, true},
    {KOA_ALG_SHA512_RSA, "sha512_rsa", nullptr, false, true, true},
    {KOA_ALG_RSA_PSS_SHA256, "pss_sha256", "rsa-pss-sha256", false, true, true},
    {KOA_ALG_RSA_PSS_SHA384, "pss_sha384", "rsa-pss", false, true, true},
    {KOA_ALG_RSA_PSS_SHA512, "pss_sha512", nullptr, false, true, true},
    {KOA_ALG_ECDSA_SHA256, "ecdsa_p256_sha256", nullptr, false, true, true},
    {KOA_ALG_ECDSA_SHA384, "ecdsa_p384_sha384", nullptr, false, true, true},
    {KOA_ALG_ECDSA_SHA512, "ecdsa_p521_sha512", nullptr, false, true, true},
    {KOA_ALG_ED25519, "ed25519", nullptr, false, true, true},
    {KOA_ALG_ED448, "ed448", nullptr, false, true, true},
    {KOA_ALG_SM2_SM3, "sm2_sm3", nullptr, false, false, false},
    {KOA_ALG_DSA_SHA256, "dsa_sha256", nullptr, false, true, true},
};

Bytes name_der(const char* cn) {
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("koaenc"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    Bytes out = i2d_bytes(name, i2d_X509_NAME);
    X509_NAME_free(name);
    return out;
}

// gtest's ASSERT macros need a function returning void, so the check here is an EXPECT. A failed
// encode marks the test as failed but does not stop the caller; the test body looks for empty
// results before it starts a peer.
template <class T>
Bytes must_encode(T& obj) {
    long rc = 0;
    Bytes der = encoded(obj, &rc);
    EXPECT_GT(rc, 0) << "Encode: " << rc;
    return der;
}

void add_extension(C_KOA_CertInfo& info, long type, long critical, const Bytes& value) {
    View v(value);
    certextension_struct ext{type, critical, v.get()};
    ASSERT_EQ(0, info.AddExsion(&ext));
}

// A v3 certificate signed by `signer` with the row's algorithm.
Bytes issue_cert(long algorithm, const Bytes& serial, const Bytes& issuer, const Bytes& subject, EVP_PKEY* subject_key,
                 EVP_PKEY* signer, bool ca) {
    // The to-be-signed part is encoded once, those bytes are signed, and the same bytes go into
    // the outer certificate. Encoding info a second time for either step would make the signature
    // depend on the two encodings being identical.
    C_KOA_CertInfo info;
    PublicKey key(subject_key);
    View serial_v(serial), issuer_v(issuer), subject_v(subject);
    // The peers compare these dates with the clock of the machine, so the window has to contain
    // the day of the run. 2049 is the last year that the X.509 profile writes as UTCTime.
    validity_struct validity{date(2024, 1, 1), date(2049, 12, 31, 23, 59, 59)};
    EXPECT_EQ(0, info.SetVersion(2));
    EXPECT_EQ(0, info.SetSerialNumber(serial_v));
    EXPECT_EQ(0, info.SetSignAlgo(algorithm));
    EXPECT_EQ(0, info.SetIssuer(issuer_v));
    EXPECT_EQ(0, info.SetSubject(subject_v));
    EXPECT_EQ(0, info.SetValidity(&validity));
    EXPECT_EQ(0, info.SetPublicKey(key.get()));
    // For a CA the value is a SEQUENCE holding BOOLEAN TRUE. For a leaf it is an empty SEQUENCE,
    // since cA defaults to FALSE and DER leaves a default out.
    add_extension(info, KOA_EXT_BASIC_CONSTRAINTS, 1, ca ? hex("30 03 01 01 FF") : hex("30 00"));
    // The first content byte of a BIT STRING counts unused low bits, and bit 0 is the highest bit.
    // 06 with one unused bit sets bits 5 and 6, keyCertSign and cRLSign, which the CA needs to
    // issue the leaf and the CRL; 80 with seven unused bits sets bit 0, digitalSignature.
    add_extension(info, KOA_EXT_KEY_USAGE, 1, ca ? hex("03 02 01 06") : hex("03 02 07 80"));
    const Bytes tbs = must_encode(info);

    C_KOA_Cert cert;
    const Bytes sig = sign_as(algorithm, signer, tbs);
    View tbs_v(tbs), sig_v(sig);
    EXPECT_EQ(0, cert.SetCertInfo(tbs_v));
    EXPECT_EQ(0, cert.SetSignAlgo(algorithm));
    EXPECT_EQ(0, cert.SetSigned(sig_v));
    return must_encode(cert);
}

Bytes issue_request(long algorithm, const Bytes& subject, EVP_PKEY* key) {
    C_KOA_CertReqInfo info;
    PublicKey pub(key);
    View subject_v(subject);
    EXPECT_EQ(0, info.SetName(subject_v));
    EXPECT_EQ(0, info.SetPublicKey(pub.get()));
    const Bytes body = must_encode(info);
    C_KOA_CertReq req;
    const Bytes sig = sign_as(algorithm, key, body);
    View body_v(body), sig_v(sig);
    EXPECT_EQ(0, req.SetCertReqInfo(body_v));
    EXPECT_EQ(0, req.SetSignAlgo(algorithm));
    // A key restricted to PSS signs with its own parameters (OpenSSL's
    // restricted keys keep MGF1 with SHA-1), which the request then names.
    if (pub.rec.type == KOA_KEY_RSA_PSS_PUBLIC && pub.rec.params != nullptr) {
        EXPECT_EQ(0, req.SetSignAlgoParams(pub.rec.params));
    }
    EXPECT_EQ(0, req.SetSigned(sig_v));
    return must_encode(req);
}

// Builds a v2 list (version number 1) with one revoked serial, 63 hex, which is neither the CA's
// 01 nor the leaf's 02 9A. As with certificates, the list is encoded once, signed, and the signed
// bytes are embedded.
Bytes issue_crl(long algorithm, const Bytes& issuer, EVP_PKEY* signer) {
    C_KOA_TBSCertList list;
    View issuer_v(issuer);
    datetime_struct this_update = date(2024, 6, 1), next_update = date(2049, 1, 1), revoked = date(2024, 5, 1);
    const Bytes serial = hex("63");
    View serial_v(serial);
    EXPECT_EQ(0, list.SetVersion(1));
    EXPECT_EQ(0, list.SetSignAlgo(algorithm));
    EXPECT_EQ(0, list.SetIssuerName(issuer_v));
    EXPECT_EQ(0, list.SetThisUpTime(&this_update));
    EXPECT_EQ(0, list.SetNextUpTime(&next_update));
    EXPECT_EQ(0, list.AddRevokedCert());
    C_KOA_REVOKEDCERT* entry = list.GetRevokedCert(1);
    EXPECT_EQ(0, entry->SetSerialNumber(serial_v));
    EXPECT_EQ(0, entry->SetRevokedTime(&revoked));
    const Bytes tbs = must_encode(list);
    C_KOA_CRL crl;
    const Bytes sig = sign_as(algorithm, signer, tbs);
    View tbs_v(tbs), sig_v(sig);
    EXPECT_EQ(0, crl.SetCRLCertListInfo(tbs_v));
    EXPECT_EQ(0, crl.SetSignAlgo(algorithm));
    EXPECT_EQ(0, crl.SetSigned(sig_v));
    return must_encode(crl);
}

// Returns false for anything that fails on the way, a parse failure included, so the caller sees
// one verdict. d2i advances the pointer it is given, which is why p is set again before the CRL is
// read.
bool sm2_crl_verifies(const Bytes& ca_der, const Bytes& crl_der) {
    const unsigned char* p = ca_der.data();
    X509* ca = d2i_X509(nullptr, &p, static_cast<long>(ca_der.size()));
    p = crl_der.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(crl_der.size()));
    bool ok = false;
    if (ca != nullptr && crl != nullptr) {
        const ASN1_BIT_STRING* sig = nullptr;
        X509_CRL_get0_signature(crl, &sig, nullptr);
        unsigned char* tbs = nullptr;
        // The signed part is encoded anew from the parsed CRL rather than cut from the input. The
        // check thus passes only if OpenSSL's encoding equals the bytes that were signed.
        const int n = i2d_re_X509_CRL_tbs(crl, &tbs);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pctx = nullptr;
        // The steps run in this order through &&: the init fills pctx, and the ID must be set
        // before any data is digested, because SM2 hashes a value derived from the ID ahead of the
        // message. 16 is the length of the ID string.
        ok = n > 0 && EVP_DigestVerifyInit(ctx, &pctx, EVP_sm3(), nullptr, X509_get0_pubkey(ca)) == 1 &&
             EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16) == 1 &&
             EVP_DigestVerify(ctx, sig->data, static_cast<size_t>(sig->length), tbs, static_cast<size_t>(n)) == 1;
        EVP_MD_CTX_free(ctx);
        OPENSSL_free(tbs);
    }
    X509_CRL_free(crl);
    X509_free(ca);
    return ok;
}

void write_text(const std::string& path, const std::string& text) { write_file(path, Bytes(text.begin(), text.end())); }

// Verifies what Python cryptography can: the certificates', the CRL's and the
// request's signatures. Its X.509 checks refuse SHA-1 and MD5 signatures, so
// for those (argument "weak") the signatures are checked with the issuer's
// key directly.
const char kPythonCheck[] = R"PY(
import sys
from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import padding, rsa, ec
d, weak = sys.argv[1], sys.argv[2] == "weak"
load = lambda n: open(d + "/" + n, "rb").read()
ca, leaf = x509.load_der_x509_certificate(load("ca.der")), x509.load_der_x509_certificate(load("leaf.der"))
crl, req = x509.load_der_x509_crl(load("crl.der")), x509.load_der_x509_csr(load("req.der"))
def by_hand(key, signature, data, h):
    if isinstance(key, rsa.RSAPublicKey): key.verify(signature, data, padding.PKCS1v15(), h)
    elif isinstance(key, ec.EllipticCurvePublicKey): key.verify(signature, data, ec.ECDSA(h))
    else: key.verify(signature, data, h)
if weak:
    for cert in (ca, leaf): by_hand(ca.public_key(), cert.signature, cert.tbs_certificate_bytes, cert.signature_hash_algorithm)
    by_hand(ca.public_key(), crl.signature, crl.tbs_certlist_bytes, crl.signature_hash_algorithm)
    by_hand(req.public_key(), req.signature, req.tbs_certrequest_bytes, req.signature_hash_algorithm)
else:
    ca.verify_directly_issued_by(ca)
    leaf.verify_directly_issued_by(ca)
    assert crl.is_signature_valid(ca.public_key()), "crl"
    assert req.is_signature_valid, "request"
print("verified", ca.signature_algorithm_oid.dotted_string)
)PY";

class AlgorithmPeers : public ::testing::TestWithParam<Row> {};

}  // namespace

TEST_P(AlgorithmPeers, CertificatesRequestsAndCrlsAreAccepted) {
    const Row& row = GetParam();
    EVP_PKEY* ca_key = test_key(key_kind_for(row.algorithm));
    EVP_PKEY* leaf_key = test_key(row.leaf_kind ? row.leaf_kind : key_kind_for(row.algorithm));
    const Bytes ca_name = name_der("koaenc CA"), leaf_name = name_der("koaenc leaf");
    // The CA names itself as issuer and signs with its own key. ca_name is reused as the leaf's
    // and the CRL's issuer, and that match is how a verifier links them to the CA.
    const Bytes ca = issue_cert(row.algorithm, hex("01"), ca_name, ca_name, ca_key, ca_key, true);
    const Bytes leaf = issue_cert(row.algorithm, hex("02 9A"), ca_name, leaf_name, leaf_key, ca_key, false);
    const Bytes req = issue_request(row.algorithm, leaf_name, leaf_key);
    const Bytes crl = issue_crl(row.algorithm, ca_name, ca_key);
    ASSERT_FALSE(ca.empty() || leaf.empty() || req.empty() || crl.empty());

    // What the classes wrote reads back with the row's number.
    C_KOA_Cert back;
    ASSERT_EQ(0, decode(back, leaf));
    EXPECT_EQ(row.algorithm, back.GetSignAlgo());

    TempDir dir;
    write_file(dir.file("ca.der"), ca);
    write_file(dir.file("leaf.der"), leaf);
    write_file(dir.file("req.der"), req);
    write_file(dir.file("crl.der"), crl);
    write_text(dir.file("ca.pem"), pem(ca, "CERTIFICATE"));
    write_text(dir.file("leaf.pem"), pem(leaf, "CERTIFICATE"));
    // certtool expects each certificate to be followed by its issuer, so the leaf comes first and
    // the self-signed CA last.
    write_text(dir.file("chain.pem"), pem(leaf, "CERTIFICATE") + pem(ca, "CERTIFICATE"));
    const std::string ca_file = "-CAfile " + dir.file("ca.pem") + " ";
    const std::string leaf_file = dir.file("leaf.pem");
    int status = -1;

    // SM2 signatures are checked with the default distinguishing ID, which
    // OpenSSL 3.0 only uses when told.
    const std::string id = row.algorithm == KOA_ALG_SM2_SM3 ? "-vfyopt distid:1234567812345678 " : "";
    std::string out = run("openssl verify " + id + ca_file + "2>&1 " + leaf_file, &status);
    EXPECT_EQ(0, status) << out;
    // Level 2 asks for at least 112 bits of security, which MD5 and SHA-1 signatures miss and
    // SHA-224 just meets. OpenSSL does not apply this to the trust anchor's own signature, so in
    // the weak rows it is the leaf's signature that is refused.
    out = run("openssl verify -auth_level 2 " + id + ca_file + "2>&1 " + leaf_file, &status);
    if (row.weak)
        EXPECT_NE(0, status) << "a digest too weak for level 2 passed: " << out;
    else
        EXPECT_EQ(0, status) << out;
    out = run("openssl req -inform DER -noout -verify " + id + "-in " + dir.file("req.der") + " 2>&1", &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("verify OK")) << out;
    if (row.algorithm == KOA_ALG_SM2_SM3) {
        // `openssl crl` cannot be given the distinguishing ID: OpenSSL checks
        // the CRL in-process, with the CA's key from the certificate it read.
        EXPECT_TRUE(sm2_crl_verifies(ca, crl));
    } else {
        out = run("openssl crl -inform DER -noout " + ca_file + "-in " + dir.file("crl.der") + " 2>&1", &status);
        EXPECT_EQ(0, status) << out;
        EXPECT_NE(std::string::npos, out.find("verify OK")) << out;
    }

    if (row.python) {
        write_text(dir.file("check.py"), kPythonCheck);
        out = run("python3 " + dir.file("check.py") + " " + dir.path + (row.weak ? " weak" : " strong") + " 2>&1",
                  &status);
        EXPECT_EQ(0, status) << out;
    }
    if (row.gnutls) {
        out = run("certtool --verify-chain --infile " + dir.file("chain.pem") + " 2>&1", &status);
        EXPECT_EQ(0, status) << out;
        EXPECT_NE(std::string::npos, out.find("Chain verification output: Verified")) << out;
    }
}

// gtest allows only letters, digits and underscores in the generated names and needs them unique,
// so each label must keep to that.
INSTANTIATE_TEST_SUITE_P(EveryRow, AlgorithmPeers, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });
