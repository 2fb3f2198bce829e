// Certificates built only through the certificate classes and verified by
// OpenSSL as a chain, and the system root store read through them.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>

#include "certificate/cert_fixtures.h"
#include "certificate/tbs_reader.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

// Builds a root and a leaf certificate with the certificate classes and has OpenSSL, both as
// library and as command, verify the leaf against the root; then takes the system root store
// through decode and encode. In the first test data runs from C_KOA_CertInfo to its encoded body,
// through sign_sha1 and into C_KOA_Cert, a path that issue() ties together. The second test goes
// the other way: each stored certificate is decoded, compared with OpenSSL's reading, encoded
// again and compared with the bytes it came from. The two tests share helpers but no state.
validity_struct wide_validity() {
    validity_struct v{};
    v.notBefore.year = 2020;
    v.notBefore.month = 1;
    v.notBefore.day = 1;
    v.notAfter = v.notBefore;
    v.notAfter.year = 2049;
    v.notAfter.month = 12;
    v.notAfter.day = 31;
    v.notAfter.hour = 23;
    v.notAfter.minute = 59;
    v.notAfter.second = 59;
    return v;
}

// Hashes the public key bits alone, not the whole SubjectPublicKeyInfo. The result is 20 bytes,
// and the hand-written headers 04 14 and 80 14 in the chain test depend on that, since 0x14 is 20.
Bytes key_id(EVP_PKEY* key) {
    const Bytes bits = public_key_bits(key);
    Bytes id(SHA_DIGEST_LENGTH);
    SHA1(bits.data(), bits.size(), id.data());
    return id;
}

// A failed assertion leaves only this helper, so the calling test would go on without the
// extension.
void add_ext(C_KOA_CertInfo& info, long type, long critical, const Bytes& value) {
    View v(value);
    certextension_struct rec = {type, critical, v};
    ASSERT_EQ(0, info.AddExsion(&rec));
}

// The signature is made over the very bytes that are then placed in the certificate, so the body
// is encoded once and used twice. EXPECT is used because ASSERT needs a function that returns
// void.
Bytes issue(C_KOA_CertInfo& info, EVP_PKEY* signer) {
    const Bytes tbs = encoded(info);
    EXPECT_FALSE(tbs.empty());
    const Bytes sig = sign_sha1(signer, tbs);
    C_KOA_Cert cert;
    // Must name the same algorithm as the SetSignAlgo(6) inside the body and match what sign_sha1
    // does; X.509 wants the inner and outer identifiers equal.
    cert.SetSignAlgo(6);
    cert.SetCertInfo(View(tbs));
    cert.SetSigned(View(sig));
    return encoded(cert);
}

}  // namespace

TEST(CertificatePeer, OpenSslVerifiesAChainWeBuilt) {
    Pkey ca_key = load_key("rsa2048");
    Pkey leaf_key = load_key("rsa1024");
    const Bytes ca_name = name_der({{"C", "CN"}, {"O", "Org"}, {"CN", "Root CA"}});
    const Bytes leaf_name = name_der({{"C", "CN"}, {"O", "Org"}, {"CN", "server.example"}});
    const validity_struct validity = wide_validity();
    const Bytes ca_id = key_id(ca_key.get());
    const Bytes leaf_id = key_id(leaf_key.get());

    C_KOA_CertInfo ca;
    // X.509 counts versions from zero, so 2 means v3, the version that allows extensions.
    ca.SetVersion(2);
    ca.SetSignAlgo(6);
    ca.SetSerialNumber(View(hex("01")));
    // Issuer and subject are the same name and the root's own key signs it, which makes it
    // self-signed and a possible end of the chain.
    ca.SetIssuer(View(ca_name));
    ca.SetSubject(View(ca_name));
    ca.SetValidity(const_cast<validity_struct*>(&validity));
    KeyView ca_pub(ca_key.get());
    ca.SetPublicKey(ca_pub.get());
    add_ext(ca, 19, 1, ext_value("basicConstraints", "critical,CA:TRUE"));
    add_ext(ca, 15, 1, ext_value("keyUsage", "critical,keyCertSign,cRLSign"));
    // The value is an OCTET STRING of 20 bytes, written by hand around the key identifier.
    add_ext(ca, 14, 0, concat({hex("04 14"), ca_id}));
    const Bytes ca_der = issue(ca, ca_key.get());

    C_KOA_CertInfo leaf;
    leaf.SetVersion(2);
    leaf.SetSignAlgo(6);
    // The leading 00 keeps the INTEGER positive, because 9A has its top bit set.
    leaf.SetSerialNumber(View(hex("00 9A 3B 4C 5D 6E 7F 80 91 A2")));
    leaf.SetIssuer(View(ca_name));
    leaf.SetSubject(View(leaf_name));
    leaf.SetValidity(const_cast<validity_struct*>(&validity));
    KeyView leaf_pub(leaf_key.get());
    leaf.SetPublicKey(leaf_pub.get());
    add_ext(leaf, 19, 1, ext_value("basicConstraints", "critical,CA:FALSE"));
    add_ext(leaf, 15, 1, ext_value("keyUsage", "critical,digitalSignature,keyEncipherment"));
    add_ext(leaf, 37, 0, ext_value("extendedKeyUsage", "serverAuth"));
    add_ext(leaf, 17, 0, ext_value("subjectAltName", "DNS:server.example"));
    add_ext(leaf, 14, 0, concat({hex("04 14"), leaf_id}));
    // The authority key identifier holds the root's id under context tag 0: 2 header bytes and 20
    // id bytes make 22, hence 30 16. It has to equal the root's extension 14 for the two to match
    // as issuer and subject.
    add_ext(leaf, 35, 0, concat({hex("30 16 80 14"), ca_id}));
    const Bytes leaf_der = issue(leaf, ca_key.get());

    X509Ptr ca_x = parse_cert(ca_der);
    X509Ptr leaf_x = parse_cert(leaf_der);
    ASSERT_NE(nullptr, ca_x);
    ASSERT_NE(nullptr, leaf_x);
    EXPECT_EQ(1, X509_verify(leaf_x.get(), ca_key.get()));
    EXPECT_EQ(1, X509_check_host(leaf_x.get(), "server.example", 0, 0, nullptr));

    X509_STORE* store = X509_STORE_new();
    // The store takes its own reference, so ca_x still owns and releases its own.
    X509_STORE_add_cert(store, ca_x.get());
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    // No untrusted certificates are passed, so the issuer can come only from the store.
    X509_STORE_CTX_init(ctx, store, leaf_x.get(), nullptr);
    // Makes the check cover the key usage and extended key usage of the leaf as a TLS server, not
    // just signatures and dates.
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
    const int ok = X509_verify_cert(ctx);
    EXPECT_EQ(1, ok) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);

    // The openssl command agrees.
    TempDir dir;
    write_file(dir.file("ca.der"), ca_der);
    write_file(dir.file("leaf.der"), leaf_der);
    int status = 0;
    // Converted to PEM first, the form that -CAfile reads.
    run("openssl x509 -inform DER -in " + dir.file("ca.der") + " -out " + dir.file("ca.pem"), &status);
    ASSERT_EQ(0, status);
    run("openssl x509 -inform DER -in " + dir.file("leaf.der") + " -out " + dir.file("leaf.pem"), &status);
    ASSERT_EQ(0, status);
    const std::string out = run("openssl verify -CAfile " + dir.file("ca.pem") + " -purpose sslserver " +
                                    dir.file("leaf.pem") + " 2>&1",
                                &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find(": OK")) << out;

    // Reading the leaf back through the classes gives what was put in.
    C_KOA_Cert cert;
    ASSERT_EQ(0, decode(cert, leaf_der));
    C_KOA_CertInfo back;
    ASSERT_EQ(0, back.Decode(cert.GetCertInfo()->length, cert.GetCertInfo()->data));
    // Six is the number of add_ext calls made on leaf: 19, 15, 37, 17, 14 and 35.
    EXPECT_EQ(6, back.GetExsCount());
    EXPECT_EQ(encoded(leaf), bytes_of(cert.GetCertInfo()));
}

// Copies the element out of the buffer it points into, so that elements of two different buffers
// compare by content.
Bytes element(const koa::DerElement& e) { return Bytes(e.start, e.start + e.size()); }

TEST(CertificatePeer, SystemRootStoreRoundTrips) {
    const std::vector<Bytes> roots = system_root_certificates();
    if (roots.empty()) GTEST_SKIP() << "no system root store";
    int exact = 0;
    int refused = 0;
    for (const Bytes& der : roots) {
        X509Ptr x = parse_cert(der);
        ASSERT_NE(nullptr, x);
        char subject[256];
        X509_NAME_oneline(X509_get_subject_name(x.get()), subject, sizeof(subject));

        C_KOA_Cert cert;
        ASSERT_EQ(0, decode(cert, der)) << subject;
        const Bytes tbs = signed_body(der);
        // The signature covers these bytes, so the body has to come out of the certificate
        // unchanged.
        ASSERT_EQ(tbs, bytes_of(cert.GetCertInfo())) << subject;
        C_KOA_CertInfo info;
        ASSERT_EQ(0, info.Decode(cert.GetCertInfo()->length, cert.GetCertInfo()->data)) << subject;

        // The fields agree with OpenSSL's reading.
        const ASN1_INTEGER* serial = X509_get0_serialNumber(x.get());
        // OpenSSL keeps the integer without its sign padding: a serial encoded as 00 9A is held as
        // 9A, and GetSerialNumber is expected to agree.
        const Bytes magnitude(serial->data, serial->data + serial->length);
        EXPECT_EQ(magnitude, bytes_of(info.GetSerialNumber())) << subject;
        EXPECT_EQ(X509_get_version(x.get()), info.GetVersion()) << subject;
        // The classes keep numbered and self-defined extensions in two lists, while OpenSSL counts
        // them in one.
        EXPECT_EQ(X509_get_ext_count(x.get()), info.GetExsCount() + info.GetSelfExtCont()) << subject;
        const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x.get());
        EXPECT_EQ(Bytes(bits->data, bits->data + bits->length), bytes_of(info.GetPublickey()->key.buffer))
            << subject;

        // Every algorithm and key of the store is one of the table's.
        EXPECT_NE(255, info.GetSignAlgo()) << subject;
        EXPECT_NE(255, info.GetPublickey()->type) << subject;
        EXPECT_EQ(info.GetSignAlgo(), cert.GetSignAlgo()) << subject;
        EXPECT_EQ(der, encoded(cert)) << subject;
        // The signature algorithm and the SubjectPublicKeyInfo are written
        // back byte for byte (the other fields are other tests' concern).
        long rc = 0;
        const Bytes again = encoded(info, &rc);
        // A negative rc marks a body that was decoded but could not be encoded. It fails the test,
        // yet the loop goes on so that the remaining roots are still tried.
        if (rc < 0) {
            ADD_FAILURE() << subject << ": " << rc;
            ++refused;
            continue;
        }
        koa::TbsView read;
        koa::TbsView written;
        koa::DerCursor r(tbs.data(), tbs.size());
        koa::DerCursor w(again.data(), again.size());
        ASSERT_EQ(0, koa::read_tbs(r, &read)) << subject;
        ASSERT_EQ(0, koa::read_tbs(w, &written)) << subject;
        EXPECT_EQ(element(read.alg.whole), element(written.alg.whole)) << subject;
        EXPECT_EQ(element(read.spki.algorithm), element(written.spki.algorithm)) << subject;
        EXPECT_EQ(element(read.spki.bit_string), element(written.spki.bit_string)) << subject;
        // And with the lists kept in their order, the whole TBS too.
        EXPECT_EQ(to_hex(tbs), to_hex(again)) << subject;
        // Roots that are neither exact nor refused were encoded, but with different bytes.
        if (again == tbs) ++exact;
    }
    std::printf("root store: %zu certificates, %d written back byte for byte, %d refused\n", roots.size(),
                exact, refused);
    RecordProperty("roots", static_cast<int>(roots.size()));
    RecordProperty("exact", exact);
    RecordProperty("refused", refused);
}
